/*
 * Formats log lines and sends each one to an optional in-process observer and to an optional file,
 * both held in globals behind one mutex. initLogging (re)opens the file from the environment. With
 * no file descriptor, each line is dropped after the observer has seen it.
 */
#include "logger.h"

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <sys/time.h>
#include <unistd.h>
#endif

#include <chrono>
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

#ifdef _WIN32
// The CRT's names for the POSIX calls used here.
int openLogFile(const char* path) {
  return ::_open(path, _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}
void closeFd(int fd) {
  ::_close(fd);
}
void writeFd(int fd, const std::string& data) {
  ::_write(fd, data.data(), static_cast<unsigned>(data.size()));
}
#else
int openLogFile(const char* path) {
  // Appends to a file created with owner-only permission 0600, refuses to follow a symlink at the
  // path, and keeps the descriptor out of child processes.
  return ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}
void closeFd(int fd) {
  ::close(fd);
}
void writeFd(int fd, const std::string& data) {
  [[maybe_unused]] auto w = ::write(fd, data.data(), data.size());
}
#endif

// Local time in the form YYYY/MM/DD hh:mm:ss.uuuuuu, where the microseconds are the part of the
// epoch count below one second.
std::string timestamp() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = static_cast<std::time_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
  const long micros =
      static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(now).count() % 1000000);
  tm local{};
#ifdef _WIN32
  localtime_s(&local, &secs);
#else
  localtime_r(&secs, &local);
#endif
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d.%06ld", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, micros);
  return buf;
}

}  // namespace

void initLogging() {
  std::lock_guard lock(gMutex);
  // A repeat call closes the previous file first, so calling again re-reads the environment.
  if (gFd >= 0) {
    closeFd(gFd);
    gFd = -1;
  }
  const char* path = std::getenv(kLogEnv);
  if (path != nullptr && *path != '\0') {
    gFd = openLogFile(path);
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
  // The first vsnprintf pass only measures. It reads a copy of the arguments because a va_list
  // cannot be reused once read.
  const int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string message(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  // The size passed is one more than the text, so the terminator lands in the string's own
  // terminating slot. A negative n from a format error leaves an empty message.
  if (n > 0) std::vsnprintf(message.data(), message.size() + 1, fmt, args);
  va_end(args);

  std::lock_guard lock(gMutex);
  // The observer runs under the logger lock, so it must not call logf itself, because the mutex is
  // not recursive.
  if (gObserver) gObserver(message);
  if (gFd < 0) return;
  std::string line = "[miraxovpn_tun] " + timestamp() + " " + message + "\n";
  writeFd(gFd, line);
}

std::string quoteText(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    // For example, a"b\c becomes "a\"b\\c".
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace miraxo::tun
