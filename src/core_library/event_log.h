#pragma once
// The library's own connection events (core started, guardian restarts, ...),
// kept in a bounded in-memory ring and shown with the core's log.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace miraxo::corelib {

struct LogEvent {
  std::string timestamp;
  std::string level;  ///< INFO, WARN, ERROR, SUCCESS
  std::string message;
};

void logEvent(const std::string& level, const std::string& message);
std::vector<LogEvent> recentEvents();
void clearEvents();

/// The last `count` non-blank lines of a text file, read from at most its
/// last MiB and each cut at 4 KiB. Sets `error` when the file cannot be read.
std::vector<std::string> tailLines(const std::filesystem::path& path, std::size_t count, std::string& error);

/// The snapshot JSON: generated_at, path, mode, entries, error.
std::string connectionLogSnapshot(bool devMode);
/// Empties the core log and the event ring; returns an error text or "".
std::string clearConnectionLogs();

}  // namespace miraxo::corelib
