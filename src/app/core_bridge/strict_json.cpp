#include "app/core_bridge/strict_json.h"

#include <cmath>
#include <limits>

#include "common/json_bounded.h"

namespace miraxo::core {

namespace {

// The member or nullptr when missing or null.
const Json* present(const Json& obj, std::string_view key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

[[noreturn]] void wrongType(std::string_view key, std::string_view wanted, const Json& value) {
  throw CoreFormatError("key \"" + std::string(key) + "\" must be " + std::string(wanted) + ", not " +
                        value.type_name());
}

}  // namespace

Json parseJsonObject(const std::string& text) {
  // Refused before parsing: copying or printing a deeply nested value
  // recurses once per level.
  if (jsonNestsDeeperThan(text, kMaxJsonDepth)) {
    throw CoreFormatError("core answer nests deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  }
  Json value;
  try {
    value = Json::parse(text);
  } catch (const Json::out_of_range& e) {
    // A number beyond what a double holds: the answer is malformed, like any other.
    throw CoreFormatError(std::string("core answer has a number out of range: ") + e.what());
  }
  requireObject(value);
  return value;
}

const Json& requireObject(const Json& value, std::string_view what) {
  if (!value.is_object()) {
    throw CoreFormatError(std::string(what) + " must be a JSON object, not " + value.type_name());
  }
  return value;
}

std::string strictText(const Json& obj, std::string_view key, std::string_view fallback) {
  const Json* value = present(obj, key);
  if (!value) return std::string(fallback);
  if (!value->is_string()) wrongType(key, "a string", *value);
  return value->get<std::string>();
}

std::optional<std::string> strictOptionalText(const Json& obj, std::string_view key) {
  const Json* value = present(obj, key);
  if (!value) return std::nullopt;
  if (!value->is_string()) wrongType(key, "a string", *value);
  return value->get<std::string>();
}

void checkText(const Json& obj, std::string_view key) {
  (void)strictOptionalText(obj, key);
}

bool strictFlag(const Json& obj, std::string_view key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() && it->get<bool>();
}

std::int64_t strictInt(const Json& obj, std::string_view key, std::int64_t fallback) {
  const Json* value = present(obj, key);
  if (!value) return fallback;
  // Asked first: an unsigned number also counts as an integer, and read as a
  // signed one it would wrap around to a negative.
  if (value->is_number_unsigned()) {
    const auto u = value->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(u);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  if (value->is_number_float()) {
    const double d = std::trunc(value->get<double>());
    // NaN has no place on the integer line; converting it is undefined.
    if (std::isnan(d)) throw CoreFormatError("key \"" + std::string(key) + "\" must be a number, not NaN");
    // 2^63 is exactly representable; anything at or beyond it would overflow
    // (infinities included).
    if (d >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
  }
  wrongType(key, "a number", *value);
}

}  // namespace miraxo::core
