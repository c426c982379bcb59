// The product's pieces of the main page: the core library (or the preview
// core), the backend client over it, the TUN service, the shared
// configuration load, and the platform's launcher and URL opener.

#include <random>

#include "app/api/external_api_client.h"
#include "app/controller/controller_ports.h"
#include "app/core_bridge/library_api_transport.h"
#include "app/platform/launch_at_startup.h"
#include "app/platform/url_opener.h"

namespace miraxo::controller {
namespace {

QCoro::Task<std::shared_ptr<const api::ExternalApiConfig>> loadSharedConfig() {
  QCoro::Task<std::shared_ptr<const api::ExternalApiConfig>> loading = api::ExternalApiConfig::load();
  co_return co_await loading;
}

}  // namespace

void fillProductDependencies(HomePageDeps& deps) {
  if (!deps.tunnel) deps.tunnel = std::make_shared<api::TunnelState>();
  if (!deps.core) deps.core = core::VpnCoreFactory::create();
  if (!deps.backend) {
    api::ExternalApiClientOptions options;
    options.scheduler = deps.scheduler;
    options.core = std::make_shared<core::LibraryApiTransport>();
    options.tunnel = deps.tunnel;
    deps.backend = api::ExternalApiClient::create(std::move(options));
  }
  // The service is one process-wide instance that outlives every page.
  if (!deps.tun)
    deps.tun =
        std::shared_ptr<core::TunServiceControl>(std::shared_ptr<void>(), &core::TunService::instance());
  if (!deps.loadConfig) deps.loadConfig = loadSharedConfig;
  if (!deps.launchAtStartup) deps.launchAtStartup = platform::defaultLaunchAtStartup();
  if (!deps.openUrl) deps.openUrl = platform::openUrlInBrowser;
  if (!deps.randomInt) {
    auto engine = std::make_shared<std::mt19937>(std::random_device{}());
    deps.randomInt = [engine](int low, int high) {
      return std::uniform_int_distribution<int>(low, high)(*engine);
    };
  }
  if (!deps.takeStartupVersionInfo)
    deps.takeStartupVersionInfo = [] { return std::optional<api::AppVersionInfo>(); };
}

}  // namespace miraxo::controller
