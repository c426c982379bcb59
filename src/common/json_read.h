#pragma once
// Lenient readers for backend records. Backend answers have no fixed shape:
// each field is looked up under an ordered list of accepted keys and odd
// values fall back to a default instead of failing. All such rules live here.

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace miraxo {

using Json = nlohmann::ordered_json;
using TimePoint = std::chrono::system_clock::time_point;
using KeyList = std::initializer_list<std::string_view>;

// The text form of a value: a string as it is, numbers and booleans as their
// literal (2, 2.5, true), null as the empty text, arrays and objects as
// compact JSON.
std::string textForm(const Json& value);

// The member `key` of an object, or nullptr when `obj` is not an object or has
// no such member. A null member is returned (it exists).
const Json* member(const Json& obj, std::string_view key);

// True when the member exists and is not null.
bool isPresent(const Json& obj, std::string_view key);

// Alias list: the first key that is present (exists and is not null) wins,
// even when its value cannot be read as the wanted type. nullptr when none.
const Json* firstPresent(const Json& obj, KeyList keys);

// Text value: absent or null gives the fallback; a text is taken as it is
// (not trimmed); any other value gives its text form.
std::string readText(const Json* value, std::string_view fallback = {});
std::string readText(const Json& value, std::string_view fallback = {});
// Text value of the first present alias.
std::string readTextAt(const Json& obj, KeyList keys, std::string_view fallback = {});

// Boolean: a boolean as it is; a number is true unless 0; a text is true when,
// trimmed and lower-cased, it is "true", "1", "yes" or "on"; else false.
bool readBool(const Json* value);
bool readBool(const Json& value);
bool readBoolAt(const Json& obj, KeyList keys);

// Integer: an integer as it is; another number truncated; a text parsed as a
// decimal integer; anything else (or an unparseable text) is 0.
std::int64_t readInt(const Json* value);
std::int64_t readInt(const Json& value);
std::int64_t readIntAt(const Json& obj, KeyList keys);

// Status normaliser: "1", "active", "enabled", "true" -> "1";
// "0", "disabled", "inactive", "false" -> "0"; "2", "expired", "expire",
// "overdue" -> "expired" (compared trimmed and lower-cased); a blank value
// -> "1"; any other value is returned as it came.
std::string normalizeStatus(std::string_view raw);
// Same over a JSON value's text value (absent or null -> "1").
std::string normalizeStatus(const Json* value);

// Locale tag normaliser: trim, "_" -> "-", lower-case; then zh-cn/zh-hans/zh
// -> "zh-CN", zh-tw/zh-hk/zh-mo/zh-hant -> "zh-TW", en/en-us/en-gb -> "en",
// ru/ru-ru -> "ru"; anything else gives the empty tag.
std::string normalizeLocaleTag(std::string_view raw);

// Message collector: for every candidate that is an object, each member whose
// key normalises to a tag and whose value (text value, trimmed) is not empty
// sets that tag; later candidates overwrite earlier ones. The result is an
// object from tag to text, in the order tags were first set.
Json collectMessages(std::initializer_list<const Json*> candidates);
// Convenience: collects obj[k] for each object in `objects` and each key in
// `keys`, objects outermost (objects[0] keys..., objects[1] keys...).
Json collectMessagesFrom(std::initializer_list<const Json*> objects, KeyList keys);

// Date parser: absent or null -> none; a number is truncated to an integer; a
// text is trimmed (empty -> none) and taken as a number when it is a decimal
// integer, otherwise read as ISO 8601 after its first blank is replaced by
// "T" (none when unreadable). Integers up to 1e12 are Unix seconds, larger
// ones Unix milliseconds. Other JSON types give none.
std::optional<TimePoint> parseDateTime(const Json* value);
std::optional<TimePoint> parseDateTime(const Json& value);
std::optional<TimePoint> parseDateTimeAt(const Json& obj, KeyList keys);

// First date-time search: in an object the members heartbeat_at,
// last_heartbeat_at, heartbeat_time, timestamp, server_time, now, time,
// current_time are tried in order; then each member value is searched depth
// first in member order; in an array each element in order.
std::optional<TimePoint> findFirstDateTime(const Json& value);

}  // namespace miraxo
