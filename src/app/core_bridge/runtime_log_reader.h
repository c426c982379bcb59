#pragma once
// Reads the app's own runtime event log for the logs sheet: only the file's
// tail is read, so its size does not matter.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core_bridge/connection_log.h"

namespace miraxo::core {

inline constexpr std::size_t kRuntimeLogTailLines = 240;
inline constexpr std::size_t kRuntimeLogChunkBytes = 8192;
// Upper bound of the bytes read from the end when the lines are huge (or the
// file holds no line feeds at all): the tail is cut at a line start inside it.
inline constexpr std::uint64_t kRuntimeLogMaxTailBytes = 8u * 1024u * 1024u;

// The runtime log file: the app's log folder searched upward from the working
// directory, and the runtime log's file name in it. None when that folder is
// not one the user could trust (a link, or one another account could have
// put there): nothing of ours is read from or cleared in such a folder.
std::optional<std::filesystem::path> defaultRuntimeLogFile();

// The last `maxLines` complete lines of `file` (plus a final line without a
// line feed), decoded as UTF-8 with malformed bytes replaced, without their
// line ends, blank lines dropped. Throws std::filesystem::filesystem_error or
// std::ios_base::failure when the file cannot be read.
std::vector<std::string> readTrailingTextLines(const std::filesystem::path& file,
                                               std::size_t maxLines = kRuntimeLogTailLines,
                                               std::uint64_t maxBytes = kRuntimeLogMaxTailBytes);

// "client" or "development": the mode of the last line that names one;
// "development" when none does.
std::string resolveApiRuntimeLogMode(const std::vector<std::string>& lines);

// One line of the runtime log as an entry; none for JSON that is not an
// object. Lines that are not JSON or have keys of the wrong type become plain
// INFO entries holding the whole line.
std::optional<ConnectionLogEntry> parseApiRuntimeLogEntry(const std::string& line,
                                                          TimePoint now = std::chrono::system_clock::now());

// The runtime log as a snapshot carrying `error`; none when the file does not
// exist. Throws when it exists but cannot be read.
std::optional<ConnectionLogSnapshot> readApiRuntimeLogSnapshot(
    const std::filesystem::path& file, std::optional<std::string> error = std::nullopt,
    TimePoint now = std::chrono::system_clock::now());

// Empties the runtime log when it is a plain file; a missing file, a link or
// anything else is left alone. Throws std::filesystem::filesystem_error when
// the file cannot be opened or emptied.
void truncateRuntimeLog(const std::filesystem::path& file);

// Replaces each byte that does not belong to a well-formed UTF-8 sequence by
// U+FFFD.
std::string sanitizeUtf8(std::string_view bytes);

}  // namespace miraxo::core
