#pragma once
// Pins the process time zone for a test so that local-time results are fixed.

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace miraxo::test {

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) _old = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (_old) {
      ::setenv("TZ", _old->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> _old;
};

// POSIX zone strings need no tz database: UTC+8 without DST, and US Eastern
// with its DST rules.
inline constexpr const char* kUtcPlus8 = "CST-8";
inline constexpr const char* kUsEastern = "EST5EDT,M3.2.0,M11.1.0";

}  // namespace miraxo::test
