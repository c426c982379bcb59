#pragma once
// ISO 8601 time stamps as the app stores them: local time, no zone designator.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace miraxo {

// 2025-03-01T14:05:09.120, or 2025-03-01T14:05:09.120457 when the
// microseconds within the millisecond are not zero.
std::string formatIsoLocal(std::chrono::system_clock::time_point tp);

// The same layout in UTC with a trailing "Z".
std::string formatIsoUtc(std::chrono::system_clock::time_point tp);

// Reads an ISO 8601 date or date-time: YYYY-MM-DD (or YYYYMMDD), optionally
// followed by "T" or one blank and hh[:mm[:ss[.fraction]]] (colons optional),
// optionally followed by "Z" or an offset +hh[:mm] / -hhmm. Without a zone the
// time is local. Surrounding blanks are ignored. Invalid fields give none.
std::optional<std::chrono::system_clock::time_point> parseIsoLocal(std::string_view text);

// Unix epoch number: values up to 1,000,000,000,000 are seconds, larger ones
// milliseconds. None when the instant is outside what the clock can hold
// (roughly the years 1678 to 2262).
std::optional<std::chrono::system_clock::time_point> fromEpochNumber(std::int64_t value);

// Broken-down local time of `tp` (for the date formats).
struct LocalFields {
  int year, month, day, hour, minute, second, microsecond;
};
LocalFields toLocalFields(std::chrono::system_clock::time_point tp);

// The local calendar day of `tp` as "YYYY-MM-DD".
std::string formatLocalDate(std::chrono::system_clock::time_point tp);

}  // namespace miraxo
