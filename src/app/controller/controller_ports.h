#pragma once
// What the main page's controller needs from the world around it, as small
// interfaces: the view layer, launch at sign-in and the URL opener; the
// backend, the core and the TUN service are their own layers' interfaces.
// The app wires the real pieces in; tests answer them with scripted fakes.

#include <QCoro/QCoroTask>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/backend_api.h"
#include "app/api/external_api_config.h"
#include "app/api/tunnel_state.h"
#include "app/core_bridge/tun_service.h"
#include "app/core_bridge/vpn_core.h"
#include "app/l10n/app_enums.h"
#include "app/platform/launch_at_startup.h"
#include "common/json_read.h"

namespace miraxo {
class Scheduler;
}
namespace miraxo::prefs {
class PreferencesStore;
}

namespace miraxo::controller {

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

// What the main page is built from. Whatever is left empty is filled with the
// product's own piece by fillProductDependencies (tests hand in fakes).
struct HomePageDeps {
  Scheduler* scheduler = nullptr;                  // required
  HomePageUi* ui = nullptr;                        // required; outlives the page
  prefs::PreferencesStore* preferences = nullptr;  // required
  // The one core of the page; default: VpnCoreFactory::create().
  std::shared_ptr<core::VpnCore> core;
  // What the client's last failover route reads; the page keeps it equal to
  // whether its core status says running. Default: a fresh one.
  std::shared_ptr<api::TunnelState> tunnel;
  // Default: a new ExternalApiClient over the core library (and `tunnel`).
  std::shared_ptr<api::BackendApi> backend;
  // Default: the shared TunService.
  std::shared_ptr<core::TunServiceControl> tun;
  // Default: the shared configuration load.
  std::function<QCoro::Task<std::shared_ptr<const api::ExternalApiConfig>>()> loadConfig;
  std::shared_ptr<platform::LaunchAtStartup> launchAtStartup;  // default: the platform's
  // Opens a URL in the default browser; false when it could not be handed over.
  std::function<bool(const std::string&)> openUrl;  // default: the platform's
  // Uniform integer in [low, high] (heartbeat delays); default: a seeded engine.
  std::function<int(int low, int high)> randomInt;
  // The version information the start-up checks left behind, taken once.
  std::function<std::optional<api::AppVersionInfo>()> takeStartupVersionInfo;
  LogObserver logObserver;
};

// Fills every empty dependency above with the product's piece.
void fillProductDependencies(HomePageDeps& deps);

}  // namespace miraxo::controller
