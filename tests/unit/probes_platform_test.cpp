/*
 * Checks how a Linux system's platform, family and version are worked out from the release files
 * below an etc folder, the LSB description and os-release. The tests lay out small file trees and
 * hand their paths to the probe together with a set of programs, so that the answer does not
 * depend on the machine running them. A fake command runner supplies the lsb_release output and
 * counts its runs, which shows when the probe falls back to the command. The first tests look at
 * the combined result, the later ones at the pieces it rests on: the family lookup, the LSB
 * reader, the line parsers and the os-release reader.
 */
#include "probes/host/platform.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "probes/host/lsb.hpp"
#include "probes/host/os_release.hpp"
#include "probes/host/release_files.hpp"
#include "support/gate.hpp"
#include "support/lsb_command.hpp"
#include "support/rooted_tree.hpp"
#include "support/scoped_env.hpp"
#include "support/socket_file.hpp"

namespace orbisk::probes::host {
namespace {

using detail::LSB;
using detail::SystemPrograms;
using orbisk::testing::kUbuntuLsbOutput;
using orbisk::testing::LsbCommandSetup;
using orbisk::testing::MakeSocketFile;
using orbisk::testing::RootedTree;
using orbisk::testing::ScopedEnv;
using orbisk::testing::TempTree;

// Stands in for the command runner: counts the runs and answers with canned output.
class FakeInvoker : public common::Invoker {
 public:
  explicit FakeInvoker(std::string output, Error err = {})
      : output_(std::move(output)), err_(std::move(err)) {}

  // The method is const, so the records it keeps are mutable. Output and error are returned
  // together, which lets a test check that the text of a failed run is not used.
  Result<std::string> Command(const std::string& name,
                              const std::vector<std::string>& args) const override {
    ++calls;
    last_name = name;
    last_args = args;
    return {output_, err_};
  }
  // The deadline is ignored, and the run goes through Command so that both ways of calling add to
  // the same count.
  Result<std::string> CommandWithContext(std::chrono::steady_clock::time_point,
                                         const std::string& name,
                                         const std::vector<std::string>& args) const override {
    return Command(name, args);
  }

  mutable int calls = 0;
  mutable std::string last_name;
  mutable std::vector<std::string> last_args;

 private:
  std::string output_;
  Error err_;
};

// Programs that do not exist: no command runs and raspi-config is absent.
SystemPrograms NoPrograms(const TempTree& tree, const FakeInvoker* invoker = nullptr) {
  // The paths lie inside the tree under names that are never created, so even a machine that has
  // these programs gives the same result. The invoker is held by pointer and not owned: it must
  // outlive the returned value. Null will do for tests in which no command can run.
  SystemPrograms programs;
  programs.invoker = invoker;
  programs.lsb_release = tree.path("no-lsb_release");
  programs.raspi_config = tree.path("no-raspi-config");
  return programs;
}

// One tree and the result expected from it. A file with empty content is still present and can
// decide the platform, whereas a file left out of the map does not exist.
struct PlatformCase {
  const char* name;
  std::map<std::string, std::string> etc;  // file under the etc root -> content
  const char* platform;
  const char* family;
  const char* version;
};

// The release files have a fixed order of precedence and the first one present decides, whatever
// the others say. With both debian_version and redhat-release the result is debian 12.5, and
// oracle-release in turn goes before debian_version.
TEST(PlatformInformation, ReleaseFileTable) {
  // Some rows pin down odd results. LSB values keep their quotes, so "Ubuntu" in quotes is not
  // recognised and the Debian values stay. The lines of redhat-release are joined without a
  // separator, so "8" and ".5" on two lines become 8.5. An unknown name such as Acme is
  // lower-cased and kept, with an empty family. An empty redhat-release gives nothing at all,
  // while an empty alpine-release still gives alpine.
  const std::vector<PlatformCase> cases = {
      {"no marker at all", {}, "", "", ""},
      {"debian_version before redhat-release",
       {{"debian_version", "12.5\n"}, {"redhat-release", "Red Hat release 9\n"}},
       "debian",
       "debian",
       "12.5"},
      {"debian_version empty", {{"debian_version", ""}}, "debian", "debian", ""},
      {"ubuntu by lsb-release",
       {{"debian_version", "bullseye/sid\n"},
        {"lsb-release", "DISTRIB_ID=Ubuntu\nDISTRIB_RELEASE=20.04\nDISTRIB_CODENAME=focal\n"}},
       "ubuntu",
       "debian",
       "20.04"},
      {"linuxmint by lsb-release",
       {{"debian_version", "bookworm/sid\n"},
        {"lsb-release", "DISTRIB_ID=LinuxMint\nDISTRIB_RELEASE=21.3\n"}},
       "linuxmint",
       "debian",
       "21.3"},
      {"quoted lsb ID is not Ubuntu",
       {{"debian_version", "bullseye/sid\n"},
        {"lsb-release", "DISTRIB_ID=\"Ubuntu\"\nDISTRIB_RELEASE=20.04\n"}},
       "debian",
       "debian",
       "bullseye/sid"},
      {"oracle-release decides first",
       {{"oracle-release", "Oracle Linux Server release 8.7\n"}, {"debian_version", "12\n"}},
       "oracle",
       "rhel",
       "8.7"},
      {"enterprise-release",
       {{"enterprise-release", "Enterprise Linux release 5.11\n"}},
       "oracle",
       "rhel",
       "5.11"},
      {"slackware-version",
       {{"slackware-version", "Slackware 15.0\n"}},
       "slackware",
       "slackware",
       "15.0"},
      {"red hat in any case",
       {{"redhat-release", "RED HAT Enterprise Linux release 9.2 (Plow)\n"}},
       "redhat",
       "rhel",
       "9.2"},
      {"unknown redhat-ish platform",
       {{"redhat-release", "Acme Linux release 8.5.1 (Dev)\n"}},
       "acme",
       "",
       "8.5.1"},
      {"centos",
       {{"redhat-release", "CentOS Linux release 7.9.2009 (Core)\n"}},
       "centos",
       "rhel",
       "7.9.2009"},
      {"rawhide in any case",
       {{"redhat-release", "Fedora release 41 (RawHide)\n"}},
       "fedora",
       "fedora",
       "rawhide"},
      {"version joined across lines",
       {{"redhat-release", "Acme release 8\n.5 (two lines)\n"}},
       "acme",
       "",
       "8.5"},
      {"empty redhat-release", {{"redhat-release", ""}}, "", "", ""},
      {"system-release",
       {{"system-release", "Amazon Linux release 2 (Karoo)\n"}},
       "amazon",
       "rhel",
       "2"},
      {"gentoo-release",
       {{"gentoo-release", "Gentoo Base System release 2.14\n"}},
       "gentoo",
       "gentoo",
       "2.14"},
      {"SuSE version and patch level",
       {{"SuSE-release",
         "SUSE Linux Enterprise Server 12 (x86_64)\nVERSION = 12\nPATCHLEVEL = 3\n"}},
       "suse",
       "suse",
       "12.3"},
      {"openSUSE",
       {{"SuSE-release", "openSUSE 13.2 (x86_64)\nVERSION = 13.2\nCODENAME = Harlequin\n"}},
       "opensuse",
       "suse",
       "13.2"},
      {"arch takes the LSB release",
       {{"arch-release", ""}, {"lsb-release", "DISTRIB_ID=Arch\nDISTRIB_RELEASE=rolling\n"}},
       "arch",
       "arch",
       "rolling"},
      {"arch without LSB", {{"arch-release", "ignored\n"}}, "arch", "arch", ""},
      {"alpine", {{"alpine-release", "3.19.1\nmore\n"}}, "alpine", "alpine", "3.19.1"},
      {"alpine empty, os-release ignored",
       {{"alpine-release", ""}, {"os-release", "ID=fedora\n"}},
       "alpine",
       "alpine",
       ""},
      {"os-release quoted",
       {{"os-release", "NAME=\"Container Linux\"\nID=\"coreos\"\nVERSION=\"2345.3.0\"\n"}},
       "coreos",
       "coreos",
       "2345.3.0"},
      {"os-release rocky",
       {{"os-release", "ID=\"rocky\"\nVERSION=\"9.3 (Blue Onyx)\"\n"}},
       "rocky",
       "rhel",
       "9.3 (Blue Onyx)"},
      {"os-release unknown",
       {{"os-release", "ID=nixos\nVERSION=\"24.05\"\n"}},
       "nixos",
       "",
       "24.05"},
  };
  for (const PlatformCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new tree for each row, since a marker left over from an earlier row could take precedence
    // and decide this one.
    RootedTree tree;
    // Made by hand because the row without files writes nothing that would create the folder.
    tree.Mkdir("etc");
    for (const auto& [file, content] : c.etc) tree.Write("etc/" + file, content);
    // With no lsb_release program to run, LSB values can come only from the lsb-release file of
    // the row.
    auto got = detail::platformInformation(tree.paths(), NoPrograms(tree));
    EXPECT_FALSE(got.err);
    EXPECT_EQ(got.value.platform, c.platform);
    EXPECT_EQ(got.value.family, c.family);
    EXPECT_EQ(got.value.version, c.version);
  }
}

// Without a release file the LSB ID takes over: known names are mapped to the platform, as
// ScientificSL to scientific, and others are lower-cased as they stand.
TEST(PlatformInformation, LsbIdAloneWhenNoReleaseFile) {
  struct Case {
    const char* lsb;
    const char* platform;
    const char* family;
    const char* version;
  };
  // The quotes around Solus stay in the platform, and so the family is empty although plain solus
  // has one. A family is found only for the exact name.
  const Case cases[] = {
      {"DISTRIB_ID=RedHat\nDISTRIB_RELEASE=7\n", "redhat", "rhel", "7"},
      {"DISTRIB_ID=Amazon\nDISTRIB_RELEASE=2\n", "amazon", "rhel", "2"},
      {"DISTRIB_ID=ScientificSL\nDISTRIB_RELEASE=7.9\n", "scientific", "rhel", "7.9"},
      {"DISTRIB_ID=XenServer\nDISTRIB_RELEASE=8.2\n", "xenserver", "rhel", "8.2"},
      {"DISTRIB_ID=Gentoo\nDISTRIB_RELEASE=2.14\n", "gentoo", "gentoo", "2.14"},
      {"DISTRIB_ID=Ubuntu\nDISTRIB_RELEASE=20.04\n", "ubuntu", "debian", "20.04"},
      {"DISTRIB_ID=\"Solus\"\n", "\"solus\"", "", ""},
      {"DISTRIB_RELEASE=5\n", "", "", ""},  // no ID: the release is not used either
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lsb);
    RootedTree tree;
    tree.Write("etc/lsb-release", c.lsb);
    auto got = detail::platformInformation(tree.paths(), NoPrograms(tree)).value;
    EXPECT_EQ(got.platform, c.platform);
    EXPECT_EQ(got.family, c.family);
    EXPECT_EQ(got.version, c.version);
  }
}

TEST(PlatformInformation, RaspberryPiOsHasRaspiConfig) {
  RootedTree tree;
  tree.Write("etc/debian_version", "12.5\n");
  SystemPrograms programs = NoPrograms(tree);
  // Only the presence of the file counts, so it can be empty. The same debian_version without it
  // gives debian, and the version is not affected.
  programs.raspi_config = tree.Write("usr/bin/raspi-config", "");
  auto got = detail::platformInformation(tree.paths(), programs).value;
  EXPECT_EQ(got.platform, "raspbian");
  EXPECT_EQ(got.family, "debian");
  EXPECT_EQ(got.version, "12.5");
}

// A marker that exists but cannot be opened still selects its row, so the search does not move on
// to lsb-release. Platforms that are read from the content, as for redhat-release, come out empty.
TEST(PlatformInformation, UnreadableMarkerStillDecides) {
  struct Case {
    const char* file;
    const char* platform;
  };
  // The row's fixed platform applies; values from the content stay empty.
  const Case cases[] = {
      {"oracle-release", "oracle"}, {"slackware-version", "slackware"},
      {"debian_version", "debian"}, {"redhat-release", ""},
      {"SuSE-release", ""},         {"alpine-release", "alpine"},
      {"os-release", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    RootedTree tree;
    // Opening a socket file fails for root too, whereas a file without read permission would be
    // readable when the tests run as root.
    MakeSocketFile(tree.path(std::string("etc/") + c.file));
    // With no release file at all, this would give "other" and 7.
    tree.Write("etc/lsb-release", "DISTRIB_ID=Other\nDISTRIB_RELEASE=7\n");
    auto got = detail::platformInformation(tree.paths(), NoPrograms(tree)).value;
    EXPECT_EQ(got.platform, c.platform);
    // A 7 here would mean that the LSB release had filled in for the content that could not be
    // read.
    EXPECT_EQ(got.version, "");
  }
}

TEST(PlatformInformation, LsbReleaseRunsOnlyForRowsThatNeedIt) {
  struct Case {
    const char* file;  // the deciding release file
    int runs;
  };
  // Debian needs the LSB ID to tell Ubuntu and Linux Mint apart, Arch takes its version from it,
  // and without a release file it is the only source. The other rows must not pay for starting a
  // process.
  const Case cases[] = {
      {"debian_version", 1}, {"arch-release", 1},      {nullptr, 1},
      {"oracle-release", 0}, {"redhat-release", 0},    {"SuSE-release", 0},
      {"alpine-release", 0}, {"os-release", 0},        {"gentoo-release", 0},
      {"system-release", 0}, {"slackware-version", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file ? c.file : "no release file");
    RootedTree tree;
    tree.Mkdir("etc");
    // One text serves for all the files, since it is the presence of a file, not its content, that
    // selects the row.
    if (c.file) tree.Write(std::string("etc/") + c.file, "x release 1\n");
    FakeInvoker invoker(kUbuntuLsbOutput);
    // There is no lsb-release file in the tree, so a row that wants LSB values has to run the
    // command, and the count shows whether it did.
    LsbCommandSetup setup(tree, invoker);
    (void)detail::platformInformation(tree.paths(), setup.programs);
    EXPECT_EQ(invoker.calls, c.runs);
  }
}

TEST(PlatformInformation, LsbCommandValuesKeepTheirTab) {
  // lsb_release writes a tab after each colon and the values keep it, so on a debian_version
  // system its "Ubuntu" does not match and the Debian defaults apply.
  RootedTree tree;
  tree.Write("etc/debian_version", "bookworm/sid\n");
  FakeInvoker invoker(kUbuntuLsbOutput);
  LsbCommandSetup setup(tree, invoker);
  auto got = detail::platformInformation(tree.paths(), setup.programs).value;
  EXPECT_EQ(got.platform, "debian");
  EXPECT_EQ(got.version, "bookworm/sid");

  // With no marker the ID is used directly. Lower-casing leaves the tab in place, and "\tubuntu"
  // has no family. The programs set up for the first tree are used again, as the command's output
  // does not depend on the root.
  RootedTree bare;
  bare.Mkdir("etc");
  auto lower = detail::platformInformation(bare.paths(), setup.programs).value;
  EXPECT_EQ(lower.platform, "\tubuntu");
  EXPECT_EQ(lower.family, "");
  EXPECT_EQ(lower.version, "\t22.04");
}

TEST(PlatformInformation, FailedLsbCommandCountsAsEmpty) {
  RootedTree tree;
  tree.Write("etc/arch-release", "");
  // The output is well formed on purpose: if it were used despite the error, the version would be
  // "\trolling" and not empty.
  FakeInvoker invoker("Distributor ID:\tArch\nRelease:\trolling\n", Error::New("exit status 1"));
  LsbCommandSetup setup(tree, invoker);
  auto got = detail::platformInformation(tree.paths(), setup.programs);
  EXPECT_FALSE(got.err);
  EXPECT_EQ(got.value.platform, "arch");
  EXPECT_EQ(got.value.version, "");
  // The one run shows that the command was tried and its failure then swallowed. Without this
  // check, a probe that never ran it would pass as well.
  EXPECT_EQ(invoker.calls, 1);
}

TEST(PlatformInformation, PublicFormReadsTheEnvironmentRoots) {
  // redhat-release never needs the LSB description, so no command runs on this machine.
  RootedTree tree;
  tree.Write("etc/redhat-release", "Rocky Linux release 9.3 (Blue Onyx)\n");
  // The variable has to stay set until the call below has returned, so the guard is a named local
  // and not a temporary.
  ScopedEnv etc("HOST_ETC", tree.path("etc"));
  auto got = PlatformInformation();
  EXPECT_FALSE(got.err);
  EXPECT_EQ(got.value.platform, "rocky");
  EXPECT_EQ(got.value.family, "rhel");
  EXPECT_EQ(got.value.version, "9.3");
}

TEST(PlatformFamily, Table) {
  // Each key is a family and its list the platforms that belong to it. The last row holds names
  // without a family: the lookup neither lower-cases nor trims, so "Ubuntu" and "debian " are
  // unknown to it. Callers have to pass the name in its final form.
  const std::map<std::string, std::vector<std::string>> families = {
      {"debian", {"debian", "ubuntu", "linuxmint", "raspbian"}},
      {"fedora", {"fedora"}},
      {"rhel",
       {"oracle", "centos", "redhat", "scientific", "enterpriseenterprise", "amazon", "xenserver",
        "cloudlinux", "ibm_powerkvm", "rocky"}},
      {"suse",
       {"suse", "opensuse", "opensuse-leap", "opensuse-tumbleweed", "opensuse-tumbleweed-kubic",
        "sles", "sled", "caasp"}},
      {"gentoo", {"gentoo"}},
      {"slackware", {"slackware"}},
      {"arch", {"arch"}},
      {"exherbo", {"exherbo"}},
      {"alpine", {"alpine"}},
      {"coreos", {"coreos"}},
      {"solus", {"solus"}},
      {"", {"", "Ubuntu", "RedHat", "almalinux", "debian ", "nixos"}},
  };
  for (const auto& [family, platforms] : families) {
    for (const std::string& platform : platforms) {
      SCOPED_TRACE(platform);
      EXPECT_EQ(detail::platformFamily(platform), family);
    }
  }
}

TEST(GetLSB, ReadsTheFileFirst) {
  RootedTree tree;
  // Each line is split at "=" and the second piece is the value. Nothing is trimmed or unquoted,
  // so blanks and quotes count as part of keys and values.
  tree.Write("etc/lsb-release",
             "DISTRIB_ID=Ubuntu\n"
             "DISTRIB_RELEASE= 20.04\n"
             "DISTRIB_CODENAME=focal\n"
             "DISTRIB_DESCRIPTION=\"Ubuntu 20.04=LTS\"\n"
             "DISTRIB_ID=Kubuntu\n"  // a later line wins
             "DISTRIB_CODENAME\n"    // one piece: skipped
             " DISTRIB_RELEASE=1\n"  // keys match whole
             "NOT_DISTRIB_ID=x\n");
  FakeInvoker invoker(kUbuntuLsbOutput);
  LsbCommandSetup setup(tree, invoker);
  auto got = detail::getLSB(tree.paths(), setup.programs);
  ASSERT_FALSE(got.err);
  EXPECT_EQ(got.value.ID, "Kubuntu");
  // The blank after "=" is kept. The later line does not replace the value, because its leading
  // blank makes it a different key.
  EXPECT_EQ(got.value.Release, " 20.04");
  EXPECT_EQ(got.value.Codename, "focal");
  // The value stops at the second "=", so the opening quote is still there while the closing one
  // went with the rest.
  EXPECT_EQ(got.value.Description, "\"Ubuntu 20.04");
  EXPECT_EQ(invoker.calls, 0);
}

// A file that exists but cannot be read ends the lookup with an error. The command is no
// substitute for it, as the run count of zero shows.
TEST(GetLSB, UnreadableFileIsAnError) {
  RootedTree tree;
  std::string path = MakeSocketFile(tree.path("etc/lsb-release"));
  FakeInvoker invoker(kUbuntuLsbOutput);
  LsbCommandSetup setup(tree, invoker);
  auto got = detail::getLSB(tree.paths(), setup.programs);
  EXPECT_EQ(got.err.message(), "open " + path + ": no such device or address");
  EXPECT_EQ(got.value.ID, "");
  EXPECT_EQ(invoker.calls, 0);
}

TEST(GetLSB, RunsTheCommandWithoutArguments) {
  RootedTree tree;
  tree.Mkdir("etc");
  // Two lines are added to the canned output: one whose value holds a second colon and is cut
  // there, leaving "\tjammy", and one without a colon, which is skipped.
  FakeInvoker invoker(kUbuntuLsbOutput + std::string("Codename:\tjammy:extra\nno colon\n"));
  LsbCommandSetup setup(tree, invoker);
  auto got = detail::getLSB(tree.paths(), setup.programs);
  ASSERT_FALSE(got.err);
  EXPECT_EQ(invoker.calls, 1);
  EXPECT_EQ(invoker.last_name, setup.program);  // the program found on PATH
  EXPECT_TRUE(invoker.last_args.empty());
  EXPECT_EQ(got.value.ID, "\tUbuntu");
  EXPECT_EQ(got.value.Release, "\t22.04");
  EXPECT_EQ(got.value.Codename, "\tjammy");
  EXPECT_EQ(got.value.Description, "\tUbuntu 22.04.4 LTS");
}

TEST(GetLSB, CommandErrors) {
  RootedTree tree;
  tree.Mkdir("etc");
  {
    SCOPED_TRACE("the run fails");
    FakeInvoker invoker(kUbuntuLsbOutput, Error::New("signal: killed"));
    LsbCommandSetup setup(tree, invoker);
    auto got = detail::getLSB(tree.paths(), setup.programs);
    EXPECT_EQ(got.err.message(), "signal: killed");
    // The output given with the error names Ubuntu, so an empty ID shows that it was thrown away
    // unparsed.
    EXPECT_EQ(got.value.ID, "");
  }
  {
    SCOPED_TRACE("not on the search path");
    FakeInvoker invoker(kUbuntuLsbOutput);
    LsbCommandSetup setup(tree, invoker);
    // Set after setup so that this search path is the one in force during the call. Locals are
    // destroyed in reverse order, so it is also undone before setup goes.
    ScopedEnv empty_path("PATH", tree.Mkdir("empty-bin"));
    auto got = detail::getLSB(tree.paths(), setup.programs);
    EXPECT_EQ(got.err.message(), "exec: \"lsb_release\": executable file not found in $PATH");
    EXPECT_EQ(invoker.calls, 0);
  }
  {
    SCOPED_TRACE("fixed program path absent");
    FakeInvoker invoker(kUbuntuLsbOutput);
    // A fixed program path that does not exist means empty values and no error, unlike a name that
    // is not found on the search path in the case above.
    auto got = detail::getLSB(tree.paths(), NoPrograms(tree, &invoker));
    EXPECT_FALSE(got.err);
    EXPECT_EQ(got.value.ID, "");
    EXPECT_EQ(invoker.calls, 0);
  }
}

TEST(ReleaseFileParsers, RedhatishVersion) {
  // The lines are joined and lower-cased first. "rawhide" anywhere beats a number, so Fedora 40
  // (Rawhide) gives rawhide and not 40. Otherwise the version is the run of digits and dots after
  // "release ", and it has to begin with a digit: ".5" gives nothing, while "9.1.b" gives "9.1."
  // with its last dot.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"CentOS Linux release 7.9.2009 (Core)"}, "7.9.2009"},
      {{"release x, then release 9.1.b"}, "9.1."},  // the first "release " followed by a digit
      {{"Release 10"}, "10"},                       // lower-cased first
      {{"release .5"}, ""},
      {{"Fedora release 40 (Rawhide)"}, "rawhide"},
      {{"no version here"}, ""},
      {{}, ""},
  };
  for (const auto& [lines, want] : cases) {
    SCOPED_TRACE(lines.empty() ? "" : lines.front());
    EXPECT_EQ(detail::getRedhatishVersion(lines), want);
  }
}

TEST(ReleaseFileParsers, RedhatishPlatformAndSlackware) {
  // The two pieces are joined before the search, so "red hat" is found across the line break.
  EXPECT_EQ(detail::getRedhatishPlatform({"Red", " Hat Enterprise"}), "redhat");
  EXPECT_EQ(detail::getRedhatishPlatform({"CloudLinux release 8.9"}), "cloudlinux");
  EXPECT_EQ(detail::getRedhatishPlatform({"Solo"}), "solo");
  // The platform is the text before the first blank, and here that is empty.
  EXPECT_EQ(detail::getRedhatishPlatform({" leading blank"}), "");
  EXPECT_EQ(detail::getSlackwareVersion({"Slackware 14.2"}), "14.2");
  // Only the first "slackware " is removed, and the rest is kept as it is, including the blank at
  // the end.
  EXPECT_EQ(detail::getSlackwareVersion({"slackware slackware 1 "}), "slackware 1 ");
  EXPECT_EQ(detail::getSlackwareVersion({"15.0"}), "15.0");
}

TEST(ReleaseFileParsers, Suse) {
  // VERSION replaces what was collected so far, and each PATCHLEVEL adds a dot and its figure, so
  // the order of the lines matters. VERSION 12 and then PATCHLEVEL 3 gives 12.3. The other way
  // round, ".3" is collected first and then overwritten by 12.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"VERSION = 12", "PATCHLEVEL = 3"}, "12.3"},
      {{"PATCHLEVEL = 3", "VERSION = 12"}, "12"},
      {{"PATCHLEVEL = 3"}, ".3"},
      {{"VERSION = 15.1", "PATCHLEVEL = 2", "PATCHLEVEL = 4"}, "15.1.2.4"},
      {{"  SLES VERSION = 11.4x"}, "11.4"},  // matches anywhere in the line
      {{"version = 12"}, ""},                // not lower-cased
      {{"VERSION = x", "PATCHLEVEL = y"}, ""},
  };
  for (const auto& [lines, want] : cases) {
    SCOPED_TRACE(lines.front());
    EXPECT_EQ(detail::getSuseVersion(lines), want);
  }
  EXPECT_EQ(detail::getSusePlatform({"openSUSE Leap 15.1"}), "opensuse");
  EXPECT_EQ(detail::getSusePlatform({"SUSE Linux Enterprise Server 12"}), "suse");
  // No lines at all still give suse. For a SuSE-release that cannot be read the platform is
  // expected to be empty, so this answer must not be used there.
  EXPECT_EQ(detail::getSusePlatform({}), "suse");
}

TEST(OSRelease, TrimQuotes) {
  // One pair of double quotes is taken off, and only when both ends have one. A lone quote is not
  // a pair and stays, and doubled quotes lose just the outer ones.
  const std::pair<std::string, std::string> cases[] = {
      {"\"", "\""},
      {"\"\"", ""},
      {"\"\"a\"\"", "\"a\""},
      {"\"Debian\"", "Debian"},
      {"\"open", "\"open"},
      {"'x'", "'x'"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(detail::trimQuotes(in), want);
  }
}

TEST(GetOSRelease, KeysAndValues) {
  struct Case {
    const char* name;
    const char* text;
    const char* platform;
    const char* version;
  };
  // The value ends at a second "=", so a=b gives a. A last line without a newline is not read,
  // which is why VERSION=12 at the very end leaves the version empty.
  const Case cases[] = {
      {"quoted", "ID=\"coreos\"\nVERSION=\"2345.3.0\"\n", "coreos", "2345.3.0"},
      {"value cut at =", "ID=x\nVERSION=a=b\n", "x", "a"},
      {"blank before key", " ID=ignored\nID=debian\n", "debian", ""},
      {"whole keys only", "VERSION_ID=12\nIDX=y\nID=debian\n", "debian", ""},
      {"later wins", "ID=a\nID=b\nVERSION=1\nVERSION=2\n", "b", "2"},
      {"one quote kept", "ID=\"\nVERSION=\"\"\n", "\"", ""},
      {"unterminated last line", "ID=debian\nVERSION=12", "debian", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RootedTree tree;
    tree.Write("etc/os-release", c.text);
    auto got = GetOSRelease(tree.paths());
    EXPECT_FALSE(got.err);
    EXPECT_EQ(got.value.platform, c.platform);
    EXPECT_EQ(got.value.version, c.version);
  }
  // A system without os-release is an ordinary case: the values are empty and there is no error.
  RootedTree missing;
  auto got = GetOSRelease(missing.paths());
  EXPECT_FALSE(got.err);
  EXPECT_EQ(got.value.platform, "");
  EXPECT_EQ(got.value.version, "");
}

TEST(GetOSRelease, VersionIdAndName) {
  // VERSION_ID and NAME are kept apart from VERSION, with the same rules for quotes and repeated
  // keys. PRETTY_NAME and VERSION_IDX contain the wanted keys but must not match them.
  const struct {
    const char* name;
    const char* text;
    const char* version_id;
    const char* os_name;
  } cases[] = {
      {"debian", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nVERSION=\"12 (bookworm)\"\n", "12",
       "Debian GNU/Linux"},
      {"unquoted, later wins", "NAME=Alpine\nVERSION_ID=3.18.4\nVERSION_ID=3.19.0\n", "3.19.0",
       "Alpine"},
      {"whole keys only", "PRETTY_NAME=\"x y\"\nVERSION_IDX=1\n", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RootedTree tree;
    tree.Write("etc/os-release", c.text);
    auto got = GetOSRelease(tree.paths());
    EXPECT_FALSE(got.err);
    // Compared without its quotes: VERSION_ID="12" gives 12.
    EXPECT_EQ(got.value.version_id, c.version_id);
    EXPECT_EQ(got.value.name, c.os_name);
  }
}

}  // namespace
}  // namespace orbisk::probes::host
