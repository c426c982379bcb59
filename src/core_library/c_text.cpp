/*
 * Produces the text forms the library returns: NUL-terminated heap copies, JSON dumps that do not
 * throw on bad UTF-8, and a local ISO 8601 timestamp.
 */
#include "c_text.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

namespace miraxo::corelib {

char* toCString(std::string_view text) {
  // One extra byte holds the NUL, so an empty view still yields a valid one-byte string.
  auto* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (!out) throw std::bad_alloc();
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

std::string dumpJson(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string isoNow() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char base[32];
  std::strftime(base, sizeof base, "%Y-%m-%dT%H:%M:%S", &local);
  char zone[8];
  std::strftime(zone, sizeof zone, "%z", &local);  // +0800
  char out[48];
  // strftime's %z gives an offset such as +0800 with no colon; the %.3s and %.2s pieces split it
  // into +08 and 00, and a millisecond value of 7 prints as .007.
  std::snprintf(out, sizeof out, "%s.%03d%.3s:%.2s", base, static_cast<int>(millis), zone, zone + 3);
  return out;
}

}  // namespace miraxo::corelib
