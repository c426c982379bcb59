#pragma once
// The logs sheet's view rules: which category and level an entry belongs to,
// and what the sheet shows for a snapshot, a limit and the chosen filters
// (the newest entries first, the chips with their counts, the filtered list).

#include <string_view>
#include <vector>

#include "app/core_bridge/connection_log.h"

namespace miraxo::ui {

// In display order; `all` first.
enum class LogCategory { all, connect, disconnect, auth, heartbeat, tun, urlTest, probe, api, other };
enum class LogLevelFilter { all, error, warn, success, info };

inline constexpr int kLogCategoryCount = 10;
inline constexpr int kLogLevelCount = 5;
inline constexpr int kDefaultLogLimit = 300;
inline constexpr int kLogLimits[] = {100, 300, 500};

// The first category whose fragment occurs in the lower-cased message and
// raw text; `other` when none does. Disconnect is tried before connect.
LogCategory categorizeLogEntry(const core::ConnectionLogEntry& entry);
// By the stored level, upper-cased: ERROR, WARN, SUCCESS, anything else info.
LogLevelFilter categorizeLogLevel(std::string_view level);
// The card's look by the stored level compared exactly (so "error" is info).
LogLevelFilter cardTone(std::string_view level);

struct LogChip {
  int value = 0;  // a LogCategory or LogLevelFilter
  int count = 0;
  bool operator==(const LogChip&) const = default;
};

struct LogSheetView {
  int total = 0;                            // entries within the limit
  LogCategory category = LogCategory::all;  // the one in use
  LogLevelFilter level = LogLevelFilter::all;
  std::vector<LogChip> categories;                // offered, `all` first; none without entries
  std::vector<LogChip> levels;                    // offered; none when the category leaves nothing
  std::vector<core::ConnectionLogEntry> entries;  // newest first, filtered
};

// `selected*` stay the caller's: a choice that is not offered falls back to
// `all` here and comes back once its entries do.
LogSheetView buildLogSheetView(const std::vector<core::ConnectionLogEntry>& oldestFirst, int limit,
                               LogCategory selectedCategory, LogLevelFilter selectedLevel);

}  // namespace miraxo::ui
