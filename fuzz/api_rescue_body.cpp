// The rescue file parser: one base URL per line. Every URL it keeps is a
// trimmed http(s) line of the file, and every line is counted.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/api/api_url_manager.h"
#include "common/text.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto parsed = miraxo::api::ApiUrlManager::parseRescueBody(body);
  FUZZ_CHECK(parsed.totalLines == static_cast<std::size_t>(std::count(body.begin(), body.end(), '\n')) + 1);
  FUZZ_CHECK(parsed.urls.size() <= parsed.totalLines);
  for (const auto& url : parsed.urls) {
    FUZZ_CHECK(url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0);
    FUZZ_CHECK(url == miraxo::trim(url));
    FUZZ_CHECK(url.find('\n') == std::string::npos);
    FUZZ_CHECK(body.find(url) != std::string_view::npos);
  }
  return 0;
}
