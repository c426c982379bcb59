#include "event_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// The fingerprint a ClearMark keeps of the file open at `fd`, `size` long.
std::uint64_t headFingerprint(int fd, std::uint64_t size) {
  char head[256];
  const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof head));
  std::size_t got = 0;
  while (got < wanted) {
    const ssize_t n = ::pread(fd, head + got, wanted - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  // FNV-1a: stable from one run to the next, unlike std::hash.
  std::uint64_t hash = 14695981039346656037ull;
  for (std::size_t i = 0; i < got; ++i)
    hash = (hash ^ static_cast<unsigned char>(head[i])) * 1099511628211ull;
  return hash;
}

}  // namespace

std::vector<std::string> tailLines(const fs::path& path, std::size_t count, std::string& error,
                                   const ClearMark& cleared) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) error = "cannot read " + path.string() + ": " + std::strerror(errno);
    return {};
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error = "cannot read " + path.string() + ": not a plain file";
    return {};
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  // What was there when the user cleared it is skipped, unless the file was
  // since replaced or emptied (then all of it is new).
  const bool sameFile = cleared.device == static_cast<std::uint64_t>(st.st_dev) &&
                        cleared.inode == static_cast<std::uint64_t>(st.st_ino) && cleared.size <= size &&
                        cleared.head == headFingerprint(fd, cleared.size);
  const std::size_t clearedUpTo = sameFile ? static_cast<std::size_t>(cleared.size) : 0;
  std::size_t start = size > kMaxTailBytes ? size - kMaxTailBytes : 0;
  const bool cutByBound = start > clearedUpTo;
  start = std::max(start, clearedUpTo);
  std::string data(size - start, '\0');
  std::size_t got = 0;
  while (got < data.size()) {
    const ssize_t n = ::pread(fd, data.data() + got, data.size() - got, static_cast<off_t>(start + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  data.resize(got);
  std::size_t from = 0;
  if (cutByBound) {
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

namespace {

// The helper's TUN core log is root's and read-only for the user: clearing
// it remembers how far it had grown, and the snapshot shows what came after.
fs::path tunClearMarkPath() {
  return logDir() / "zurazozuror-tun.cleared";
}

ClearMark readTunClearMark() {
  ClearMark mark;
  std::ifstream in(tunClearMarkPath());
  if (!(in >> mark.device >> mark.inode >> mark.size >> mark.head)) return {};
  return mark;
}

// Written beside the user's own core log, replaced whole and never through
// a link; returns an error text or "".
std::string markTunLogCleared() {
  const fs::path log = tunCoreLogPath();
  const fs::path markPath = tunClearMarkPath();
  struct stat st {};
  const int logFd = ::open(log.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (logFd < 0 || ::fstat(logFd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (logFd >= 0) ::close(logFd);
    // Nothing there the user could see; a mark for an earlier file has no use.
    std::error_code ec;
    fs::remove(markPath, ec);
    return {};
  }
  const std::uint64_t head = headFingerprint(logFd, static_cast<std::uint64_t>(st.st_size));
  ::close(logFd);
  std::error_code ec;
  fs::create_directories(markPath.parent_path(), ec);
  const fs::path temp = markPath.string() + ".tmp";
  ::unlink(temp.c_str());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return "cannot clear " + log.string() + ": " + std::strerror(errno);
  const std::string text = std::to_string(static_cast<std::uint64_t>(st.st_dev)) + " " +
                           std::to_string(static_cast<std::uint64_t>(st.st_ino)) + " " +
                           std::to_string(static_cast<std::uint64_t>(st.st_size)) + " " +
                           std::to_string(head) + "\n";
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), markPath.c_str()) == 0;
  if (!ok) {
    const std::string reason = std::strerror(errno);
    ::unlink(temp.c_str());
    return "cannot clear " + log.string() + ": " + reason;
  }
  return {};
}

}  // namespace

std::string connectionLogSnapshot(bool devMode, bool tunMode) {
  const fs::path log = tunMode ? tunCoreLogPath() : coreLogPath();
  const ClearMark cleared = tunMode ? readTunClearMark() : ClearMark{};
  json snapshot;
  snapshot["generated_at"] = isoNow();
  snapshot["path"] = log.string();
  snapshot["mode"] = devMode ? "development" : "client";
  json entries = json::array();
  std::string error;
  for (const auto& line : tailLines(log, kMaxCoreLines, error, cleared)) {
    json entry;
    entry["level"] = levelOf(line);
    entry["message"] = messageOf(line);
    entry["raw"] = line;
    entries.push_back(std::move(entry));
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

std::string clearConnectionLogs(bool tunMode) {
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
  if (tunMode) {
    if (std::string error = markTunLogCleared(); !error.empty()) return error;
  }
  clearEvents();
  return {};
}

}  // namespace miraxo::corelib
