#pragma once
// Texts handed across the C boundary.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace miraxo::corelib {

/// A malloc'ed NUL-terminated copy; released by FreeCString.
char* toCString(std::string_view text);

/// Compact JSON; invalid UTF-8 is replaced rather than thrown on.
std::string dumpJson(const nlohmann::ordered_json& value);

/// The current local time as ISO 8601 with milliseconds and zone offset.
std::string isoNow();

}  // namespace miraxo::corelib
