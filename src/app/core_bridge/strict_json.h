#pragma once
// Strict readers for the core library's status records: strict about types,
// lenient about absence. A missing or null key takes its default; a key of the
// wrong JSON type fails the whole reading with CoreFormatError; a flag is true
// only for the JSON value true.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/core_bridge/core_errors.h"

namespace miraxo::core {

using Json = nlohmann::ordered_json;

// Decodes `text` and requires an object (parse errors propagate as they are;
// text nesting deeper than the shared bound fails with CoreFormatError).
Json parseJsonObject(const std::string& text);
// Requires `value` to be an object.
const Json& requireObject(const Json& value, std::string_view what = "core answer");

std::string strictText(const Json& obj, std::string_view key, std::string_view fallback = {});
std::optional<std::string> strictOptionalText(const Json& obj, std::string_view key);
// Only checks the type: a present, non-null value must be a string.
void checkText(const Json& obj, std::string_view key);
bool strictFlag(const Json& obj, std::string_view key);
// A JSON number; a fractional one is truncated toward zero and clamped to
// the integer range (infinities too); NaN fails like a wrong type.
std::int64_t strictInt(const Json& obj, std::string_view key, std::int64_t fallback = 0);

}  // namespace miraxo::core
