/*
 * Turns download sizes, speeds and progress into short display strings, and derives the archive's
 * file name from its download URL and the unpack folder's name from that file name.
 */
#include "app/update/update_texts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/uri.h"

namespace miraxo::update {
namespace {

std::string oneDecimal(double value, const char* unit) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f %s", value, unit);
  return text;
}

}  // namespace

// Example: 1536 gives 1.5 KB and 3145728 gives 3.0 MB; zero and negative sizes print as 0 B.
std::string formatBytes(std::int64_t bytes) {
  if (bytes < 1) return "0 B";
  if (bytes < 1024) return std::to_string(bytes) + " B";
  if (bytes > 1048575) return oneDecimal(static_cast<double>(bytes) / 1048576.0, "MB");
  return oneDecimal(static_cast<double>(bytes) / 1024.0, "KB");
}

std::string formatSpeed(double bytesPerSecond) {
  if (bytesPerSecond < 1024) {
    char text[64];
    // Negative speeds print as 0 B/s.
    std::snprintf(text, sizeof text, "%.0f B/s", std::max(0.0, bytesPerSecond));
    return text;
  }
  if (bytesPerSecond >= 1048576) return oneDecimal(bytesPerSecond / 1048576.0, "MB/s");
  return oneDecimal(bytesPerSecond / 1024.0, "KB/s");
}

std::string formatPercent(double progress) {
  // Example: 0.456 gives 46%, and 1.2 is held at 100%.
  const double percent = std::clamp(progress * 100.0, 0.0, 100.0);
  char text[16];
  std::snprintf(text, sizeof text, "%.0f%%", percent);
  return text;
}

std::string archiveFileName(std::string_view url) {
  const std::string fallback = "update.zip";
  std::string_view path = url;
  if (const auto scheme = path.find("://"); scheme != std::string_view::npos) {
    path.remove_prefix(scheme + 3);
    const auto slash = path.find('/');
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash);
  }
  path = path.substr(0, path.find_first_of("?#"));
  const auto last = path.rfind('/');
  const std::string_view segment = last == std::string_view::npos ? path : path.substr(last + 1);
  // The dot test runs before decoding, so a percent-encoded dot does not count.
  if (segment.find('.') == std::string_view::npos) return fallback;
  const std::optional<std::string> decoded = decodeUriComponent(segment);
  if (!decoded) return fallback;
  const std::string& name = *decoded;
  // The name becomes a path in the work folder: it must stay one plain name.
  const bool plain =
      name != "." && name != ".." && name.size() <= 200 && std::none_of(name.begin(), name.end(), [](char c) {
        return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
      });
  return plain ? name : fallback;
}

std::string unpackFolderName(std::string_view archiveName) {
  // Only the last extension goes: app.tar.gz gives app.tar, and .zip gives update.
  const auto dot = archiveName.rfind('.');
  std::string name(dot == std::string_view::npos ? archiveName : archiveName.substr(0, dot));
  return name.empty() ? std::string("update") : name;
}

}  // namespace miraxo::update
