/*
 * Reads the core's JSON status answers into plain records; each fromJson first demands an object,
 * then reads every field through the strict_json.h helpers. Most fields pass a fallback equal to
 * the member's default in the header, and optional texts land in std::optional members. VpnStatus
 * alone writes itself back out, and NetworkRescueReport builds its item list by handing each
 * element to NetworkRescueItem::fromJson.
 */
#include "app/core_bridge/core_status.h"

#include <algorithm>

namespace miraxo::core {

VpnStatus VpnStatus::fromJson(const Json& json) {
  requireObject(json, "status");
  VpnStatus s;
  s.running = strictFlag(json, "running");
  s.core = strictText(json, "core", kDefaultCoreName);
  s.activeProfile = strictText(json, "active_profile");
  s.runtimeConfig = strictText(json, "runtime_config");
  s.logDir = strictText(json, "log_dir");
  s.exitIp = strictText(json, "exit_ip");
  s.error = strictOptionalText(json, "error");
  return s;
}

Json VpnStatus::toJson() const {
  // An absent error is written as JSON null rather than left out, so the object always has all
  // seven keys.
  return Json{{"running", running},
              {"core", core},
              {"active_profile", activeProfile},
              {"runtime_config", runtimeConfig},
              {"log_dir", logDir},
              {"exit_ip", exitIp},
              {"error", error ? Json(*error) : Json(nullptr)}};
}

GuardianStatus GuardianStatus::fromJson(const Json& json) {
  requireObject(json, "guardian status");
  GuardianStatus s;
  // The fallbacks "disconnected", 0 and 5 match the member defaults, so a reading that falls back
  // on every field compares equal to GuardianStatus{}.
  s.state = strictText(json, "state", "disconnected");
  s.consecutiveFailures = strictInt(json, "consecutive_failures", 0);
  s.maxRetries = strictInt(json, "max_retries", 5);
  s.needsFullReconnect = strictFlag(json, "needs_full_reconnect");
  s.healthProbeFailures = strictInt(json, "health_probe_failures", 0);
  s.lastErrorCode = strictOptionalText(json, "last_error_code");
  s.triggerSource = strictOptionalText(json, "trigger_source");
  return s;
}

UrlTestHealthResult UrlTestHealthResult::fromJson(const Json& json) {
  requireObject(json, "URL test result");
  UrlTestHealthResult r;
  r.healthy = strictFlag(json, "healthy");
  r.latestDelayMs = strictInt(json, "latest_delay_ms", 0);
  // These three keys go through checkText but are not stored; the record keeps only the flag and
  // the delay, yet a malformed one can still fail the read.
  checkText(json, "current_proxy");
  checkText(json, "checked_at");
  checkText(json, "error");
  return r;
}

ExitIpProbeResult ExitIpProbeResult::fromJson(const Json& json) {
  requireObject(json, "exit IP probe");
  ExitIpProbeResult r;
  r.exitIp = strictText(json, "exit_ip");
  r.elapsedMs = strictInt(json, "elapsed_ms", 0);
  r.error = strictOptionalText(json, "error");
  return r;
}

NetworkRescueItem NetworkRescueItem::fromJson(const Json& json) {
  requireObject(json, "rescue item");
  NetworkRescueItem item;
  item.key = strictText(json, "key");
  item.title = strictText(json, "title");
  item.healthy = strictFlag(json, "healthy");
  item.details = strictText(json, "details");
  item.repairState = strictOptionalText(json, "repair_state");
  return item;
}

NetworkRescueReport NetworkRescueReport::fromJson(const Json& json) {
  requireObject(json, "rescue report");
  NetworkRescueReport r;
  r.healthy = strictFlag(json, "healthy");
  auto items = json.find("items");
  // A missing or null items key leaves the list empty; any other type that is not an array fails
  // the whole report.
  if (items != json.end() && !items->is_null()) {
    if (!items->is_array())
      throw CoreFormatError(std::string("key \"items\" must be an array, not ") + items->type_name());
    for (const Json& element : *items) {
      // Elements that are not objects are skipped without error, while an object that fails
      // NetworkRescueItem::fromJson fails the whole report.
      if (element.is_object()) r.items.push_back(NetworkRescueItem::fromJson(element));
    }
  }
  r.error = strictOptionalText(json, "error");
  return r;
}

bool NetworkRescueReport::hasIssues() const {
  // An empty item list gives false, whatever the report's healthy flag says.
  return std::any_of(items.begin(), items.end(), [](const NetworkRescueItem& i) { return !i.healthy; });
}

}  // namespace miraxo::core
