// Runtime log append, preference set/get and configuration load.
// Targets: one log line <= 50 us, one durable preference write <= 2 ms,
// one configuration load <= 5 ms (compare the median rows).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/api/external_api_config.h"
#include "app/logging/app_runtime_logger.h"
#include "app/prefs/preferences_store.h"

namespace {

namespace fs = std::filesystem;
using miraxo::AppRuntimeLogger;
using Json = nlohmann::ordered_json;

// A scratch folder under $TMPDIR, removed at exit.
const fs::path& scratch() {
  // Built once, on first use; mkdtemp turns XXXXXX into a unique name and creates the folder, and
  // a failure aborts because every benchmark below writes here.
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "miraxo-bench.XXXXXX").string();
    const char* made = mkdtemp(pattern.data());
    if (!made) std::abort();
    // Registered during that first call, so the whole scratch tree is deleted at exit.
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(scratch(), ec);
    });
    return fs::path(made);
  }();
  return dir;
}

void BM_RuntimeLogAppend(benchmark::State& state) {
  const fs::path conf = scratch() / "logconf";
  fs::create_directories(conf / "config");
  // A configuration that turns on development mode, placed in the folder that resetForTesting is
  // told to search.
  std::ofstream(conf / "config" / "api.yaml") << "development_mode: true\n";
  const fs::path work = scratch() / "logwork";
  fs::create_directories(work);
  const fs::path previous = fs::current_path();
  // The working directory moves into logwork, whose log subfolder is removed after the run; the
  // previous directory is restored afterwards.
  fs::current_path(work);
  AppRuntimeLogger::resetForTesting(std::vector<fs::path>{conf});
  AppRuntimeLogger::setDeveloperMode(true);
  const Json data = {
      {"url", "https://api.example.com/api/user/regions"}, {"attempt", 1}, {"password", "secret"}};
  // Only the info call is timed, and the same event and data are appended on every iteration.
  for (auto _ : state) AppRuntimeLogger::info("api.request", data);
  // Resetting with no paths puts the logger back before the working directory is restored.
  AppRuntimeLogger::resetForTesting();
  fs::current_path(previous);
  fs::remove_all(work / "log");
}
BENCHMARK(BM_RuntimeLogAppend)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Baseline for the durable writes: what one small write plus fdatasync costs
// on this disk. A durable preference write cannot be cheaper than this.
void BM_FsyncBaseline(benchmark::State& state) {
  fs::create_directories(scratch() / "prefs");
  const fs::path file = scratch() / "prefs" / "baseline.bin";
  // Each write goes to offset 0, so the file stays one 4 KiB block and every iteration costs one
  // overwrite plus one fdatasync.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  const std::string block(4096, 'b');
  for (auto _ : state) {
    if (::pwrite(fd, block.data(), block.size(), 0) < 0 || ::fdatasync(fd) != 0)
      state.SkipWithError("write failed");
  }
  ::close(fd);
}
BENCHMARK(BM_FsyncBaseline)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

miraxo::prefs::PreferencesStore& store() {
  // One store for all preference benchmarks, opened on first use; its prefs folder is created by
  // BM_FsyncBaseline, which is registered before them.
  static miraxo::prefs::PreferencesStore s(scratch() / "prefs" / "preferences.sqlite3");
  return s;
}

void BM_PreferenceSetText(benchmark::State& state) {
  const std::string value(200, 'v');
  int i = 0;
  // i++ % 16 cycles the suffix from 0 to 15, so each value differs from the one before, for
  // example ...v15 followed by ...v0, while the key stays the same.
  for (auto _ : state) store().setText("api_regions_synced_at", value + std::to_string(i++ % 16));
}
BENCHMARK(BM_PreferenceSetText)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_PreferenceSetList(benchmark::State& state) {
  std::vector<std::string> urls = {"https://a.example.com", "https://b.example.com", "https://c.example.com"};
  int i = 0;
  for (auto _ : state) {
    urls[0] = "https://a" + std::to_string(i++ % 16) + ".example.com";  // an unchanged value is not rewritten
    store().setTextList("failover_base_urls", urls);
  }
}
BENCHMARK(BM_PreferenceSetList)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_PreferenceGetText(benchmark::State& state) {
  // Written once before the loop, so only reads are timed.
  store().setText("ui_language", "zhCn");
  for (auto _ : state) benchmark::DoNotOptimize(store().getText("ui_language"));
}
BENCHMARK(BM_PreferenceGetText)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_PreferenceGetList(benchmark::State& state) {
  // An eight-item list is stored once, and each iteration reads it back whole.
  store().setTextList("ui_read_blog_ids", {"1", "2", "3", "4", "5", "6", "7", "8"});
  for (auto _ : state) benchmark::DoNotOptimize(store().getTextList("ui_read_blog_ids"));
}
BENCHMARK(BM_PreferenceGetList)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The shipped file over a full library configuration, as at start-up.
void BM_ConfigurationLoad(benchmark::State& state) {
  // MIRAXO_SOURCE_DIR points the load at the config/api.yaml shipped in the source tree.
  const fs::path file = fs::path(MIRAXO_SOURCE_DIR) / "config" / "api.yaml";
  // This JSON is built once outside the loop, so each iteration times only fromSources combining
  // it with the file.
  const std::string core =
      Json{{"base_url", "https://core.example.com"},
           {"heartbeat_interval_seconds", 60},
           {"request_timeout_seconds", 20},
           {"mihomo_url_test_url", "https://core.example.com/204"},
           {"renew_plans", {{{"duration_label", "x"}, {"days", 30}, {"usd_price", 9.9}}}}}
          .dump();
  for (auto _ : state) benchmark::DoNotOptimize(miraxo::api::ExternalApiConfig::fromSources(core, file));
}
BENCHMARK(BM_ConfigurationLoad)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
