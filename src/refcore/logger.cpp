/*
 * Formats UTC timestamps and writes leveled log messages to a file descriptor, one message per
 * line.
 */
#include "logger.h"

#include <unistd.h>

#include <chrono>
#include <ctime>

namespace miraxo::refcore {

std::string utcTimestamp() {
  auto now = std::chrono::system_clock::now();
  auto secs = std::chrono::system_clock::to_time_t(now);
  // Milliseconds within the current second, 0 to 999, printed as three digits after the seconds.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return buf;
}

void Logger::write(LogLevel level, const std::string& message) const {
  if (!enabled(level)) return;
  std::string line = utcTimestamp() + " " + logLevelName(level) + " ";
  // Carriage returns and newlines become spaces, so a message can never split into several log
  // lines.
  for (char c : message) line += (c == '\n' || c == '\r') ? ' ' : c;
  line += '\n';
  size_t off = 0;
  // Loops over short writes; an error or a zero-byte write drops the rest of the line.
  while (off < line.size()) {
    ssize_t n = ::write(_fd, line.data() + off, line.size() - off);
    if (n <= 0) return;  // a lost log line must never stop the proxy
    off += static_cast<size_t>(n);
  }
}

}  // namespace miraxo::refcore
