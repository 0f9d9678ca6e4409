#include <gtest/gtest.h>

#include <chrono>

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

}  // namespace
}  // namespace orbisk::stat
