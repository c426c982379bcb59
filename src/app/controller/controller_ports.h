#pragma once
// What the main page's controller needs from the world around it, as small
// interfaces: the backend, the view layer, launch at sign-in and the URL
// opener; the core and the TUN service are the core bridge's own interfaces.
// The app wires the real pieces in; tests answer them with scripted fakes.

#include <QCoro/QCoroTask>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/auth_records.h"
#include "app/api/content_records.h"
#include "app/api/external_api_config.h"
#include "app/api/region_records.h"
#include "app/core_bridge/tun_service.h"
#include "app/core_bridge/vpn_core.h"
#include "app/l10n/app_enums.h"
#include "common/json_read.h"

namespace miraxo {
class Scheduler;
}
namespace miraxo::prefs {
class PreferencesStore;
}

namespace miraxo::controller {

class LaunchAtStartup;

// The backend operations the controller calls (ExternalApiClient in the app).
class BackendPort {
 public:
  virtual ~BackendPort() = default;
  virtual void setTunnelProbe(std::function<bool()> probe) = 0;

  virtual std::optional<api::AuthSession> loadCachedSession() = 0;
  virtual QCoro::Task<api::ApiBootstrapData> bootstrap() = 0;
  virtual QCoro::Task<api::RegionSnapshot> syncRegions(bool force) = 0;
  virtual std::optional<api::RegionSnapshot> loadCachedRegions() = 0;
  virtual std::optional<api::BlogSnapshot> loadCachedBlogs() = 0;
  virtual QCoro::Task<api::BlogSnapshot> syncBlogs() = 0;
  virtual QCoro::Task<api::ConnectResponse> connect(std::optional<std::string> regionCode,
                                                    api::AuthSession session) = 0;

  virtual QCoro::Task<api::AuthSession> login(std::string username, std::string password) = 0;
  virtual QCoro::Task<api::AuthSession> registerAccount(std::string username, std::string password,
                                                        std::vector<api::ApiRegion> regions) = 0;
  virtual void logout() = 0;
  virtual QCoro::Task<api::HeartbeatResult> heartbeat(api::AuthSession session) = 0;
  virtual void clearAllCache() = 0;
  virtual QCoro::Task<api::AuthSession> changePassword(std::string oldPassword, std::string newPassword,
                                                       api::AuthSession session) = 0;
  virtual QCoro::Task<void> removeDevice(std::string deviceId, std::string hardwareUniqueId,
                                         api::AuthSession session) = 0;

  virtual std::optional<api::SupportMessagesSnapshot> loadCachedSupportMessages(
      const api::AuthSession& session) = 0;
  virtual QCoro::Task<api::SupportMessagesPage> fetchSupportMessages(std::optional<std::int64_t> afterId,
                                                                     std::optional<std::int64_t> beforeId,
                                                                     api::AuthSession session) = 0;
  virtual QCoro::Task<api::SupportChatMessage> sendSupportMessage(std::string text,
                                                                  api::AuthSession session) = 0;
  virtual QCoro::Task<std::string> uploadImage(std::string bytes, std::string fileName,
                                               api::AuthSession session) = 0;
  virtual QCoro::Task<api::SupportChatMessage> sendSupportImage(std::string imageUrl,
                                                                api::AuthSession session) = 0;

  virtual QCoro::Task<api::LuckyStatsResult> fetchLuckyStats(std::optional<api::AuthSession> session) = 0;
  virtual std::optional<api::LuckyStatsResult> loadCachedLuckyStats() = 0;
  virtual QCoro::Task<api::LuckyDrawResult> luckyDraw(api::AuthSession session) = 0;
  virtual QCoro::Task<api::AppVersionInfo> fetchAppVersion() = 0;

  // The invitation and website URLs the failover currently chooses (empty
  // when it has none).
  virtual std::string inviteBaseUrl() = 0;
  virtual std::string officialWebsiteUrl() = 0;
};

enum class AppNoticeType { success, failure, warning, info };

// Everything the controller shows beyond its properties: notices, the two
// confirmation sheets, the blocking heartbeat dialog, the update prompt, and
// the requests to open the logs sheet and the rescue dialog.
class HomePageUi {
 public:
  virtual ~HomePageUi() = default;
  virtual void showNotice(AppNoticeType type, const std::string& title, const std::string& message) = 0;
  // True: confirmed, false: cancelled, none: dismissed (counts as no).
  virtual QCoro::Task<std::optional<bool>> confirmModeSwitch(NetworkMode mode) = 0;
  virtual QCoro::Task<std::optional<bool>> confirmTunSwitch(bool enable) = 0;
  // A modal dialog that only its button closes; completes when closed.
  virtual QCoro::Task<void> showHeartbeatFailureDialog(const std::string& title, const std::string& body) = 0;
  virtual void openUpdatePrompt(const api::AppVersionInfo& info, const std::string& currentVersion,
                                bool forced) = 0;
  virtual void openLogs() = 0;
  virtual void openRescue() = 0;
  virtual void setWindowTitle(const std::string& title) = 0;
  // A short floating message ("Already up to date").
  virtual void showFloatingMessage(const std::string& text) = 0;
};

// One line of the controller's event log, also handed to an observer (tests).
enum class LogLevel { info, warn, error };
using LogObserver = std::function<void(LogLevel, const std::string& event, const Json& data)>;

struct HomePageDeps {
  Scheduler* scheduler = nullptr;                  // required
  std::shared_ptr<core::VpnCore> core;             // required
  std::shared_ptr<BackendPort> backend;            // required
  std::shared_ptr<core::TunServiceControl> tun;    // required
  HomePageUi* ui = nullptr;                        // required; outlives the controller
  prefs::PreferencesStore* preferences = nullptr;  // required
  std::function<QCoro::Task<std::shared_ptr<const api::ExternalApiConfig>>()>
      loadConfig;                                    // default: the shared load
  std::shared_ptr<LaunchAtStartup> launchAtStartup;  // default: the platform's
  // Opens a URL in the default browser; false when it could not be handed over.
  std::function<bool(const std::string&)> openUrl;  // default: the platform's
  // Uniform integer in [low, high] (heartbeat delays).
  std::function<int(int low, int high)> randomInt;  // default: a seeded engine
  // The version information the start-up checks left behind, taken once.
  std::function<std::optional<api::AppVersionInfo>()> takeStartupVersionInfo;
  LogObserver logObserver;
};

}  // namespace miraxo::controller
