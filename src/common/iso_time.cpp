/*
 * Converts between clock time points and calendar text. splitTime breaks a point into whole
 * seconds and microseconds, the C conversions turn the seconds into local or UTC fields, and
 * formatFields prints them in ISO 8601 form. parseIsoLocal reads such text back through the Reader
 * cursor, checks the fields and converts them with timegm or mktime. On Windows the POSIX names
 * are supplied here, with a day-count fallback when the runtime refuses a time.
 */
#include "common/iso_time.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <limits>

#include "common/text.h"

namespace miraxo {
namespace {

using Clock = std::chrono::system_clock;

#ifdef _WIN32
// The Windows C runtime has the same conversions under other names, but only for times from 1970
// on. Earlier times are split here from the days since the epoch, in local time with the zone's
// standard offset.
void civilFromSeconds(std::time_t secs, std::tm* tm) {
  // Floor division: -1 gives day -1 at 23:59:59, not day 0 with a negative remainder.
  std::int64_t days = secs / 86400;
  std::int64_t rem = secs % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  // From here days count in 400-year eras of 146097 days whose years start on March 1, so a leap
  // day ends its year; months 1 and 2 then belong to the next calendar year.
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  *tm = std::tm{};
  tm->tm_year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0) - 1900);
  tm->tm_mon = static_cast<int>(month - 1);
  tm->tm_mday = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  tm->tm_hour = static_cast<int>(rem / 3600);
  tm->tm_min = static_cast<int>(rem % 3600 / 60);
  tm->tm_sec = static_cast<int>(rem % 60);
}
void localtime_r(const std::time_t* secs, std::tm* tm) {
  // When localtime_s fails, _timezone (seconds west of UTC) is subtracted and the result is split
  // as if it were UTC.
  if (localtime_s(tm, secs) == 0) return;
  _tzset();
  civilFromSeconds(*secs - _timezone, tm);
}
void gmtime_r(const std::time_t* secs, std::tm* tm) {
  if (gmtime_s(tm, secs) != 0) civilFromSeconds(*secs, tm);
}
std::time_t timegm(std::tm* tm) {
  return _mkgmtime(tm);
}
#endif

void splitTime(Clock::time_point tp, std::time_t& secs, int& micros) {
  // floor rounds toward the past and the correction keeps micros in 0..999999: -1 µs gives secs -1
  // and micros 999999.
  const auto us = std::chrono::floor<std::chrono::microseconds>(tp.time_since_epoch()).count();
  auto s = us / 1'000'000;
  auto rem = us % 1'000'000;
  if (rem < 0) {
    rem += 1'000'000;
    --s;
  }
  secs = static_cast<std::time_t>(s);
  micros = static_cast<int>(rem);
}

std::string formatFields(const std::tm& tm, int micros, const char* suffix) {
  char buf[64];
  // Example: 123000 µs prints .123 and 123456 µs prints .123456; zero still prints .000.
  const int millis = micros / 1000;
  const int rest = micros % 1000;
  if (rest != 0) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%03d%s", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis, rest, suffix);
  } else {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%s", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis, suffix);
  }
  return buf;
}

bool isLeap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1..12; parseIsoLocal checks the month before calling this.
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// A small cursor over the text being parsed.
struct Reader {
  std::string_view s;
  std::size_t i = 0;

  bool atEnd() const { return i >= s.size(); }
  bool peek(char c) const { return i < s.size() && s[i] == c; }
  bool take(char c) {
    if (!peek(c)) return false;
    ++i;
    return true;
  }
  bool isDigit() const { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }
  // Reads exactly count digits; on failure out is untouched but the cursor may have moved, so
  // callers give up.
  bool digits(int count, int& out) {
    int v = 0;
    for (int k = 0; k < count; ++k) {
      if (!isDigit()) return false;
      v = v * 10 + (s[i++] - '0');
    }
    out = v;
    return true;
  }
};

}  // namespace

LocalFields toLocalFields(Clock::time_point tp) {
  std::time_t secs = 0;
  int micros = 0;
  splitTime(tp, secs, micros);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros};
}

std::string formatLocalDate(Clock::time_point tp) {
  const LocalFields f = toLocalFields(tp);
  char text[32];
  // %d leaves the year unpadded, unlike the four-digit formats.
  std::snprintf(text, sizeof text, "%d-%02d-%02d", f.year, f.month, f.day);
  return text;
}

std::string formatIsoLocal(Clock::time_point tp) {
  std::time_t secs = 0;
  int micros = 0;
  splitTime(tp, secs, micros);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return formatFields(tm, micros, "");
}

std::string formatIsoUtc(Clock::time_point tp) {
  std::time_t secs = 0;
  int micros = 0;
  splitTime(tp, secs, micros);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return formatFields(tm, micros, "Z");
}

std::optional<Clock::time_point> fromEpochNumber(std::int64_t value) {
  using std::chrono::duration_cast;
  // The range parseIsoLocal accepts, in the unit of the input: an instant read here can be
  // written with formatIsoLocal and read back, and the conversion below cannot overflow.
  constexpr auto kMaxSeconds = duration_cast<std::chrono::seconds>(Clock::duration::max()).count() - 1;
  constexpr auto kMaxMillis = kMaxSeconds * 1000;
  // Values up to 10^12 are seconds and larger ones milliseconds: 1700000000 is read as seconds,
  // 1700000000000 as milliseconds; every negative value is taken as seconds.
  if (value <= 1'000'000'000'000LL) {
    if (value > kMaxSeconds || value < -kMaxSeconds) return std::nullopt;
    return Clock::time_point(duration_cast<Clock::duration>(std::chrono::seconds(value)));
  }
  if (value > kMaxMillis) return std::nullopt;
  return Clock::time_point(duration_cast<Clock::duration>(std::chrono::milliseconds(value)));
}

std::optional<Clock::time_point> parseIsoLocal(std::string_view text) {
  Reader r{trimView(text)};
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  long long micros = 0;

  if (!r.digits(4, year)) return std::nullopt;
  // Both 2025-03-01 and 20250301 are accepted, but not a mix of the two.
  const bool dashed = r.take('-');
  if (!r.digits(2, month)) return std::nullopt;
  if (dashed && !r.take('-')) return std::nullopt;
  if (!r.digits(2, day)) return std::nullopt;

  bool hasZone = false;
  int offsetMinutes = 0;
  if (!r.atEnd()) {
    // After the date only T, t or a space may start the time; the hour is required, the minutes
    // optional.
    if (!(r.take('T') || r.take('t') || r.take(' '))) return std::nullopt;
    if (!r.digits(2, hour)) return std::nullopt;
    const bool colon = r.take(':');
    if (r.isDigit()) {
      if (!r.digits(2, minute)) return std::nullopt;
      // Seconds follow the separator style of the minutes.
      bool hasSeconds = false;
      if (colon ? r.take(':') : r.isDigit()) {
        if (!r.digits(2, second)) return std::nullopt;
        hasSeconds = true;
      }
      if (hasSeconds) {
        if (r.take('.') || r.take(',')) {
          if (!r.isDigit()) return std::nullopt;
          // Fraction digits fill microseconds from the tenths place, so .5 gives 500000; from the
          // seventh digit on the scale is zero and digits add nothing.
          int scale = 100000;
          while (r.isDigit()) {
            micros += (r.s[r.i++] - '0') * scale;
            scale /= 10;
          }
        }
      }
    } else if (colon) {
      return std::nullopt;
    }
    // One space may stand between the time and the zone.
    r.take(' ');
    if (r.take('Z') || r.take('z')) {
      hasZone = true;
    } else if (r.peek('+') || r.peek('-')) {
      // The comma expression consumes the plus sign and yields 1.
      const int sign = r.take('-') ? -1 : (r.take('+'), 1);
      int oh = 0, om = 0;
      if (!r.digits(2, oh)) return std::nullopt;
      const bool offColon = r.take(':');
      if (r.isDigit()) {
        if (!r.digits(2, om)) return std::nullopt;
      } else if (offColon) {
        return std::nullopt;
      }
      if (oh > 23 || om > 59) return std::nullopt;
      hasZone = true;
      offsetMinutes = sign * (oh * 60 + om);
    }
    if (!r.atEnd()) return std::nullopt;
  }

  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return std::nullopt;
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;

  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // -1 lets mktime decide whether daylight saving applies to a time without a zone.
  tm.tm_isdst = -1;
  std::time_t secs = 0;
  if (hasZone) {
    // The offset is subtracted to reach UTC: 12:00+02:00 becomes 10:00 UTC.
    secs = timegm(&tm) - static_cast<std::time_t>(offsetMinutes) * 60;
  } else {
    secs = std::mktime(&tm);
  }
  // The clock holds roughly the years 1678 to 2262; outside that the sum
  // below would overflow.
  constexpr auto kMaxSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max()).count() - 1;
  if (secs > kMaxSeconds || secs < -kMaxSeconds) return std::nullopt;
#ifdef _WIN32
  // The Windows C runtime answers -1 for every time outside 1970 to 3000.
  if (secs == static_cast<std::time_t>(-1)) return std::nullopt;
#endif
  // Example: 1970-01-01T00:00:01.5Z gives one second plus 500000 µs past the epoch.
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(secs) +
                                                                       std::chrono::microseconds(micros)));
}

}  // namespace miraxo
