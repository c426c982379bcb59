#pragma once
// Connection log records shown by the logs sheet, the timestamp helpers that
// order them, and the process-wide heartbeat buffer.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core_bridge/strict_json.h"

namespace miraxo::core {

using TimePoint = std::chrono::system_clock::time_point;

struct ConnectionLogEntry {
  std::string timestamp;
  std::string level;
  std::string message;
  std::string raw;

  // One element of the core library's snapshot; `generatedAt` is the
  // snapshot's time, the last fallback for the entry's timestamp.
  static ConnectionLogEntry fromJson(const Json& json, std::string_view generatedAt,
                                     TimePoint now = std::chrono::system_clock::now());
  bool operator==(const ConnectionLogEntry&) const = default;
};

struct ConnectionLogSnapshot {
  std::string path;
  std::string mode;
  std::vector<ConnectionLogEntry> entries;
  std::optional<std::string> error;

  // The core library's snapshot JSON (strict reading).
  static ConnectionLogSnapshot fromJson(const Json& json, TimePoint now = std::chrono::system_clock::now());
  bool operator==(const ConnectionLogSnapshot&) const = default;
};

// The first timestamp in a log text: "[ts]" or "ts" at its very start, else
// after time= (optionally quoted). None for an empty text or no match.
std::optional<std::string> extractTimestampFromLogText(std::string_view text);

// Trimmed; the current local time (ISO 8601) when empty.
std::string normalizeLogTimestamp(std::string_view timestamp,
                                  TimePoint now = std::chrono::system_clock::now());

// Milliseconds since the epoch (floored) of an ISO 8601 timestamp, local
// time when it has no zone; 0 when empty or unreadable.
std::int64_t logTimestampKey(std::string_view timestamp);

// Sorts by logTimestampKey, ascending (entries without a usable time first,
// equal keys keep their order).
void sortLogEntries(std::vector<ConnectionLogEntry>& entries);

// The two errors (trimmed) as one: the first, or "first | second" when both
// are set and differ; the second when the first is empty; none when neither.
std::optional<std::string> mergeSnapshotError(const std::optional<std::string>& first,
                                              const std::optional<std::string>& second);

// The heartbeat loop's recent entries (UI thread). Holds the last
// kHeartbeatLogCapacity entries.
inline constexpr std::size_t kHeartbeatLogCapacity = 200;
void appendHeartbeatLog(ConnectionLogEntry entry);
std::vector<ConnectionLogEntry> heartbeatLogCopy();
void clearHeartbeatLog();

}  // namespace miraxo::core
