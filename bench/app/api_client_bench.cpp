// The API client against the real backend over loopback, through the real core
// library: one encrypted call end to end, and the time to reach a working
// backup when the primary refuses connections.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <QCoreApplication>
#include <filesystem>
#include <memory>

#include "app/api/api_log.h"
#include "app/api/external_api_client.h"
#include "app/async/real_scheduler.h"
#include "app/core_bridge/library_api_transport.h"
#include "app/platform/linux/sodium_secret_protector.h"
#include "app/prefs/preferences_store.h"
#include "support.h"
#include "support/api_test_support.h"

using namespace miraxo;
using namespace miraxo::api;

namespace {

struct World {
  std::unique_ptr<e2e::DevServer> server;
  std::unique_ptr<RealScheduler> scheduler;
  std::unique_ptr<prefs::PreferencesStore> store;
  std::unique_ptr<ApiUrlManager> urls;
  std::shared_ptr<ExternalApiClient> client;
  AuthSession session;
  std::string refusedUrl;
};
World* g_world = nullptr;

// One heartbeat: the active base URL through the core library (seal, POST,
// open) and the answer read into a result.
void BM_EncryptedCall(benchmark::State& state) {
  auto& w = *g_world;
  w.urls->updateInMemoryBaseUrls({w.server->url});
  for (auto _ : state) {
    HeartbeatResult beat = test::runTask(w.client->heartbeat(w.session, false));
    benchmark::DoNotOptimize(beat);
  }
}
BENCHMARK(BM_EncryptedCall)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The primary refuses connections; the backup (the live backend) answers at
// the second level through the app's own client. The target is 50 ms plus the
// backup's own round trip (about BM_EncryptedCall).
void BM_RefusedPrimaryToBackup(benchmark::State& state) {
  auto& w = *g_world;
  for (auto _ : state) {
    state.PauseTiming();
    w.urls->updateInMemoryBaseUrls({w.refusedUrl, w.server->url});
    state.ResumeTiming();
    HeartbeatResult beat = test::runTask(w.client->heartbeat(w.session, false));
    benchmark::DoNotOptimize(beat);
  }
}
BENCHMARK(BM_RefusedPrimaryToBackup)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  char dirTemplate[] = "/tmp/bench-api-client-XXXXXX";
  const char* dir = ::mkdtemp(dirTemplate);
  if (!dir || ::chdir(dir) != 0) return 1;
  setApiLogSink([](LogLevel, std::string_view, const Json&) {});

  World world;
  g_world = &world;
  world.server = std::make_unique<e2e::DevServer>(std::vector<std::string>{"--no-access-log"});
  e2e::writeConfig(
      "base_url: \"" + world.server->url + "\"\napi_envelope_public_key: \"" + world.server->publicKey +
      "\"\nrequest_timeout_seconds: 15\nregion_cache_days: 7\nheartbeat_interval_seconds: 60\n"
      "heartbeat_failure_disconnect_threshold: 3\nmihomo_url_test_interval_seconds: 30\n"
      "mihomo_url_test_tolerance: 50\nmihomo_url_test_url: \"http://127.0.0.1:9/\"\n"
      "mihomo_url_test_failure_reconnect_threshold: 3\nmihomo_url_test_result_stale_seconds: 120\n"
      "connect_node_timeout_seconds: 15\nconnect_node_timeout_retry_count: 2\n");
  ExternalApiConfig::resetForTesting(std::vector<std::filesystem::path>{std::filesystem::current_path()});
  world.refusedUrl = "http://127.0.0.1:" + std::to_string(test::refusedPort());
  world.scheduler = std::make_unique<RealScheduler>();
  world.store = std::make_unique<prefs::PreferencesStore>(std::filesystem::path(dir) / "prefs.sqlite3");
  auto* store = world.store.get();
  world.urls = ApiUrlManager::create([store]() -> prefs::PreferencesStore& { return *store; });
  ExternalApiClientOptions o;
  o.scheduler = world.scheduler.get();
  o.urlManager = world.urls.get();
  o.store = [store]() -> prefs::PreferencesStore& { return *store; };
  o.secrets = std::make_shared<platform::SodiumSecretProtector>(std::filesystem::path(dir) / "secret.key");
  o.device = DeviceInfo{"bench", "12"};
  o.core = std::make_shared<core::LibraryApiTransport>();
  world.client = ExternalApiClient::create(std::move(o));
  world.session = test::runTask(world.client->login("vip", "vip12345"));

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  world.client.reset();
  world.server.reset();
  std::filesystem::remove_all(dir);
  return 0;
}
