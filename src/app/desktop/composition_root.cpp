/*
 * Owns the scheduler and, at construction, registers a core-library configuration provider; then
 * assembles UiServices from the start-up checks' dependencies and a factory for the main page. The
 * start-up lambdas reach process-wide singletons (preferences, TUN service) or build fresh objects
 * per call, while the scheduler is handed out as a raw pointer and the page factory captures
 * `this`, so this root must outlive the services and pages built from it. stopCoreNow stops the
 * core at exit, whether or not a main page exists.
 */
#include "app/desktop/composition_root.h"

#include "app/api/external_api_client.h"
#include "app/api/external_api_config.h"
#include "app/async/real_scheduler.h"
#include "app/core_bridge/core_library.h"
#include "app/core_bridge/library_api_transport.h"
#include "app/core_bridge/library_config_provider.h"
#include "app/core_bridge/tun_service.h"
#include "app/core_bridge/vpn_core.h"
#include "app/l10n/fixed_texts.h"
#include "app/prefs/preferences_store.h"
#include "app/ui/backends/network_probe.h"

namespace miraxo::desktop {

CompositionRoot::CompositionRoot() : _scheduler(std::make_unique<RealScheduler>()) {
  api::ExternalApiConfig::setCoreConfigProvider(
      std::make_shared<core::LibraryConfigProvider>(std::make_shared<const core::CoreLibrary>()));
}

CompositionRoot::~CompositionRoot() = default;

ui::UiServices CompositionRoot::uiServices(bool trayAvailable) {
  Scheduler* scheduler = _scheduler.get();
  ui::UiServices services;
  services.trayAvailable = trayAvailable;
  // The title is picked in the detected system language.
  services.firstWindowTitle = std::string(fixed_text::firstWindowTitle(detectSystemLanguage()));

  ui::StartupCheckDeps& s = services.startup;
  s.scheduler = scheduler;
  s.preferences = &prefs::PreferencesStore::instance();
  s.loadConfig = [] { return api::ExternalApiConfig::load(); };
  s.isTunServiceReady = [] { return core::TunService::instance().isServiceReady(); };
  s.installTunService = [] { return core::TunService::instance().installService(); };
  s.fetchAppVersion = [scheduler] {
    // A client of its own, kept alive by the call.
    api::ExternalApiClientOptions options;
    options.scheduler = scheduler;
    options.core = std::make_shared<core::LibraryApiTransport>();
    // Each call builds a new transport and client; nothing is shared between version fetches.
    auto client = api::ExternalApiClient::create(std::move(options));
    return client->fetchAppVersion();
  };
  s.probeSockets = ui::makeQtProbeSockets(*scheduler);
  s.randomBytes = ui::systemRandomBytes();

  // Captures `this`, so pages created later still use this root's scheduler.
  services.createHomePage = [this](controller::HomePageUi& ui, auto take) {
    return createHomePage(ui, std::move(take));
  };
  return services;
}

std::unique_ptr<controller::HomePageState> CompositionRoot::createHomePage(
    controller::HomePageUi& ui, std::function<std::optional<api::AppVersionInfo>()> takeStartupVersionInfo) {
  // The core, the backend client and the TUN service are the page's own
  // defaults.
  controller::HomePageDeps deps;
  deps.scheduler = _scheduler.get();
  deps.ui = &ui;
  deps.preferences = &prefs::PreferencesStore::instance();
  deps.takeStartupVersionInfo = std::move(takeStartupVersionInfo);
  return std::make_unique<controller::HomePageState>(std::move(deps));
}

void stopCoreNow(controller::HomePageState* page) {
  // With a page, its own core instance is stopped, which is the one that started the connection.
  if (page) {
    page->vpnCore()->stopNow();
    return;
  }
  // Before the main page no core object exists, but a core the library
  // still runs is stopped all the same.
  core::VpnCoreFactory::create()->stopNow();
}

}  // namespace miraxo::desktop
