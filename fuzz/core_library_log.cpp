// The core library's snapshot of the proxy core's log: the tail of the log
// file (the input) and the level and message scan of each line. The tail is
// checked against a plain model; the snapshot must be one JSON object whose
// entries carry a known level.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "core_library/event_log.h"
#include "core_library/paths.h"
#include "fuzz_check.h"

using namespace miraxo::corelib;

namespace {

// Non-blank lines (blank: spaces and tabs only), each cut to 4 KiB where a
// UTF-8 character starts; the last `count` of them.
std::vector<std::string> modelTail(std::string_view text, std::size_t count) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find('\n', from);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(from, end - from));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") != std::string::npos) {
      if (line.size() > 4096) {
        std::size_t cut = 4096;
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
        line.resize(cut);
      }
      lines.push_back(std::move(line));
    }
    from = end + 1;
  }
  if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The library's data folder, and with it the core's log, in the working
  // folder, which the fuzz scripts give each program of its own.
  const auto data = std::filesystem::absolute("fuzz-data");
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  std::filesystem::create_directories(logDir());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(coreLogPath(), std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  std::string error;
  const auto lines = tailLines(coreLogPath(), 240, error);
  FUZZ_CHECK(error.empty());
  FUZZ_CHECK(lines == modelTail(text, 240));

  const auto snapshot = nlohmann::ordered_json::parse(connectionLogSnapshot(true), nullptr, false);
  FUZZ_CHECK(snapshot.is_object() && snapshot["entries"].is_array());
  FUZZ_CHECK(snapshot["entries"].size() == lines.size());
  for (const auto& entry : snapshot["entries"]) {
    const auto level = entry["level"].get<std::string>();
    FUZZ_CHECK(level == "INFO" || level == "WARN" || level == "ERROR");
    FUZZ_CHECK(entry["message"].is_string() && entry["raw"].is_string());
  }
  return 0;
}
