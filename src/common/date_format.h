#pragma once
// Date formats shown in the UI; all in local time, zero-padded, four-digit year.

#include <chrono>
#include <string>

namespace miraxo {

// "2025-03-01 14:05"
std::string formatDateTime(std::chrono::system_clock::time_point tp);
// "2025/03/01 14:05"
std::string formatSlashDateTime(std::chrono::system_clock::time_point tp);
// "2025-03-01 14:05:09"
std::string formatDateTimeWithSeconds(std::chrono::system_clock::time_point tp);

}  // namespace miraxo
