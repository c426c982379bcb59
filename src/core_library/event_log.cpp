#include "event_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string_view>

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

constexpr std::size_t kMaxTailBytes = 1024 * 1024;
constexpr std::size_t kMaxLineBytes = 4096;

bool isWordChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '_';
}

bool startsWithNoCase(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != word[i]) return false;
  return true;
}

// The first level word that stands alone ("level=warn", "[ERROR]", " info "),
// else INFO.
std::string levelOf(std::string_view line) {
  static constexpr std::string_view kWords[] = {"debug", "info",  "warning", "warn",
                                                "error", "fatal", "panic"};
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (i > 0 && isWordChar(line[i - 1])) continue;
    for (const auto word : kWords) {
      if (!startsWithNoCase(line, i, word)) continue;
      const std::size_t end = i + word.size();
      if (end < line.size() && isWordChar(line[end])) continue;
      if (word == "warning" || word == "warn") return "WARN";
      if (word == "fatal" || word == "panic" || word == "error") return "ERROR";
      return "INFO";
    }
  }
  return "INFO";
}

// The readable part of a key=value line (msg="..." with its escapes as
// written), else the line itself. A straight scan: no backtracking, no
// recursion, whatever the line holds.
std::string messageOf(const std::string& line) {
  static constexpr std::string_view kKey = "msg=\"";
  for (std::size_t at = line.find(kKey); at != std::string::npos; at = line.find(kKey, at + 1)) {
    if (at > 0 && isWordChar(line[at - 1])) continue;
    const std::size_t begin = at + kKey.size();
    for (std::size_t i = begin; i < line.size(); ++i) {
      if (line[i] == '\\') {
        ++i;
      } else if (line[i] == '"') {
        return line.substr(begin, i - begin);
      }
    }
  }
  return line;
}

// At most kMaxLineBytes, cut where a UTF-8 character starts.
std::string cutLine(std::string line) {
  if (line.size() <= kMaxLineBytes) return line;
  std::size_t end = kMaxLineBytes;
  while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
  line.resize(end);
  return line;
}

}  // namespace

std::vector<std::string> tailLines(const fs::path& path, std::size_t count, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path.string();
    return {};
  }
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size <= 0) return {};
  const std::streamoff start = size > static_cast<std::streamoff>(kMaxTailBytes)
                                   ? size - static_cast<std::streamoff>(kMaxTailBytes)
                                   : 0;
  std::string data(static_cast<std::size_t>(size - start), '\0');
  in.seekg(start);
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  data.resize(static_cast<std::size_t>(in.gcount()));
  std::size_t from = 0;
  if (start > 0) {
    // The first line was cut by the bound; drop what is left of it.
    from = data.find('\n');
    from = from == std::string::npos ? data.size() : from + 1;
  }
  std::vector<std::string> lines;
  while (from < data.size()) {
    auto end = data.find('\n', from);
    if (end == std::string::npos) end = data.size();
    std::string line = data.substr(from, end - from);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") != std::string::npos) lines.push_back(cutLine(std::move(line)));
    from = end + 1;
  }
  if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
  return lines;
}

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
  // Truncate in place (a running core keeps appending to the same file), but
  // never through a link and only a plain file.
  const int fd = ::open(coreLogPath().c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    struct stat st {};
    const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) == 0;
    ::close(fd);
    if (!ok) return "cannot clear " + coreLogPath().string();
  } else if (errno != ENOENT) {
    return "cannot clear " + coreLogPath().string() + ": " + std::strerror(errno);
  }
  clearEvents();
  return {};
}

}  // namespace miraxo::corelib
