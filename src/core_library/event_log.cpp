#include "event_log.h"

#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>

#include "c_text.h"
#include "paths.h"

namespace miraxo::corelib {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

constexpr std::size_t kMaxEvents = 200;
constexpr std::size_t kMaxCoreLines = 240;

std::mutex& eventMutex() {
  static std::mutex mutex;
  return mutex;
}

std::deque<LogEvent>& events() {
  static std::deque<LogEvent> ring;
  return ring;
}

// The last `count` lines of a file, read from its end in 8 KiB chunks.
std::vector<std::string> tailLines(const fs::path& path, std::size_t count, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path.string();
    return {};
  }
  in.seekg(0, std::ios::end);
  std::streamoff position = in.tellg();
  std::string data;
  std::size_t newlines = 0;
  while (position > 0 && newlines <= count) {
    const std::streamoff chunk = std::min<std::streamoff>(8192, position);
    position -= chunk;
    std::string block(static_cast<std::size_t>(chunk), '\0');
    in.seekg(position);
    in.read(block.data(), chunk);
    for (char c : block) newlines += c == '\n';
    data.insert(0, block);
  }
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < data.size()) {
    auto end = data.find('\n', start);
    if (end == std::string::npos) end = data.size();
    std::string line = data.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") != std::string::npos) lines.push_back(std::move(line));
    start = end + 1;
  }
  if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
  return lines;
}

std::string levelOf(const std::string& line) {
  static const std::regex level(R"((?:level=|\[|\b)(debug|info|warn|warning|error|fatal|panic)\b)",
                                std::regex::icase);
  std::smatch match;
  if (!std::regex_search(line, match, level)) return "INFO";
  std::string name = match[1].str();
  for (auto& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (name == "WARNING") return "WARN";
  if (name == "FATAL" || name == "PANIC") return "ERROR";
  if (name == "DEBUG") return "INFO";
  return name;
}

// The readable part of a key=value line (msg="..."), else the line itself.
std::string messageOf(const std::string& line) {
  static const std::regex msg(R"re(\bmsg="((?:[^"\\]|\\.)*)")re");
  std::smatch match;
  if (std::regex_search(line, match, msg)) return match[1].str();
  return line;
}

}  // namespace

void logEvent(const std::string& level, const std::string& message) {
  std::lock_guard lock(eventMutex());
  auto& ring = events();
  if (ring.size() >= kMaxEvents) ring.pop_front();
  ring.push_back(LogEvent{isoNow(), level, message});
}

std::vector<LogEvent> recentEvents() {
  std::lock_guard lock(eventMutex());
  return {events().begin(), events().end()};
}

void clearEvents() {
  std::lock_guard lock(eventMutex());
  events().clear();
}

std::string connectionLogSnapshot(bool devMode) {
  json snapshot;
  snapshot["generated_at"] = isoNow();
  snapshot["path"] = coreLogPath().string();
  snapshot["mode"] = devMode ? "development" : "client";
  json entries = json::array();
  std::string error;
  std::error_code ec;
  if (fs::exists(coreLogPath(), ec)) {
    for (const auto& line : tailLines(coreLogPath(), kMaxCoreLines, error)) {
      json entry;
      entry["level"] = levelOf(line);
      entry["message"] = messageOf(line);
      entry["raw"] = line;
      entries.push_back(std::move(entry));
    }
  }
  for (const auto& event : recentEvents()) {
    json entry;
    entry["timestamp"] = event.timestamp;
    entry["level"] = event.level;
    entry["message"] = event.message;
    entry["raw"] = "[" + event.timestamp + "] " + event.level + " " + event.message;
    entries.push_back(std::move(entry));
  }
  snapshot["entries"] = std::move(entries);
  snapshot["error"] = error.empty() ? json(nullptr) : json(error);
  return dumpJson(snapshot);
}

std::string clearConnectionLogs() {
  std::error_code ec;
  if (fs::exists(coreLogPath(), ec)) {
    // Truncate in place: a running core keeps appending to the same file.
    std::ofstream out(coreLogPath(), std::ios::trunc);
    if (!out) return "cannot clear " + coreLogPath().string();
  }
  clearEvents();
  return {};
}

}  // namespace miraxo::corelib
