#pragma once
// The app's run-time configuration: config/api.yaml beside or above the app,
// over the core library's effective configuration, over built-in defaults.

#include <QCoro/QCoroTask>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/api_error.h"
#include "app/api/core_config_provider.h"
#include "app/api/renew_plan.h"
#include "common/json_read.h"

namespace miraxo::api {

// A configuration that cannot be loaded; what() is the text raised to callers
// ("config/api.yaml 缺少必填字段", "config/api.yaml 根节点必须是对象", or the
// reader's own text for an unreadable or malformed file).
class ApiConfigError : public ApiError {
 public:
  using ApiError::ApiError;
};

inline constexpr const char* kConfigRootNotMapMessage = "config/api.yaml 根节点必须是对象";
inline constexpr const char* kConfigMissingRequiredMessage = "config/api.yaml 缺少必填字段";
inline constexpr const char* kDefaultAppName = "米拉索VPN";

struct ExternalApiConfig {
  std::string baseUrl;
  int heartbeatIntervalSeconds = 0;
  int supportChatPollIntervalSeconds = 15;
  int heartbeatFailureDisconnectThreshold = 0;
  int mihomoUrlTestIntervalSeconds = 0;
  int mihomoUrlTestTolerance = 0;
  bool mihomoUrlTestLazy = false;
  std::string mihomoUrlTestUrl;
  int mihomoUrlTestFailureReconnectThreshold = 0;
  int mihomoUrlTestResultStaleSeconds = 0;
  int connectNodeTimeoutSeconds = 0;
  int connectNodeTimeoutRetryCount = 0;
  int autoProtocolFallbackTimeoutSeconds = 3;
  int regionCacheDays = 0;
  int requestTimeoutSeconds = 0;
  std::string inviteBaseUrl;
  std::string officialWebsiteUrl;
  bool developmentMode = false;
  std::string devUnlockPassword;
  std::string appVersion;
  std::string appName = kDefaultAppName;
  std::string appDisplayName = kDefaultAppName;
  std::vector<RenewPlan> renewPlans;
  // The rescue files tried when no address answers (empty: none configured).
  std::vector<std::string> rescueUrls;
  // Targets of the start-up network probe as "host:port" texts; empty means
  // the probe's built-in public targets (tests and the demo use loopback).
  std::vector<std::string> networkProbeQuicTargets;
  std::string networkProbeStunTarget;
  std::vector<std::string> networkProbeDnsTargets;
  std::string networkProbeTcpTarget;

  // Assembles the configuration from the core library's JSON text (used when
  // it is a JSON object without a non-null "error") and the file (when one was
  // found). Logs api.config.loaded, or api.config.load_failed and throws
  // ApiConfigError.
  static ExternalApiConfig fromSources(const std::optional<std::string>& coreConfigText,
                                       const std::optional<std::filesystem::path>& configFile);

  // The process-wide configuration: the first call starts the load (the
  // library query on a worker thread, the rest on the calling thread), later
  // and concurrent calls share it. A failed load is forgotten, so the next
  // call loads again, and its ApiConfigError is raised to every waiting caller.
  static QCoro::Task<std::shared_ptr<const ExternalApiConfig>> load();

  // The library behind load(); none means the library contributes nothing.
  static void setCoreConfigProvider(std::shared_ptr<CoreConfigProvider> provider);

  // Test hook: forgets the shared load; with `configSearchStarts` the file is
  // searched from those folders instead of the working and executable folders.
  static void resetForTesting(
      std::optional<std::vector<std::filesystem::path>> configSearchStarts = std::nullopt);
};

}  // namespace miraxo::api
