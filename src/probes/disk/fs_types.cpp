/*
 * Turns the type number that statfs reports into a filesystem name. The names are kept in one
 * table in name order for readers and copied at compile time into a second one sorted by number,
 * which getFsType searches. Two compile-time checks guard an edit to the table: its declared size
 * must match the entries given, and no number may appear twice. The tables are constant after
 * compilation, so lookups share no mutable state and need no lock.
 */
#include <sys/vfs.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "probes/disk/detail.hpp"

namespace orbisk::probes::disk::detail {
namespace {

struct FsTypeName {
  // Unsigned and 32 bits wide, because entries such as 0xFF534D42 do not fit a signed 32-bit
  // integer.
  std::uint32_t number;
  // Views a string literal, so it stays valid for the whole run and the table can be constexpr.
  std::string_view name;
};

// Filesystem magic numbers as statfs reports them in f_type. Some names repeat: the kernel has
// several magic numbers for isofs and ufs.
constexpr std::array<FsTypeName, 91> kFsTypes{{
    {0xADF5, "adfs"},
    {0xADFF, "affs"},
    {0x5346414F, "afs"},
    {0x9041934, "anon-inode FS"},
    {0x61756673, "aufs"},
    {0x42465331, "befs"},
    {0x62646576, "bdevfs"},
    {0x1BADFACE, "bfs"},
    {0x42494E4D, "binfmt_misc"},
    {0x9123683E, "btrfs"},
    {0xC36400, "ceph"},
    {0x27E0EB, "cgroupfs"},
    {0xFF534D42, "cifs"},
    {0x73757245, "coda"},
    {0x12FF7B7, "coh"},
    {0x28CD3D45, "cramfs"},
    {0x64626720, "debugfs"},
    {0x1373, "devfs"},
    {0x1CD1, "devpts"},
    {0xF15F, "ecryptfs"},
    {0x414A53, "efs"},
    {0x137D, "ext"},
    {0xEF53, "ext2/ext3"},
    {0xEF51, "ext2"},
    {0x4006, "fat"},
    {0x19830326, "fhgfs"},
    {0x65735546, "fuseblk"},
    {0x65735543, "fusectl"},
    {0xBAD1DEA, "futexfs"},
    {0x1161970, "gfs/gfs2"},
    {0x47504653, "gpfs"},
    {0x4244, "hfs"},
    {0x482B, "hfsplus"},
    {0xF995E849, "hpfs"},
    {0x958458F6, "hugetlbfs"},
    {0x11307854, "inodefs"},
    {0x2BAD1DEA, "inotifyfs"},
    {0x9660, "isofs"},
    {0x4004, "isofs"},
    {0x4000, "isofs"},
    {0x7C0, "jffs"},
    {0x72B6, "jffs2"},
    {0x3153464A, "jfs"},
    {0x6B414653, "k-afs"},
    {0xBD00BD0, "lustre"},
    {0x137F, "minix"},
    {0x138F, "minix (30 char.)"},
    {0x2468, "minix v2"},
    {0x2478, "minix v2 (30 char.)"},
    {0x4D5A, "minix3"},
    {0x19800202, "mqueue"},
    {0x4D44, "msdos"},
    {0x564C, "novell"},
    {0x6969, "nfs"},
    {0x6E667364, "nfsd"},
    {0x3434, "nilfs"},
    {0x5346544E, "ntfs"},
    {0x9FA1, "openprom"},
    {0x7461636F, "ocfs2"},
    {0xAAD7AAEA, "panfs"},
    {0x50495045, "pipefs"},
    {0x9FA0, "proc"},
    {0x6165676C, "pstorefs"},
    {0x2F, "qnx4"},
    {0x68191122, "qnx6"},
    {0x858458F6, "ramfs"},
    {0x52654973, "reiserfs"},
    {0x7275, "romfs"},
    {0x67596969, "rpc_pipefs"},
    {0x73636673, "securityfs"},
    {0xF97CFF8C, "selinux"},
    {0x517B, "smb"},
    {0x534F434B, "sockfs"},
    {0x73717368, "squashfs"},
    {0x62656572, "sysfs"},
    {0x12FF7B6, "sysv2"},
    {0x12FF7B5, "sysv4"},
    {0x1021994, "tmpfs"},
    {0x15013346, "udf"},
    {0x11954, "ufs"},
    {0x54190100, "ufs"},
    {0x9FA2, "usbdevfs"},
    {0x1021997, "v9fs"},
    {0xBACBACBC, "vmhgfs"},
    {0xA501FCF5, "vxfs"},
    {0x565A4653, "vzfs"},
    {0xABBA1974, "xenfs"},
    {0x12FF7B4, "xenix"},
    {0x58465342, "xfs"},
    {0x12FD16D, "xia"},
    {0x2FC12FC1, "zfs"},
}};

// Too many entries for the declared size fail to compile anyway, but too few would leave zeroed
// entries at the end. Raise the array size by one with each entry added; otherwise the compiler
// rejects it, and with the size too large this check fails.
static_assert(kFsTypes.back().number != 0, "every entry of the type table must be filled");

// Sorted by number at compile time, so a lookup is a binary search and nothing runs at start-up.
constexpr auto kFsTypesByNumber = [] {
  // Sorting needs a mutable copy, as kFsTypes itself is const.
  auto table = kFsTypes;
  std::sort(table.begin(), table.end(),
            [](const FsTypeName& a, const FsTypeName& b) { return a.number < b.number; });
  return table;
}();

// Equal numbers are neighbours once sorted, so comparing adjacent entries finds every duplicate.
// With a duplicate, the lookup could return only one of the two names.
static_assert(std::adjacent_find(kFsTypesByNumber.begin(), kFsTypesByNumber.end(),
                                 [](const FsTypeName& a, const FsTypeName& b) {
                                   return a.number == b.number;
                                 }) == kFsTypesByNumber.end(),
              "filesystem type numbers must be distinct");

}  // namespace

std::string getFsType(const struct ::statfs& st) {
  // The width and sign of f_type depend on the platform; the cast brings it to the table's type,
  // so a number with the top bit set still matches after sign extension.
  const auto number = static_cast<std::uint32_t>(st.f_type);
  auto it =
      std::lower_bound(kFsTypesByNumber.begin(), kFsTypesByNumber.end(), number,
                       [](const FsTypeName& entry, std::uint32_t n) { return entry.number < n; });
  // lower_bound gives the first entry not below the number, which need not be equal: 0xEF52 lands
  // on 0xEF53 and yields the empty text. Above the largest entry it gives end(), so that test must
  // come before the dereference.
  if (it == kFsTypesByNumber.end() || it->number != number) return "";
  return std::string(it->name);
}

}  // namespace orbisk::probes::disk::detail
