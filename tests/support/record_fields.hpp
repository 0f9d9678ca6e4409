#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

namespace orbisk::testing {

/// Checks a record's ForEachField: the JSON names in the order given, and that the members it
/// hands over are the record's own, each once, in declaration order, covering the whole record.
template <class Rec>
void ExpectFieldsInOrder(const Rec& rec, const std::vector<std::string>& want_names) {
  std::vector<std::string> names;
  const char* base = reinterpret_cast<const char*>(&rec);
  std::size_t next_offset = 0;
  ForEachField(rec, [&](const auto& name, const auto& member) {
    names.emplace_back(name);
    const std::size_t offset =
        static_cast<std::size_t>(reinterpret_cast<const char*>(&member) - base);
    const std::size_t align = alignof(std::remove_cvref_t<decltype(member)>);
    EXPECT_EQ(offset, (next_offset + align - 1) / align * align)
        << "member " << name << " is not the one declared next";
    next_offset = offset + sizeof(member);
  });
  EXPECT_EQ(names, want_names);
  EXPECT_EQ(next_offset, sizeof(Rec)) << "a member at the end of the record is not listed";
}

}  // namespace orbisk::testing
