/*
 * Reads the tail of the runtime log and turns its lines into connection log entries for the logs
 * sheet. readTrailingTextLines walks backward from the file's end in fixed-size chunks until it
 * has passed one more line feed than the lines wanted, or reached the byte bound, then repairs the
 * UTF-8 and splits the text. readApiRuntimeLogSnapshot passes those lines first to
 * resolveApiRuntimeLogMode and then, one by one, to parseApiRuntimeLogEntry, which falls back to
 * plain INFO entries for lines it cannot read strictly. truncateRuntimeLog empties the file in
 * place through a descriptor that does not follow links.
 */
#include "app/core_bridge/runtime_log_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <system_error>

#include "app/logging/runtime_log_file.h"
#include "common/json_bounded.h"
#include "common/text.h"

namespace miraxo::core {

namespace fs = std::filesystem;

namespace {

// When the failing call left errno at 0, EIO is reported instead, so the thrown error never
// carries a success code.
[[noreturn]] void throwIo(const char* what, const fs::path& file) {
  throw fs::filesystem_error(what, file, std::error_code(errno ? errno : EIO, std::generic_category()));
}

// Example: message "", event "start", data {"a":1} gives `start [start] {"a":1}`; the data is
// dumped compact, with invalid UTF-8 replaced instead of throwing.
std::string buildDevelopmentRuntimeLogMessage(const std::string& message, const std::string& event,
                                              const Json& data) {
  std::string text = message.empty() ? event : message;
  text += " [" + event + "]";
  if (!data.empty()) text += " " + data.dump(-1, ' ', false, Json::error_handler_t::replace);
  return text;
}

// The timestamp comes from the text when one is found there; otherwise an empty string and `now`
// go to normalizeLogTimestamp. Both message and raw hold the whole line.
ConnectionLogEntry plainEntry(const std::string& line, TimePoint now) {
  const auto found = extractTimestampFromLogText(line);
  return {normalizeLogTimestamp(found ? *found : std::string(), now), "INFO", line, line};
}

}  // namespace

std::optional<fs::path> defaultRuntimeLogFile() {
  const fs::path dir = findRuntimeLogDirectory(fs::absolute(fs::current_path()));
  if (!isTrustedLogDirectory(dir)) return std::nullopt;
  return dir / fs::path(std::string(kRuntimeLogFileName));
}

// The lead byte fixes the sequence length; bytes 0x80–0xC1 and 0xF5–0xFF get length 0 and are
// always replaced.
std::string sanitizeUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    std::size_t len = 0;
    // Only the second byte is held to lo..hi: E0 needs A0 or more (no overlong forms), F0 needs 90
    // or more, and F4 stops at 8F (nothing past U+10FFFF).
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x80) {
      len = 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    // A sequence cut off by the end of the input fails here.
    bool ok = len > 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) {
      const unsigned char b = p[i + k];
      const unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
      ok = b >= min && b <= max;
    }
    if (ok) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

std::vector<std::string> readTrailingTextLines(const fs::path& file, std::size_t maxLines,
                                               std::uint64_t maxBytes) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throwIo("cannot open the runtime log", file);
  in.seekg(0, std::ios::end);
  const std::streamoff endPos = in.tellg();
  if (endPos < 0) throwIo("cannot read the runtime log", file);
  const auto size = static_cast<std::uint64_t>(endPos);

  // Chunks from the end backwards, the first one cut just after the line feed
  // that precedes the wanted lines.
  std::vector<std::string> chunks;
  // The line feed count carries across chunks. Example, maxLines 2 and "a\nb\nc\n": the feeds
  // after c, b and a count 1, 2 and 3, so the cut falls after a's feed and "b\nc\n" remains.
  // Without a final feed ("a\nb\nc"), a third feed never comes, so all three lines are kept.
  std::uint64_t pos = size;
  std::size_t lineFeeds = 0;
  bool found = false;
  bool cut = false;
  while (pos > 0 && !found) {
    // The bound is checked before each chunk, so the bytes read can pass maxBytes by less than one
    // chunk. `cut` is set only while bytes remain before pos.
    if (size - pos >= maxBytes) {
      cut = true;
      break;
    }
    // The chunk nearest the file's start may be shorter than kRuntimeLogChunkBytes.
    const std::uint64_t len = std::min<std::uint64_t>(kRuntimeLogChunkBytes, pos);
    const std::uint64_t chunkStart = pos - len;
    std::string chunk(static_cast<std::size_t>(len), '\0');
    in.seekg(static_cast<std::streamoff>(chunkStart));
    if (!in.read(chunk.data(), static_cast<std::streamsize>(len)))
      throwIo("cannot read the runtime log", file);
    for (std::size_t i = chunk.size(); i-- > 0;) {
      if (chunk[i] == '\n' && ++lineFeeds == maxLines + 1) {
        chunk.erase(0, i + 1);
        found = true;
        break;
      }
    }
    chunks.push_back(std::move(chunk));
    pos = chunkStart;
  }

  std::string tail;
  // Chunks were collected from the end first, so they are joined in reverse to restore file order.
  for (auto it = chunks.rbegin(); it != chunks.rend(); ++it) tail += *it;
  if (cut) {
    // The read stopped inside a line: its remainder is no line of its own.
    const auto lf = tail.find('\n');
    // A tail with no line feed at all is dropped whole, so the result is then empty.
    tail.erase(0, lf == std::string::npos ? tail.size() : lf + 1);
  }

  // Repaired only after joining, so a multibyte sequence split across two chunks stays intact.
  const std::string text = sanitizeUtf8(tail);
  std::vector<std::string> lines;
  std::size_t from = 0;
  // `<=` keeps a last line that has no line feed. Text ending in '\n' yields one last empty piece,
  // which the blank check drops.
  while (from <= text.size()) {
    std::size_t lf = text.find('\n', from);
    if (lf == std::string::npos) lf = text.size();
    std::string_view piece(text.data() + from, lf - from);
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    if (!trimView(piece).empty()) lines.emplace_back(piece);
    from = lf + 1;
  }
  return lines;
}

// Newest line first. A line that is not an object, or whose mode is some other string, does not
// decide and is skipped.
std::string resolveApiRuntimeLogMode(const std::vector<std::string>& lines) {
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const std::string_view line = trimView(*it);
    if (line.empty()) continue;
    const Json json = parseJsonBounded(line);
    if (!json.is_object()) continue;
    const auto mode = json.find("mode");
    if (mode == json.end() || !mode->is_string()) continue;
    const std::string value = trim(mode->get<std::string>());
    if (value == "client" || value == "development") return value;
  }
  return "development";
}

std::optional<ConnectionLogEntry> parseApiRuntimeLogEntry(const std::string& line, TimePoint now) {
  const Json json = parseJsonBounded(line);
  if (json.is_discarded()) return plainEntry(line, now);
  // Valid JSON that is not an object (a bare number, say) yields no entry and is dropped from the
  // snapshot.
  if (!json.is_object()) return std::nullopt;
  try {
    const auto data = json.find("data");
    // A null data counts as absent. Any other non-object lands in the catch below as a plain
    // entry, as does a non-string event, mode, message or level.
    if (data != json.end() && !data->is_null() && !data->is_object()) {
      throw CoreFormatError("key \"data\" must be an object");
    }
    const Json emptyData = Json::object();
    const Json& dataValue = (data != json.end() && data->is_object()) ? *data : emptyData;
    const auto event = strictOptionalText(json, "event");
    const auto mode = strictOptionalText(json, "mode");
    const std::string message = trim(strictText(json, "message"));
    const std::string eventText = event.value_or("runtime");

    ConnectionLogEntry entry;
    // A mode other than "development", such as "client", shows the message alone, or the event
    // when the message is empty.
    if (!mode || *mode == "development") {
      entry.message = buildDevelopmentRuntimeLogMessage(message, eventText, dataValue);
    } else {
      entry.message = message.empty() ? eventText : message;
    }
    std::string timestamp;
    // A string timestamp key wins; a non-string one falls back to searching the line's text.
    if (auto ts = json.find("timestamp"); ts != json.end() && ts->is_string()) {
      timestamp = ts->get<std::string>();
    } else if (auto found = extractTimestampFromLogText(line)) {
      timestamp = *found;
    }
    entry.timestamp = normalizeLogTimestamp(timestamp, now);
    entry.level = toUpperAscii(strictText(json, "level", "INFO"));
    entry.raw = line;
    return entry;
  } catch (const CoreFormatError&) {
    return plainEntry(line, now);
  }
}

// Only a lookup error throws here; a file that simply does not exist gives none. Entries may be
// fewer than lines because non-object JSON lines are skipped.
std::optional<ConnectionLogSnapshot> readApiRuntimeLogSnapshot(const fs::path& file,
                                                               std::optional<std::string> error,
                                                               TimePoint now) {
  std::error_code ec;
  if (!fs::exists(file, ec)) {
    if (ec) throw fs::filesystem_error("cannot look up the runtime log", file, ec);
    return std::nullopt;
  }
  const std::vector<std::string> lines = readTrailingTextLines(file);
  ConnectionLogSnapshot snapshot;
  snapshot.path = file.string();
  snapshot.mode = resolveApiRuntimeLogMode(lines);
  snapshot.entries.reserve(lines.size());
  for (const std::string& line : lines) {
    if (auto entry = parseApiRuntimeLogEntry(line, now)) snapshot.entries.push_back(std::move(*entry));
  }
  snapshot.error = std::move(error);
  return snapshot;
}

void truncateRuntimeLog(const fs::path& file) {
  // Emptied in place (the writer keeps appending to it), never through a link.
  const int fd = ::open(file.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  // ELOOP (a link, refused by O_NOFOLLOW) and ENXIO (a FIFO with no reader, since O_NONBLOCK keeps
  // open from blocking) are treated like a missing file: nothing to empty.
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == ENXIO) return;
    throwIo("cannot open the runtime log", file);
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  // A descriptor that is not a regular file is left untouched and still counts as success.
  if (ok && S_ISREG(st.st_mode)) ok = ::ftruncate(fd, 0) == 0;
  // Saved before close, which may overwrite errno.
  const int error = errno;
  ::close(fd);
  if (!ok) {
    errno = error;
    throwIo("cannot empty the runtime log", file);
  }
}

}  // namespace miraxo::core
