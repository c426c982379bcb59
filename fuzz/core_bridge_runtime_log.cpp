// The logs sheet's reading of the app's runtime log: the backward tail reader
// over a file holding the input, and the line parser over every line it gives.
// The tail reader is checked against a plain model: the last lines of the
// whole text, split at line feeds, malformed UTF-8 replaced, blank lines
// dropped; a read cut short by the byte limit gives a suffix of those lines.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/core_bridge/runtime_log_reader.h"
#include "common/text.h"
#include "fuzz_check.h"

using namespace miraxo::core;

namespace {

// The last `maxLines` line-feed-terminated lines and the unterminated rest.
std::vector<std::string> modelTail(std::string_view text, std::size_t maxLines) {
  std::vector<std::string_view> pieces;
  std::size_t from = 0;
  for (;;) {
    const std::size_t lf = text.find('\n', from);
    pieces.push_back(text.substr(from, lf == std::string_view::npos ? std::string_view::npos : lf - from));
    if (lf == std::string_view::npos) break;
    from = lf + 1;
  }
  const std::size_t first = pieces.size() > maxLines + 1 ? pieces.size() - maxLines - 1 : 0;
  std::vector<std::string> lines;
  for (std::size_t i = first; i < pieces.size(); ++i) {
    std::string line = sanitizeUtf8(pieces[i]);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!miraxo::trimView(line).empty()) lines.push_back(std::move(line));
  }
  return lines;
}

bool isSuffix(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
  return part.size() <= whole.size() && std::equal(part.rbegin(), part.rend(), whole.rbegin());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // In the working folder, which the fuzz scripts give each program of its own.
  static const std::filesystem::path file = std::filesystem::absolute("fuzz-runtime.log");
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }

  const std::string clean = sanitizeUtf8(text);
  FUZZ_CHECK(sanitizeUtf8(clean) == clean);
  (void)Json(clean).dump();  // throws on malformed UTF-8

  for (const std::size_t maxLines : {std::size_t{3}, kRuntimeLogTailLines}) {
    const auto lines = readTrailingTextLines(file, maxLines);
    FUZZ_CHECK(lines == modelTail(text, maxLines));
    // Cut at one and at two chunks: whole lines only, the last ones.
    for (const std::uint64_t maxBytes : {std::uint64_t{1}, std::uint64_t{kRuntimeLogChunkBytes + 1}})
      FUZZ_CHECK(isSuffix(readTrailingTextLines(file, maxLines, maxBytes), lines));
  }

  const auto lines = readTrailingTextLines(file);
  (void)resolveApiRuntimeLogMode(lines);
  const TimePoint now{};
  for (const auto& line : lines) {
    if (const auto entry = parseApiRuntimeLogEntry(line, now)) {
      FUZZ_CHECK(entry->raw == line);
      FUZZ_CHECK(!entry->timestamp.empty());
    }
  }
  (void)readApiRuntimeLogSnapshot(file, std::nullopt, now);
  return 0;
}
