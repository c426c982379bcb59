// Line log on standard output (the supervisor sends it to the log file).
#pragma once

#include <string>

#include "config.hpp"

namespace miraxo::refcore {

class Logger {
public:
    explicit Logger(LogLevel level, int fd = 1) : level_(level), fd_(fd) {}
    bool enabled(LogLevel level) const { return level != LogLevel::Silent && level <= level_; }
    // Writes one line "<UTC time> <level> <message>" in a single write.
    void write(LogLevel level, const std::string& message) const;

private:
    LogLevel level_;
    int fd_;
};

std::string utcTimestamp();

}  // namespace miraxo::refcore
