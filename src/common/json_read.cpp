/*
 * Turns loosely shaped backend JSON into plain values, using defaults instead of errors. Lookups
 * go through member and firstPresent, which treat a null member as absent. The text, bool, int and
 * date readers then convert whatever type they find, each in a pointer form that accepts nullptr,
 * a reference form and an alias-list form. The normalisers map status and locale spellings onto
 * fixed codes, and the collectors build a tag-to-text object from localised maps.
 */
#include "common/json_read.h"

#include <array>
#include <cmath>
#include <limits>

#include "common/iso_time.h"
#include "common/text.h"

namespace miraxo {

std::string textForm(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return {};
    case Json::value_t::string:
      // A string is returned untrimmed; callers that need trimming, such as collectMessages, trim
      // the result themselves.
      return value.get_ref<const std::string&>();
    case Json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer:
      return std::to_string(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    default:
      // Floats, arrays and objects: their JSON text (floats keep a ".0").
      return value.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

const Json* member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

bool isPresent(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  return v != nullptr && !v->is_null();
}

const Json* firstPresent(const Json& obj, KeyList keys) {
  for (const auto key : keys) {
    const Json* v = member(obj, key);
    if (v != nullptr && !v->is_null()) return v;
  }
  return nullptr;
}

std::string readText(const Json* value, std::string_view fallback) {
  if (value == nullptr || value->is_null()) return std::string(fallback);
  return textForm(*value);
}

std::string readText(const Json& value, std::string_view fallback) {
  return readText(&value, fallback);
}

std::string readTextAt(const Json& obj, KeyList keys, std::string_view fallback) {
  return readText(firstPresent(obj, keys), fallback);
}

bool readBool(const Json* value) {
  if (value == nullptr) return false;
  switch (value->type()) {
    case Json::value_t::boolean:
      return value->get<bool>();
    case Json::value_t::number_integer:
      return value->get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return value->get<std::uint64_t>() != 0;
    case Json::value_t::number_float:
      return value->get<double>() != 0.0;
    case Json::value_t::string: {
      // Compared after trimming and lower-casing, so " YES " is true, while "y" or "2" is false.
      const auto t = toLowerAscii(trimView(value->get_ref<const std::string&>()));
      return t == "true" || t == "1" || t == "yes" || t == "on";
    }
    default:
      return false;
  }
}

bool readBool(const Json& value) {
  return readBool(&value);
}

bool readBoolAt(const Json& obj, KeyList keys) {
  return readBool(firstPresent(obj, keys));
}

namespace {

// Truncates toward zero; values past the int64 range are clamped and NaN is 0.
std::int64_t truncateDouble(double d) {
  // The cast below is undefined for NaN and for values outside int64, so both are handled before
  // it.
  if (std::isnan(d)) return 0;
  constexpr double kMax = 9223372036854775807.0;  // rounds to 2^63
  // A double of 2^63 is one past int64 max, hence >=; -2^63 is exactly int64 min, so <= gives the
  // same value the cast would.
  if (d >= kMax) return std::numeric_limits<std::int64_t>::max();
  if (d <= -kMax) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

std::optional<std::int64_t> exactInt(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_integer:
      return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      const auto u = value.get<std::uint64_t>();
      // Unsigned values above int64 max, such as 2^64-1, clamp to int64 max instead of wrapping
      // negative.
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::numeric_limits<std::int64_t>::max();
      }
      return static_cast<std::int64_t>(u);
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

std::int64_t readInt(const Json* value) {
  if (value == nullptr) return 0;
  // Integers are checked first so that large values keep full precision instead of passing through
  // double.
  if (const auto i = exactInt(*value)) return *i;
  if (value->is_number_float()) return truncateDouble(value->get<double>());
  if (value->is_string()) {
    long long parsed = 0;
    // Only whole decimal text counts: "12.5" or "12abc" fail the strict parse and give 0, not 12.
    return parseDecimalInt(value->get_ref<const std::string&>(), parsed) ? parsed : 0;
  }
  return 0;
}

std::int64_t readInt(const Json& value) {
  return readInt(&value);
}

std::int64_t readIntAt(const Json& obj, KeyList keys) {
  return readInt(firstPresent(obj, keys));
}

std::string normalizeStatus(std::string_view raw) {
  const auto t = toLowerAscii(trimView(raw));
  // A blank status reads as active; normalizeStatus(nullptr) also lands here through readText's
  // empty fallback.
  if (t.empty()) return "1";
  if (t == "1" || t == "active" || t == "enabled" || t == "true") return "1";
  if (t == "0" || t == "disabled" || t == "inactive" || t == "false") return "0";
  if (t == "2" || t == "expired" || t == "expire" || t == "overdue") return "expired";
  // Unknown statuses come back untrimmed and in their original case, so " Paused" stays " Paused".
  return std::string(raw);
}

std::string normalizeStatus(const Json* value) {
  return normalizeStatus(readText(value));
}

std::string normalizeLocaleTag(std::string_view raw) {
  auto t = toLowerAscii(trimView(raw));
  // Underscores become hyphens after lower-casing, so "ZH_Hant" matches "zh-hant" and yields
  // "zh-TW".
  for (auto& c : t) {
    if (c == '_') c = '-';
  }
  if (t == "zh-cn" || t == "zh-hans" || t == "zh") return "zh-CN";
  if (t == "zh-tw" || t == "zh-hk" || t == "zh-mo" || t == "zh-hant") return "zh-TW";
  if (t == "en" || t == "en-us" || t == "en-gb") return "en";
  if (t == "ru" || t == "ru-ru") return "ru";
  return {};
}

Json collectMessages(std::initializer_list<const Json*> candidates) {
  Json out = Json::object();
  for (const Json* candidate : candidates) {
    if (candidate == nullptr || !candidate->is_object()) continue;
    for (const auto& [key, value] : candidate->items()) {
      const auto tag = normalizeLocaleTag(key);
      if (tag.empty()) continue;
      auto text = trim(readText(value));
      if (text.empty()) continue;
      // Assigning a tag that already exists replaces its text but keeps its first position, since
      // ordered_json keeps insertion order.
      out[tag] = std::move(text);
    }
  }
  return out;
}

Json collectMessagesFrom(std::initializer_list<const Json*> objects, KeyList keys) {
  Json out = Json::object();
  for (const Json* obj : objects) {
    if (obj == nullptr) continue;
    for (const auto key : keys) {
      // Each member is collected on its own and then merged, so a later key or object overwrites
      // an earlier one for the same tag.
      const Json part = collectMessages({member(*obj, key)});
      for (const auto& [tag, text] : part.items()) out[tag] = text;
    }
  }
  return out;
}

std::optional<TimePoint> parseDateTime(const Json* value) {
  if (value == nullptr) return std::nullopt;
  // Integers go straight to the epoch rule: 1700000000 is taken as seconds and 1700000000000 as
  // milliseconds.
  if (const auto i = exactInt(*value)) return fromEpochNumber(*i);
  if (value->is_number_float()) {
    const double d = value->get<double>();
    // Infinite and NaN floats give none here, not the clamped or zero value that truncateDouble
    // would produce.
    if (!std::isfinite(d)) return std::nullopt;
    return fromEpochNumber(truncateDouble(d));
  }
  if (!value->is_string()) return std::nullopt;

  auto text = trim(value->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  long long number = 0;
  // A numeric text such as "1700000000" follows the same epoch rule as a JSON number.
  if (parseDecimalInt(text, number)) return fromEpochNumber(number);
  // Because the text is trimmed first, the blank replaced is the one between date and time:
  // "2025-03-01 14:05" becomes "2025-03-01T14:05", and later blanks stay.
  if (const auto blank = text.find(' '); blank != std::string::npos) text[blank] = 'T';
  return parseIsoLocal(text);
}

std::optional<TimePoint> parseDateTime(const Json& value) {
  return parseDateTime(&value);
}

std::optional<TimePoint> parseDateTimeAt(const Json& obj, KeyList keys) {
  return parseDateTime(firstPresent(obj, keys));
}

std::optional<TimePoint> findFirstDateTime(const Json& value) {
  static constexpr std::array<std::string_view, 8> kTimeKeys = {
      "heartbeat_at", "last_heartbeat_at", "heartbeat_time", "timestamp", "server_time", "now",
      "time",         "current_time"};
  if (value.is_object()) {
    for (const auto key : kTimeKeys) {
      // The preferred keys at this level are tried before any nested value, so a top-level
      // timestamp beats a deeper one; a key whose value cannot be read is passed over.
      if (auto tp = parseDateTime(member(value, key))) return tp;
    }
    // Recursion makes one call per nesting level, depth first in member order, and the first
    // readable date anywhere wins.
    for (const auto& [key, child] : value.items()) {
      if (auto tp = findFirstDateTime(child)) return tp;
    }
    return std::nullopt;
  }
  if (value.is_array()) {
    for (const auto& child : value) {
      if (auto tp = findFirstDateTime(child)) return tp;
    }
  }
  return std::nullopt;
}

}  // namespace miraxo
