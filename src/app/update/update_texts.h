#pragma once
// Texts and names of the update download: sizes, speeds, the percentage,
// and the archive's file and unpack folder names taken from its address.

#include <cstdint>
#include <string>
#include <string_view>

namespace miraxo::update {

// "0 B" below one byte, "N B" below 1024, "N.N KB" up to 1048575, then "N.N MB".
std::string formatBytes(std::int64_t bytes);
// "N B/s" below 1024, "N.N MB/s" from 1048576 on, else "N.N KB/s".
std::string formatSpeed(double bytesPerSecond);
// The progress times 100, limited to 0..100, without decimals, and "%".
std::string formatPercent(double progress);

// The last path segment of `url` when it holds a ".", else "update.zip".
// The segment is percent-decoded and must stay a plain file name (no slash,
// no control character, not "." or ".."); otherwise "update.zip" as well.
std::string archiveFileName(std::string_view url);
// The file name without its last extension ("update.zip" gives "update").
std::string unpackFolderName(std::string_view archiveName);

}  // namespace miraxo::update
