// The app's configuration assembly: config/api.yaml (the input, as a file)
// over the core library's configuration JSON, and the input as that JSON with
// no file. Every failure must reach the caller as an ApiConfigError (the
// startup page shows its text); an assembled configuration keeps the minimums
// its readers promise.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/api/external_api_config.h"
#include "fuzz_check.h"

using miraxo::api::ApiConfigError;
using miraxo::api::ExternalApiConfig;

namespace {

// The library's answer when it has a configuration: every key the app needs.
const char* const kCoreConfig = R"({"base_url":"https://api.example.test","heartbeat_interval_seconds":60,
"support_chat_poll_interval_seconds":15,"heartbeat_failure_disconnect_threshold":3,
"mihomo_url_test_interval_seconds":30,"mihomo_url_test_tolerance":50,"mihomo_url_test_lazy":false,
"mihomo_url_test_url":"https://probe.example.test/generate_204","mihomo_url_test_failure_reconnect_threshold":3,
"mihomo_url_test_result_stale_seconds":120,"connect_node_timeout_seconds":15,"connect_node_timeout_retry_count":2,
"region_cache_days":7,"request_timeout_seconds":15,"renew_plans":[]})";

// In the working folder, which the fuzz scripts give each program of its own.
std::filesystem::path scratchFile() {
  return std::filesystem::absolute("fuzz-api.yaml");
}

void check(const ExternalApiConfig& c) {
  FUZZ_CHECK(c.heartbeatIntervalSeconds >= 1 && c.requestTimeoutSeconds >= 1);
  FUZZ_CHECK(c.connectNodeTimeoutRetryCount >= 0 && c.mihomoUrlTestTolerance >= 0);
  FUZZ_CHECK(!c.mihomoUrlTestUrl.empty() && !c.appName.empty() && !c.appDisplayName.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path file = scratchFile();
  const std::string text(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
  }
  try {
    check(ExternalApiConfig::fromSources(std::string(kCoreConfig), file));
  } catch (const ApiConfigError&) {
  }
  try {
    check(ExternalApiConfig::fromSources(text, std::nullopt));
  } catch (const ApiConfigError&) {
  }
  return 0;
}
