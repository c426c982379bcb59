#include "logger.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "constants.h"

namespace miraxo::tun {
namespace {

std::mutex gMutex;
int gFd = -1;  // -1: discard
std::function<void(std::string_view)> gObserver;

std::string timestamp() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  tm local{};
  localtime_r(&tv.tv_sec, &local);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d.%06ld", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<long>(tv.tv_usec));
  return buf;
}

}  // namespace

void initLogging() {
  std::lock_guard lock(gMutex);
  if (gFd >= 0) {
    ::close(gFd);
    gFd = -1;
  }
  const char* path = std::getenv(kLogEnv);
  if (path != nullptr && *path != '\0') {
    gFd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  }
}

void setLogObserver(std::function<void(std::string_view)> observer) {
  std::lock_guard lock(gMutex);
  gObserver = std::move(observer);
}

void logf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string message(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(message.data(), message.size() + 1, fmt, args);
  va_end(args);

  std::lock_guard lock(gMutex);
  if (gObserver) gObserver(message);
  if (gFd < 0) return;
  std::string line = "[miraxovpn_tun] " + timestamp() + " " + message + "\n";
  [[maybe_unused]] auto w = ::write(gFd, line.data(), line.size());
}

std::string quoteText(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace miraxo::tun
