/*
 * Turns the core library's log snapshot JSON into entries, gives each entry a timestamp, and
 * orders entries by it. It also keeps a small process-wide buffer of heartbeat entries. An entry's
 * timestamp comes from its own field, else from the first timestamp found in its raw text or its
 * message, else the snapshot's generated_at, and finally the current local time when that is blank
 * too. Sorting parses these texts into millisecond keys, so entries whose time cannot be read sort
 * first. The heartbeat buffer is a mutex-guarded deque that drops its oldest entries to stay
 * within kHeartbeatLogCapacity.
 */
#include "app/core_bridge/connection_log.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>
#include <regex>

#include "common/iso_time.h"
#include "common/text.h"

namespace miraxo::core {

namespace {

// yyyy-mm-dd, a blank or T, hh:mm:ss, optional fraction of 1-9 digits,
// optional Z or +hh[:]mm.
#define MIRAXO_LOG_TS R"((\d{4}-\d{2}-\d{2}[ T]\d{2}:\d{2}:\d{2}(?:\.\d{1,9})?(?:Z|[+-]\d{2}:?\d{2})?))"

// Function-local statics compile each pattern once, on first use, with thread-safe initialisation.
const std::regex& bracketedAtStart() {
  static const std::regex re("^\\[" MIRAXO_LOG_TS "\\]");
  return re;
}
const std::regex& bareAtStart() {
  // The trailing word boundary requires the timestamp not to run straight into another letter,
  // digit or underscore.
  static const std::regex re("^" MIRAXO_LOG_TS "\\b");
  return re;
}
const std::regex& afterTimeKey() {
  static const std::regex re("\\btime=[\"']?" MIRAXO_LOG_TS);
  return re;
}

#undef MIRAXO_LOG_TS

struct HeartbeatBuffer {
  std::mutex mutex;
  std::deque<ConnectionLogEntry> entries;
};

HeartbeatBuffer& heartbeatBuffer() {
  // One buffer for the whole process, built on first use and shared by the append, copy and clear
  // functions.
  static HeartbeatBuffer buffer;
  return buffer;
}

}  // namespace

ConnectionLogEntry ConnectionLogEntry::fromJson(const Json& json, std::string_view generatedAt,
                                                TimePoint now) {
  requireObject(json, "log entry");
  ConnectionLogEntry e;
  e.raw = strictText(json, "raw");
  e.message = strictText(json, "message");
  if (auto ts = strictOptionalText(json, "timestamp")) {
    // A present timestamp is only trimmed, not checked against the patterns; a blank one becomes
    // the current time.
    e.timestamp = normalizeLogTimestamp(*ts, now);
  } else {
    auto found = extractTimestampFromLogText(e.raw);
    if (!found) found = extractTimestampFromLogText(e.message);
    e.timestamp = normalizeLogTimestamp(found ? *found : std::string(generatedAt), now);
  }
  // The level defaults to "INFO" when absent and is upper-cased, so "warn" becomes "WARN".
  e.level = toUpperAscii(strictText(json, "level", "INFO"));
  return e;
}

ConnectionLogSnapshot ConnectionLogSnapshot::fromJson(const Json& json, TimePoint now) {
  requireObject(json, "log snapshot");
  ConnectionLogSnapshot s;
  // generated_at is read before the entries because each entry may fall back to it.
  const std::string generatedAt = strictText(json, "generated_at");
  s.path = strictText(json, "path");
  s.mode = strictText(json, "mode", "development");
  auto entries = json.find("entries");
  // A missing or null "entries" leaves the list empty; any other type that is not an array is a
  // format error.
  if (entries != json.end() && !entries->is_null()) {
    if (!entries->is_array()) {
      throw CoreFormatError(std::string("key \"entries\" must be an array, not ") + entries->type_name());
    }
    s.entries.reserve(entries->size());
    for (const Json& element : *entries)
      s.entries.push_back(ConnectionLogEntry::fromJson(element, generatedAt, now));
  }
  s.error = strictOptionalText(json, "error");
  return s;
}

std::optional<std::string> extractTimestampFromLogText(std::string_view text) {
  const std::string trimmed = trim(text);
  if (trimmed.empty()) return std::nullopt;
  std::smatch match;
  // The patterns are tried in this order and the first match wins. The first two are anchored at
  // the start, while the third may match later in the text. Group 1 holds the timestamp without
  // the brackets or the time= prefix.
  for (const std::regex* re : {&bracketedAtStart(), &bareAtStart(), &afterTimeKey()}) {
    if (std::regex_search(trimmed, match, *re)) return match[1].str();
  }
  return std::nullopt;
}

std::string normalizeLogTimestamp(std::string_view timestamp, TimePoint now) {
  std::string trimmed = trim(timestamp);
  return trimmed.empty() ? formatIsoLocal(now) : trimmed;
}

std::int64_t logTimestampKey(std::string_view timestamp) {
  std::string text = trim(timestamp);
  if (text.empty()) return 0;
  // Only the first space becomes 'T', so "date time" text reads as ISO 8601.
  if (auto space = text.find(' '); space != std::string::npos) text[space] = 'T';
  const auto parsed = parseIsoLocal(text);
  if (!parsed) return 0;
  return std::chrono::floor<std::chrono::milliseconds>(parsed->time_since_epoch()).count();
}

void sortLogEntries(std::vector<ConnectionLogEntry>& entries) {
  std::vector<std::pair<std::int64_t, std::size_t>> keys;
  keys.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i)
    keys.emplace_back(logTimestampKey(entries[i].timestamp), i);
  // Comparing keys alone in a stable sort keeps entries with equal keys, including all unreadable
  // ones at 0, in their original order.
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ConnectionLogEntry> sorted;
  sorted.reserve(entries.size());
  // Each entry is moved out once by its index, so no entry is copied; the moved-from vector is
  // then replaced.
  for (const auto& [key, index] : keys) sorted.push_back(std::move(entries[index]));
  entries = std::move(sorted);
}

std::optional<std::string> mergeSnapshotError(const std::optional<std::string>& first,
                                              const std::optional<std::string>& second) {
  const std::string a = first ? trim(*first) : std::string();
  const std::string b = second ? trim(*second) : std::string();
  // E.g. " a " and "b" give "a | b", while "a" and " a" give "a".
  if (!a.empty()) return (!b.empty() && b != a) ? a + " | " + b : a;
  if (!b.empty()) return b;
  return std::nullopt;
}

void appendHeartbeatLog(ConnectionLogEntry entry) {
  auto& buffer = heartbeatBuffer();
  std::lock_guard lock(buffer.mutex);
  while (buffer.entries.size() >= kHeartbeatLogCapacity) buffer.entries.pop_front();
  buffer.entries.push_back(std::move(entry));
}

std::vector<ConnectionLogEntry> heartbeatLogCopy() {
  auto& buffer = heartbeatBuffer();
  std::lock_guard lock(buffer.mutex);
  // The copy is made under the lock, so callers get a consistent snapshot without holding the
  // mutex afterwards.
  return {buffer.entries.begin(), buffer.entries.end()};
}

void clearHeartbeatLog() {
  auto& buffer = heartbeatBuffer();
  std::lock_guard lock(buffer.mutex);
  buffer.entries.clear();
}

}  // namespace miraxo::core
