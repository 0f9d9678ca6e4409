#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include "front/handlers.hpp"
#include "front/json.hpp"
#include "front/status_json.hpp"
#include "stat/stat.hpp"

namespace orbisk::stat {
namespace {

// The members of the document on the wire, in order, with the nested maps' members sorted.
TEST(StatusDocument, ThisMachineGivesEveryMemberInOrder) {
  const auto start = std::chrono::steady_clock::now();
  auto doc = GetStat();
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(doc.err) << doc.err.message();
  EXPECT_GE(took, kWindow);
  std::string text = front::json::Encode(front::StatusToJson(doc.value));
  std::size_t pos = 0;
  for (const char* member :
       {"{\"cpu\":{\"multi\":", "\"single\":[", "\"disk\":{\"free\":", "\"disks\":[",
        "\"host\":{\"hostname\":", "\"mem\":{\"swap\":{\"total\":", "\"virtual\":{\"total\":",
        "\"net\":{\"delta\":{\"in\":", "\"devices\":{",
        "\"total\":{\"in\":", "\"walled\":false}"}) {
    std::size_t at = text.find(member, pos);
    ASSERT_NE(at, std::string::npos) << member << " after " << pos << " in " << text;
    pos = at;
  }
}

// The answer written straight from the document is the encoding of the value form, byte for byte.
TEST(StatusAnswer, SameBytesAsTheEncodedValue) {
  auto real = GetStat();
  ASSERT_FALSE(real.err) << real.err.message();

  StatusDocument odd;  // the members that need care: escapes, extremes, an empty list
  odd.cpu.multi = -0.0;
  odd.cpu.single = {1e-7, 0.25, 1e21, 123456.789};
  odd.net.devices["eth0"] = {{1.5, 2e300}, {std::numeric_limits<std::uint64_t>::max(), 0}};
  odd.net.devices["we<i>rd\"\\\x01\xff"] = {};
  odd.net.devices["Lo"] = {};
  odd.net.delta = {0.1, 3};
  odd.net.total = {7, 8};
  odd.mem.virtual_memory.Total = 42;
  odd.mem.virtual_memory.UsedPercent = 33.333333333333336;
  odd.mem.swap.UsedPercent = 100;
  odd.host.Hostname = "h\u2028&";
  odd.host.Platform = "debian";
  odd.host.BootTime = 1700000000;
  odd.disk = {1, 2, 3};
  odd.disks = std::vector<PartitionUsage>{{"/dev/sda1", "/", "ext4", 10, 5, 4, 55.5},
                                          {"tmpfs\t", "/a b", "", 0, 0, 0, 0}};

  StatusDocument no_disks = odd;
  no_disks.disks.reset();
  no_disks.net.devices.clear();
  no_disks.cpu.single.clear();

  for (const StatusDocument* doc : {&real.value, &odd, &no_disks}) {
    const std::string expected = front::json::Encode(front::resp(true, front::StatusToJson(*doc)));
    std::string direct;
    front::AppendStatusAnswer(direct, *doc);
    EXPECT_EQ(direct, expected);
  }

  // A busy fraction that is not a number fails the same way.
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    StatusDocument doc = odd;
    doc.cpu.single.push_back(bad);
    std::string expected_error;
    try {
      front::json::Encode(front::resp(true, front::StatusToJson(doc)));
    } catch (const front::json::UnsupportedValueError& e) {
      expected_error = e.what();
    }
    ASSERT_FALSE(expected_error.empty());
    std::string direct;
    try {
      front::AppendStatusAnswer(direct, doc);
      ADD_FAILURE() << "no error for " << bad;
    } catch (const front::json::UnsupportedValueError& e) {
      EXPECT_EQ(e.what(), expected_error);
    }
  }
}

}  // namespace
}  // namespace orbisk::stat
