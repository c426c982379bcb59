// The core bridge's strict readers of the core library's answers. A reading
// fails only with the documented errors: the JSON reader's own parse error
// for text that is not JSON, CoreFormatError for the wrong shape; the TUN
// status reader never fails.
#include "app/core_bridge/core_status.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/core_bridge/connection_log.h"
#include "app/core_bridge/tun_service.h"
#include "fuzz_check.h"

using namespace miraxo::core;

namespace {

template <typename Read>
void expectDocumentedFailures(Read read) {
  try {
    read();
  } catch (const CoreFormatError&) {
  } catch (const Json::parse_error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  expectDocumentedFailures([&] {
    const Json json = parseJsonObject(text);
    expectDocumentedFailures([&] { (void)VpnStatus::fromJson(json); });
    expectDocumentedFailures([&] { (void)GuardianStatus::fromJson(json); });
    expectDocumentedFailures([&] { (void)UrlTestHealthResult::fromJson(json); });
    expectDocumentedFailures([&] { (void)ExitIpProbeResult::fromJson(json); });
    expectDocumentedFailures([&] { (void)NetworkRescueItem::fromJson(json); });
    expectDocumentedFailures([&] {
      const auto report = NetworkRescueReport::fromJson(json);
      (void)report.hasIssues();
    });
    expectDocumentedFailures([&] {
      auto snapshot = ConnectionLogSnapshot::fromJson(json, TimePoint{});
      sortLogEntries(snapshot.entries);
      for (const auto& entry : snapshot.entries) (void)logTimestampKey(entry.timestamp);
    });
    expectDocumentedFailures([&] { (void)TunServiceStatus::fromJson(json); });
  });
  (void)TunService::parseTunStatus(text);
  (void)TunService::extractError(text);
  (void)extractTimestampFromLogText(text);
  (void)logTimestampKey(text);
  return 0;
}
