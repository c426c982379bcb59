// Line log on standard output (the supervisor sends it to the log file).
#pragma once

#include <string>

#include "config.h"

namespace miraxo::refcore {

class Logger {
 public:
  explicit Logger(LogLevel level, int fd = 1) : _level(level), _fd(fd) {}
  bool enabled(LogLevel level) const { return level != LogLevel::Silent && level <= _level; }
  // Writes one line "<UTC time> <level> <message>" in a single write.
  void write(LogLevel level, const std::string& message) const;

 private:
  LogLevel _level;
  int _fd;
};

std::string utcTimestamp();

}  // namespace miraxo::refcore
