/*
 * Decides which category and which level each connection log entry belongs to, and builds what the
 * logs sheet shows. buildLogSheetView takes the newest entries up to the limit and categorizes
 * each one once. It counts the categories into chips and keeps the selected category only if it
 * has entries. It then repeats the same steps for levels over that category's entries and filters
 * the final list. Matching is by substring on ASCII-lowercased text, so the order of the rules
 * decides overlaps.
 */
#include "app/ui/backends/logs/log_filter.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace miraxo::ui {
namespace {

// Only A–Z change. Non-ASCII UTF-8 bytes pass through untouched, so the non-ASCII fragments still
// match as written.
std::string lowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

struct CategoryRule {
  LogCategory category;
  std::vector<std::string_view> fragments;
};

// Tried from the top; "connect." also occurs inside "disconnect.", so the
// disconnect rule comes first.
const std::array<CategoryRule, 8>& categoryRules() {
  // Order matters beyond disconnect too: "url_test probe" is urlTest, not probe, and
  // "tun.connect.x" is tun. Fragments must be lower-case, because the text they are matched
  // against is.
  static const std::array<CategoryRule, 8> rules = {{
      {LogCategory::auth, {"auth.", "登录", "注册"}},
      {LogCategory::heartbeat, {"heartbeat.", "心跳"}},
      {LogCategory::tun, {"tun.", "tun ", "tun模", "虚拟网卡"}},
      {LogCategory::urlTest,
       {"url_test", "url-test", "connection.health", "探测历史", "当前没有选出可用节点", "最近结果已过期",
        "健康检查失败"}},
      {LogCategory::probe, {"manual_probe", "probe", "出口 ip", "出口检测", "代理出口"}},
      {LogCategory::api, {"api.", "接口", "服务器响应", "请求服务器"}},
      {LogCategory::disconnect, {"disconnect.", "断开"}},
      {LogCategory::connect,
       {"connect.", "连接", "系统代理", "本地代理端口", "运行配置", "vpn 核心", "节点配置"}},
  }};
  return rules;
}

}  // namespace

LogCategory categorizeLogEntry(const core::ConnectionLogEntry& entry) {
  // Message and raw are joined with a space. A message ending in "tun" therefore matches "tun " at
  // the join.
  const std::string text = lowerAscii(entry.message + " " + entry.raw);
  for (const CategoryRule& rule : categoryRules()) {
    for (std::string_view fragment : rule.fragments) {
      if (text.find(fragment) != std::string::npos) return rule.category;
    }
  }
  return LogCategory::other;
}

LogLevelFilter categorizeLogLevel(std::string_view level) {
  // Upper-casing makes "warn" count as WARN. "Warning" becomes "WARNING", which is not an exact
  // match, so it is info.
  const std::string upper = [&] {
    std::string out(level);
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
  }();
  return cardTone(upper);
}

// Exact comparison: "Error" or "error" gives info here.
LogLevelFilter cardTone(std::string_view level) {
  if (level == "ERROR") return LogLevelFilter::error;
  if (level == "WARN") return LogLevelFilter::warn;
  if (level == "SUCCESS") return LogLevelFilter::success;
  return LogLevelFilter::info;
}

LogSheetView buildLogSheetView(const std::vector<core::ConnectionLogEntry>& oldestFirst, int limit,
                               LogCategory selectedCategory, LogLevelFilter selectedLevel) {
  LogSheetView view;
  // A negative limit counts as 0. With 1000 entries and a limit of 300, n is 300.
  const std::size_t n = std::min(oldestFirst.size(), static_cast<std::size_t>(std::max(limit, 0)));
  // Reverse iterators take the last n entries, newest first.
  std::vector<core::ConnectionLogEntry> recent(oldestFirst.rbegin(),
                                               oldestFirst.rbegin() + static_cast<long>(n));
  view.total = static_cast<int>(recent.size());
  // No entries: total is 0 and no chips at all.
  if (recent.empty()) return view;

  // Categories are kept per entry so the filter below does not match the fragments again.
  std::array<int, kLogCategoryCount> categoryCounts{};
  std::vector<LogCategory> categories;
  categories.reserve(recent.size());
  for (const auto& entry : recent) {
    categories.push_back(categorizeLogEntry(entry));
    ++categoryCounts[static_cast<std::size_t>(categories.back())];
  }
  view.categories.push_back({static_cast<int>(LogCategory::all), view.total});
  // Starts at 1 to skip `all`. The category in use stays `all` unless the selected one has at
  // least one entry. For example, selecting tun with no tun entries falls back to `all`.
  for (int c = 1; c < kLogCategoryCount; ++c) {
    if (categoryCounts[static_cast<std::size_t>(c)] > 0) {
      view.categories.push_back({c, categoryCounts[static_cast<std::size_t>(c)]});
      if (c == static_cast<int>(selectedCategory)) view.category = selectedCategory;
    }
  }

  std::vector<core::ConnectionLogEntry> inCategory;
  for (std::size_t i = 0; i < recent.size(); ++i) {
    if (view.category == LogCategory::all || categories[i] == view.category) inCategory.push_back(recent[i]);
  }
  if (inCategory.empty()) return view;

  // Levels are counted over the category's entries only, so the level chips' counts change with
  // the category.
  std::array<int, kLogLevelCount> levelCounts{};
  for (const auto& entry : inCategory)
    ++levelCounts[static_cast<std::size_t>(categorizeLogLevel(entry.level))];
  view.levels.push_back({static_cast<int>(LogLevelFilter::all), static_cast<int>(inCategory.size())});
  for (int l = 1; l < kLogLevelCount; ++l) {
    if (levelCounts[static_cast<std::size_t>(l)] > 0) {
      view.levels.push_back({l, levelCounts[static_cast<std::size_t>(l)]});
      if (l == static_cast<int>(selectedLevel)) view.level = selectedLevel;
    }
  }
  // inCategory is a local copy, so its entries are moved into the view.
  for (auto& entry : inCategory) {
    if (view.level == LogLevelFilter::all || categorizeLogLevel(entry.level) == view.level)
      view.entries.push_back(std::move(entry));
  }
  return view;
}

}  // namespace miraxo::ui
