#pragma once
// The core's status records. Each is immutable after fromJson, which follows
// the strict reading rules of strict_json.h.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/core_bridge/strict_json.h"

namespace miraxo::core {

inline constexpr const char* kDefaultCoreName = "MiraxoCore";

struct VpnStatus {
  bool running = false;
  std::string core = kDefaultCoreName;
  std::string activeProfile;
  std::string runtimeConfig;
  std::string logDir;
  std::string exitIp;
  std::optional<std::string> error;

  static VpnStatus fromJson(const Json& json);
  // All seven fields under their JSON names (as fromJson reads them back).
  Json toJson() const;
  // What the app shows before the first query.
  static VpnStatus idle() { return {}; }
  bool operator==(const VpnStatus&) const = default;
};

struct GuardianStatus {
  std::string state = "disconnected";
  std::int64_t consecutiveFailures = 0;
  std::int64_t maxRetries = 5;
  bool needsFullReconnect = false;
  std::int64_t healthProbeFailures = 0;
  std::optional<std::string> lastErrorCode;
  std::optional<std::string> triggerSource;

  static GuardianStatus fromJson(const Json& json);
  bool operator==(const GuardianStatus&) const = default;
};

struct UrlTestHealthResult {
  bool healthy = false;
  std::int64_t latestDelayMs = 0;

  static UrlTestHealthResult fromJson(const Json& json);
  bool operator==(const UrlTestHealthResult&) const = default;
};

struct ExitIpProbeResult {
  std::string exitIp;
  std::int64_t elapsedMs = 0;
  std::optional<std::string> error;

  static ExitIpProbeResult fromJson(const Json& json);
  bool operator==(const ExitIpProbeResult&) const = default;
};

struct NetworkRescueItem {
  std::string key;
  std::string title;
  bool healthy = false;
  std::string details;
  std::optional<std::string> repairState;

  static NetworkRescueItem fromJson(const Json& json);
  bool operator==(const NetworkRescueItem&) const = default;
};

struct NetworkRescueReport {
  bool healthy = false;
  std::vector<NetworkRescueItem> items;
  std::optional<std::string> error;

  static NetworkRescueReport fromJson(const Json& json);
  // True when some item is unhealthy (the report's own flag is not looked at).
  bool hasIssues() const;
  bool operator==(const NetworkRescueReport&) const = default;
};

}  // namespace miraxo::core
