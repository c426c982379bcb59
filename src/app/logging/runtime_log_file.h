#pragma once
// Where the runtime event log lives. Shared by the writer and by the log
// viewer's reader.

#include <filesystem>
#include <string_view>

namespace miraxo {

inline constexpr std::string_view kRuntimeLogDirName = "log";
inline constexpr std::string_view kRuntimeLogFileName = "rivuduzedi_duv.iva";

// The nearest folder named "log" in `start` or one of its ancestors; when
// there is none, "log" in `start` (which may not exist yet). Never creates.
std::filesystem::path findRuntimeLogDirectory(const std::filesystem::path& start);

}  // namespace miraxo
