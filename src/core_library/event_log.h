#pragma once
// The library's own connection events (core started, guardian restarts, ...),
// kept in a bounded in-memory ring and shown with the core's log.

#include <cstdint>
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

/// A file's identity and size at the moment its lines were cleared.
struct ClearMark {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::uint64_t head = 0;  ///< fingerprint of its first bytes (inode numbers are reused)
};

/// The last `count` non-blank lines of a text file, read from at most its
/// last MiB and each cut at 4 KiB; when `cleared` names this file, only what
/// was written after it. A missing file has no lines; one that cannot be
/// read (or is a link or no plain file) has none either and sets `error`
/// with the reason.
std::vector<std::string> tailLines(const std::filesystem::path& path, std::size_t count, std::string& error,
                                   const ClearMark& cleared = {});

/// The snapshot JSON: generated_at, path, mode, entries, error. The core's
/// lines come from its log in the user's data folder, or in TUN mode from
/// the helper's file (read only; the desktop user may read it through an ACL).
std::string connectionLogSnapshot(bool devMode, bool tunMode = false);
/// Empties the core log in the user's data folder and the event ring; in TUN
/// mode the helper's file, which the user may only read, is cleared from the
/// snapshot's view (its lines so far are no longer shown). Returns an error
/// text or "".
std::string clearConnectionLogs(bool tunMode);

}  // namespace miraxo::corelib
