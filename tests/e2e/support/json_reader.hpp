#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orbisk::e2e {

/// A parsed JSON value, for reading what a browser or the agent sent. Numbers keep their double
/// value; members keep the last of duplicate names.
class JsonValue {
 public:
  using Array = std::vector<JsonValue>;
  using Object = std::map<std::string, JsonValue, std::less<>>;

  JsonValue() = default;
  explicit JsonValue(std::nullptr_t) {}
  explicit JsonValue(bool b) : v_(b) {}
  explicit JsonValue(double d) : v_(d) {}
  explicit JsonValue(std::string s) : v_(std::move(s)) {}
  explicit JsonValue(Array a) : v_(std::make_shared<Array>(std::move(a))) {}
  explicit JsonValue(Object o) : v_(std::make_shared<Object>(std::move(o))) {}

  bool IsNull() const { return std::holds_alternative<std::nullptr_t>(v_); }
  bool IsBool() const { return std::holds_alternative<bool>(v_); }
  bool IsNumber() const { return std::holds_alternative<double>(v_); }
  bool IsString() const { return std::holds_alternative<std::string>(v_); }
  bool IsArray() const { return std::holds_alternative<std::shared_ptr<Array>>(v_); }
  bool IsObject() const { return std::holds_alternative<std::shared_ptr<Object>>(v_); }

  /// The value, or a neutral one (false, 0, empty) when the kind differs.
  bool Bool() const { return IsBool() && std::get<bool>(v_); }
  double Number() const { return IsNumber() ? std::get<double>(v_) : 0; }
  const std::string& String() const;
  const Array& Items() const;
  const Object& Members() const;

  /// The member `name` of an object; a null value when absent or not an object.
  const JsonValue& operator[](std::string_view name) const;
  /// The element `i` of an array; a null value when out of range or not an array.
  const JsonValue& operator[](std::size_t i) const;
  bool Has(std::string_view name) const;

 private:
  std::variant<std::nullptr_t, bool, double, std::string, std::shared_ptr<Array>,
               std::shared_ptr<Object>>
      v_ = nullptr;
};

/// Parses one JSON text strictly (surrounding whitespace allowed); nothing when it is not JSON.
std::optional<JsonValue> ParseJson(std::string_view text);

/// `text` as a JSON string literal, quotes included.
std::string JsonQuote(std::string_view text);

}  // namespace orbisk::e2e
