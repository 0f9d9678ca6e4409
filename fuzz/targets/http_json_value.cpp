// Value trees built from the input: nulls, booleans, integers, doubles taken bit for bit from the
// input (NaN and infinities included), strings, arrays, maps and records. The encoder must throw
// UnsupportedValueError naming the first non-finite double, and otherwise write strict JSON that
// reads back to the same tree: integers exactly, doubles to the same value, maps in name order.
// fuzz-max-len: 4096

#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <variant>

#include "http/json.hpp"
#include "oracle/json.hpp"
#include "oracle/utf8.hpp"
#include "support/check.hpp"

namespace json = orbisk::http::json;
using orbisk::oracle::JsonNode;

namespace {

// Containers can start at depths 0 to 5. At depth 6 the range of kinds shrinks to 0 to 5, which
// are all scalars, so recursion ends there.
constexpr int kMaxDepth = 6;

// The input bytes drive every choice. Once they run out, the provider returns the low end of a
// range, so the remaining kinds are 0 and the remaining values null; empty input gives a single
// null.
json::Value Build(FuzzedDataProvider& in, int depth) {
  const int kind = in.ConsumeIntegralInRange(0, depth < kMaxDepth ? 8 : 5);
  switch (kind) {
    case 0:
      return json::Value(nullptr);
    case 1:
      return json::Value(in.ConsumeBool());
    case 2:
      return json::Value(in.ConsumeIntegral<std::int64_t>());
    case 3:
      return json::Value(in.ConsumeIntegral<std::uint64_t>());
    case 4:
      // Any 64-bit pattern can occur, so this also reaches negative zero, subnormals, infinities
      // and NaN.
      return json::Value(std::bit_cast<double>(in.ConsumeIntegral<std::uint64_t>()));
    case 5:
      return json::Value(in.ConsumeRandomLengthString(32));
    case 6: {
      json::Array a;
      const int n = in.ConsumeIntegralInRange(0, 4);
      for (int i = 0; i < n; ++i) a.push_back(Build(in, depth + 1));
      return json::Value(std::move(a));
    }
    case 7: {
      json::Object o;
      const int n = in.ConsumeIntegralInRange(0, 4);
      for (int i = 0; i < n; ++i) {
        // The name is read in its own statement because C++ does not fix the order in which
        // arguments are evaluated. Reading it inside the call below could make the same input
        // build different trees.
        std::string name = in.ConsumeRandomLengthString(8);
        // A repeated name replaces the earlier member, so the map may end up with fewer than n
        // members.
        o.insert_or_assign(std::move(name), Build(in, depth + 1));
      }
      return json::Value(std::move(o));
    }
    default: {
      json::Record r;
      const int n = in.ConsumeIntegralInRange(0, 4);
      for (int i = 0; i < n; ++i) {
        std::string name = in.ConsumeRandomLengthString(8);
        // Unlike the map above, a record keeps repeated names and the order in which they were
        // added.
        r.emplace_back(std::move(name), Build(in, depth + 1));
      }
      return json::Value(std::move(r));
    }
  }
}

// The message the encoder gives for the first non-finite double in writing order, if any.
std::optional<std::string> FirstUnsupported(const json::Value& v) {
  const auto& var = v.variant();
  // Doubles are the only leaves that can be refused; other scalars fall through to the final
  // nullopt.
  if (const double* d = std::get_if<double>(&var)) {
    if (std::isnan(*d)) return "json: unsupported value: NaN";
    if (std::isinf(*d))
      return *d > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf";
    return std::nullopt;
  }
  if (const auto* a = std::get_if<json::Array>(&var)) {
    // The walk is depth first and stops at the first hit: for an array of 1, NaN and +Inf the
    // expected message is the one for NaN.
    for (const json::Value& item : *a) {
      if (auto m = FirstUnsupported(item)) return m;
    }
  } else if (const auto* o = std::get_if<json::Object>(&var)) {
    for (const auto& [name, member] : *o) {
      if (auto m = FirstUnsupported(member)) return m;
    }
  } else if (const auto* r = std::get_if<json::Record>(&var)) {
    for (const auto& [name, member] : *r) {
      if (auto m = FirstUnsupported(member)) return m;
    }
  }
  return std::nullopt;
}

// Declared ahead because SameMembers and Same call each other.
bool Same(const json::Value& v, const JsonNode& n);

template <class Members>
bool SameMembers(const Members& members, const JsonNode& n) {
  // Comparing the counts first keeps the index below within `n.names`. It also means that repeated
  // record names must all have been written.
  if (n.kind != JsonNode::Kind::kObject || n.names.size() != members.size()) return false;
  std::size_t i = 0;
  for (const auto& [name, member] : members) {
    // Members are matched by position, not looked up by name, so their order is checked too. This
    // also copes with different names that decode alike: the single bytes FF and FE both become
    // U+FFFD.
    if (n.names[i] != orbisk::oracle::ReplaceInvalidUtf8(name) || !Same(member, n.items[i])) {
      return false;
    }
    ++i;
  }
  return true;
}

bool Same(const json::Value& v, const JsonNode& n) {
  using Kind = JsonNode::Kind;
  return std::visit(
      [&n](const auto& x) -> bool {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          return n.kind == Kind::kNull;
        } else if constexpr (std::is_same_v<T, bool>) {
          return n.kind == Kind::kBool && n.boolean == x;
        } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
          // Compared as digits, since a double cannot hold every 64-bit integer:
          // 18446744073709551615 would round up to 18446744073709551616.
          return n.kind == Kind::kNumber && n.text == std::to_string(x);
        } else if constexpr (std::is_same_v<T, double>) {
          if (n.kind != Kind::kNumber) return false;
          const double back = std::strtod(n.text.c_str(), nullptr);
          // Zero and negative zero compare equal, so the sign bit is checked separately. NaN,
          // which never equals itself, does not get this far because the caller returns or aborts
          // first.
          return back == x && std::signbit(back) == std::signbit(x);
        } else if constexpr (std::is_same_v<T, json::Real>) {
          // Written to a few digits, always with a fraction or an exponent.
          return n.kind == Kind::kNumber && n.text.find_first_of(".e") != std::string::npos;
        } else if constexpr (std::is_same_v<T, std::string>) {
          return n.kind == Kind::kString && n.text == orbisk::oracle::ReplaceInvalidUtf8(x);
        } else if constexpr (std::is_same_v<T, json::Array>) {
          if (n.kind != Kind::kArray || n.items.size() != x.size()) return false;
          for (std::size_t i = 0; i < x.size(); ++i) {
            if (!Same(x[i], n.items[i])) return false;
          }
          return true;
        } else {
          // Maps and records both end up here, since both are written as JSON objects.
          return SameMembers(x, n);
        }
      },
      v.variant());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const json::Value value = Build(in, 0);
  // Worked out before encoding, so the expectation comes from the tree alone and not from what the
  // encoder did.
  const std::optional<std::string> unsupported = FirstUnsupported(value);

  std::string out;
  try {
    json::EncodeTo(out, value);
  } catch (const json::UnsupportedValueError& e) {
    // A throw is right only if the tree holds a non-finite double, and the message must name the
    // first one. Whatever was written to `out` before the throw is not examined.
    FUZZ_CHECK(unsupported && e.what() == *unsupported);
    return 0;
  }
  // The reverse case: an encoder that finishes although the tree holds a NaN or an infinity fails
  // here.
  FUZZ_CHECK(!unsupported);
  FUZZ_CHECK(orbisk::oracle::IsValidUtf8(out));
  auto node = orbisk::oracle::ParseJson(out);
  // Must come before the comparison, which dereferences `node`; a failed check aborts.
  FUZZ_CHECK(node);
  FUZZ_CHECK(Same(value, *node));
  return 0;
}
