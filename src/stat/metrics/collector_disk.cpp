// node_disk_*: the block devices' I/O figures of /proc/diskstats.
#include <array>
#include <charconv>
#include <string>
#include <vector>

#include "probes/disk/diskstats.hpp"
#include "stat/metrics/collector_fns.hpp"

namespace orbisk::stat::metrics::collectors {
namespace {

using probes::disk::DiskstatsRow;
namespace d = probes::disk;

// How a figure of the kernel becomes the exposed value: as it is, milliseconds as seconds, or
// 512-byte sectors as bytes (the kernel counts sectors of 512 bytes whatever the device's).
enum class Unit { kCount, kMilliseconds, kSectors };

// One row of the table below. The field is an index into a row's stats, and the unit picks the
// conversion in Diskstats, so a new figure needs only a new entry here unless it calls for a new
// unit.
struct DiskFamily {
  std::string_view name, help;
  MetricType type;
  std::size_t field;
  Unit unit;
};

constexpr MetricType kCounter = MetricType::kCounter;
constexpr MetricType kGauge = MetricType::kGauge;

// The families are written in this order. The size is stated: an entry too many does not compile,
// but one too few leaves a last element with an empty name that the loop would still write. The
// discarded sectors are a plain count, since that family's name promises sectors and not bytes.
constexpr std::array<DiskFamily, 17> kFamilies{{
    {"node_disk_reads_completed_total", "Reads completed.", kCounter, d::kReadsCompleted,
     Unit::kCount},
    {"node_disk_reads_merged_total", "Adjacent reads merged into one.", kCounter, d::kReadsMerged,
     Unit::kCount},
    {"node_disk_read_bytes_total", "Bytes read.", kCounter, d::kSectorsRead, Unit::kSectors},
    {"node_disk_read_time_seconds_total", "Seconds spent by all reads.", kCounter, d::kReadMs,
     Unit::kMilliseconds},
    {"node_disk_writes_completed_total", "Writes completed.", kCounter, d::kWritesCompleted,
     Unit::kCount},
    {"node_disk_writes_merged_total", "Adjacent writes merged into one.", kCounter,
     d::kWritesMerged, Unit::kCount},
    {"node_disk_written_bytes_total", "Bytes written.", kCounter, d::kSectorsWritten,
     Unit::kSectors},
    {"node_disk_write_time_seconds_total", "Seconds spent by all writes.", kCounter, d::kWriteMs,
     Unit::kMilliseconds},
    {"node_disk_io_now", "I/Os in progress.", kGauge, d::kIosInProgress, Unit::kCount},
    {"node_disk_io_time_seconds_total", "Seconds the device had I/O in progress.", kCounter,
     d::kIoMs, Unit::kMilliseconds},
    {"node_disk_io_time_weighted_seconds_total",
     "Seconds of I/O in progress weighted by the number of I/Os: a measure of the queue.", kCounter,
     d::kWeightedIoMs, Unit::kMilliseconds},
    {"node_disk_discards_completed_total", "Discards completed.", kCounter, d::kDiscardsCompleted,
     Unit::kCount},
    {"node_disk_discards_merged_total", "Adjacent discards merged into one.", kCounter,
     d::kDiscardsMerged, Unit::kCount},
    {"node_disk_discarded_sectors_total", "Sectors discarded.", kCounter, d::kSectorsDiscarded,
     Unit::kCount},
    {"node_disk_discard_time_seconds_total", "Seconds spent by all discards.", kCounter,
     d::kDiscardMs, Unit::kMilliseconds},
    {"node_disk_flush_requests_total", "Flush requests completed.", kCounter, d::kFlushesCompleted,
     Unit::kCount},
    {"node_disk_flush_requests_time_seconds_total", "Seconds spent by all flush requests.",
     kCounter, d::kFlushMs, Unit::kMilliseconds},
}};

}  // namespace

// Returns false before anything is written when the read fails. After that each family is opened
// with Family and followed by its series for all disks, which keeps the samples of one family
// together as the Prometheus text format wants them.
bool Diskstats(const ScrapeInput& in, MetricSink& w) {
  std::string text;
  std::vector<DiskstatsRow> rows;
  rows.reserve(32);
  if (probes::disk::ReadDiskstats(in.roots(), text, rows)) return false;
  // The excluded disks go before the label buffers are sized, because rows, numbers and
  // number_labels are matched by index from here on.
  std::erase_if(rows,
                [](const DiskstatsRow& r) { return probes::disk::IsDefaultExcludedDisk(r.name); });

  // The device numbers as label text, kept beside the rows.
  std::vector<std::array<char, 24>> numbers(rows.size() * 2);
  // These views point into numbers, which has its full size from the start: growing it later would
  // move the buffers and leave the views dangling. Row i owns the buffers 2 * i (major) and 2 * i
  // + 1 (minor).
  std::vector<std::array<std::string_view, 2>> number_labels(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (std::size_t k = 0; k < 2; ++k) {
      auto& buf = numbers[2 * i + k];
      auto res = std::to_chars(buf.data(), buf.data() + buf.size(),
                               k == 0 ? rows[i].major : rows[i].minor);
      // to_chars writes no terminating null, so the length comes from the end pointer it returns.
      // The 24 characters hold any 64-bit integer, which takes 20 at most, so the result needs no
      // error check.
      number_labels[i][k] = std::string_view(buf.data(), res.ptr - buf.data());
    }
  }
  // The udev properties (model, serial, ...) are not read: empty, as the exporter gives them on
  // a machine without udev's database.
  w.Family("node_disk_info", "The block device's numbers; the value is 1.", kGauge);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    w.Series({{"device", rows[i].name},
              {"major", number_labels[i][0]},
              {"minor", number_labels[i][1]},
              {"model", ""},
              {"path", ""},
              {"revision", ""},
              {"serial", ""},
              {"wwn", ""}},
             std::uint64_t{1});
  }
  for (const DiskFamily& f : kFamilies) {
    w.Family(f.name, f.help, f.type);
    for (const DiskstatsRow& r : rows) {
      // Skipping the series keeps a figure the kernel does not give apart from one that is zero.
      // With a count of 11, the fields 0 to 10 are written and those from 11 up are left out for
      // this disk.
      if (f.field >= r.count) continue;  // an older kernel's line has no such figure
      const std::uint64_t v = r.stats[f.field];
      switch (f.unit) {
        case Unit::kCount:
          w.Series({{"device", r.name}}, v);
          break;
        case Unit::kMilliseconds:
          // 1500 ms become 1.5 s.
          w.Series({{"device", r.name}}, static_cast<double>(v) * 0.001);
          break;
        case Unit::kSectors:
          // 8 sectors become 4096 bytes. The conversion comes before the multiplication, so a huge
          // count loses low digits in the double instead of wrapping around in 64 bits.
          w.Series({{"device", r.name}}, static_cast<double>(v) * 512);
          break;
      }
    }
  }
  return true;
}

}  // namespace orbisk::stat::metrics::collectors
