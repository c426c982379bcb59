/*
 * Formats a time point in local time, splitting it with toLocalFields and printing the fields
 * zero-padded at fixed widths; the three functions differ only in separators and seconds.
 */
#include "common/date_format.h"

#include <cstdio>

#include "common/iso_time.h"

namespace miraxo {

std::string formatDateTime(std::chrono::system_clock::time_point tp) {
  const auto f = toLocalFields(tp);
  char buf[48];
  // The 48-byte buffer leaves room for years wider than four digits.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", f.year, f.month, f.day, f.hour, f.minute);
  return buf;
}

std::string formatSlashDateTime(std::chrono::system_clock::time_point tp) {
  const auto f = toLocalFields(tp);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d", f.year, f.month, f.day, f.hour, f.minute);
  return buf;
}

std::string formatDateTimeWithSeconds(std::chrono::system_clock::time_point tp) {
  const auto f = toLocalFields(tp);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", f.year, f.month, f.day, f.hour, f.minute,
                f.second);
  return buf;
}

}  // namespace miraxo
