#pragma once
// Where the runtime event log lives. Shared by the writer and by the log
// viewer's reader.

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace miraxo {

inline constexpr std::string_view kRuntimeLogDirName = "log";
inline constexpr std::string_view kRuntimeLogFileName = "rivuduzedi_duv.iva";

// The nearest folder named "log" in `start` or one of its ancestors that
// nobody but the user or root could have put there (the ownership rule of
// common/config_file.h, ending at the home folder); when there is none, "log"
// in `start` (which may not exist yet, or may be untrusted). Never creates.
std::filesystem::path findRuntimeLogDirectory(const std::filesystem::path& start);

// Whether `dir` is a real folder (not a link) that passes the ownership rule
// as seen from itself: safe to write our log into or to clear.
bool isTrustedLogDirectory(const std::filesystem::path& dir);

// Deletes the regular files directly inside `dir` (the log folder of the
// logs sheet's "clear"). Links, folders and other entries are left alone and
// nothing is followed: a folder that is itself a link or fails the ownership
// rule is not touched at all. Returns the number of files deleted; never throws.
std::size_t clearLogFolder(const std::filesystem::path& dir) noexcept;

}  // namespace miraxo
