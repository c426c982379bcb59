// A day of the app's background work, fast-forwarded: the real main page
// (controller, API client, core library, proxy core) against the reference
// backend on loopback, signed in and connected in system proxy mode with the
// support chat open and developer mode on. Heartbeats, URL-test and guardian
// polls, support polls and their runtime log lines all run on their own
// timers; the clock jumps to the next timer once the work in flight is done.
//
//   bench_app_day [--hours N] [--warmup-minutes N] [--keep]
// --keep leaves the scratch folder (logs, preferences, the core's home) behind.
//
// Prints the process's RSS, open file descriptors and threads after the
// warm-up and after the day (targets: RSS within 5 MB, no descriptor or thread
// growth), and the runtime log's growth beside what the backend's request
// counts predict.
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <QCoreApplication>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "app/api/external_api_config.h"
#include "app/controller/home_page_state.h"
#include "app/controller/session_flow.h"
#include "app/core_bridge/core_library.h"
#include "app/core_bridge/library_config_provider.h"
#include "app/logging/app_runtime_logger.h"
#include "app/prefs/preference_keys.h"
#include "app/prefs/preferences_store.h"
#include "app/ui/backends/detached_task.h"
#include "app/ui/backends/support/support_chat_view.h"
#include "fast_forward_scheduler.h"
#include "support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using miraxo::bench::FastForwardScheduler;
namespace controller = miraxo::controller;

namespace {

// ---- process figures ----

struct ProcessFigures {
  double rssMb = 0;
  int fds = 0;
  int threads = 0;
};

ProcessFigures figuresOf(const std::string& pid) {
  ProcessFigures f;
  std::ifstream status("/proc/" + pid + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) f.rssMb = std::stod(line.substr(6)) / 1024.0;
    if (line.rfind("Threads:", 0) == 0) f.threads = std::stoi(line.substr(8));
  }
  std::error_code error;
  for (auto it = fs::directory_iterator("/proc/" + pid + "/fd", error);
       !error && it != fs::directory_iterator(); it.increment(error))
    ++f.fds;
  return f;
}

// The proxy core the library started (its pid file), or "" when none runs.
std::string corePid() {
  const char* data = std::getenv("XDG_DATA_HOME");
  std::ifstream file(fs::path(data ? data : "") / "miraxovpn" / "core" / "core.pid");
  long pid = 0;
  file >> pid;
  return pid > 0 && fs::exists("/proc/" + std::to_string(pid)) ? std::to_string(pid) : std::string();
}

std::uintmax_t sizeOf(const fs::path& file) {
  std::error_code error;
  const auto size = fs::file_size(file, error);
  return error ? 0 : size;
}

// Sizes of the files in the log folder (the runtime log and the core's output).
std::map<std::string, std::uintmax_t> filesIn(const fs::path& dir) {
  std::map<std::string, std::uintmax_t> sizes;
  std::error_code error;
  for (auto it = fs::directory_iterator(dir, error); !error && it != fs::directory_iterator();
       it.increment(error))
    if (it->is_regular_file()) sizes[it->path().filename().string()] = sizeOf(it->path());
  return sizes;
}

// ---- the backend's access log: one JSON line per request ----

class RequestCounter {
 public:
  explicit RequestCounter(e2e::Child& backend) {
    _reader = std::thread([this, &backend] {
      while (!_stop) {
        const auto line = backend.readLine(200);
        if (!line) continue;
        try {
          const auto entry = nlohmann::json::parse(*line);
          std::lock_guard lock(_mutex);
          ++_byPath[entry.value("path", "?")];
        } catch (...) {
        }
      }
    });
  }
  ~RequestCounter() {
    _stop = true;
    _reader.join();
  }
  std::map<std::string, long> snapshot() {
    std::lock_guard lock(_mutex);
    return _byPath;
  }

 private:
  std::atomic<bool> _stop{false};
  std::mutex _mutex;
  std::map<std::string, long> _byPath;
  std::thread _reader;
};

long countOf(const std::map<std::string, long>& counts, const std::string& key) {
  const auto it = counts.find(key);
  return it == counts.end() ? 0 : it->second;
}

// Lines of the runtime log by event name.
std::map<std::string, long> eventsIn(const fs::path& log) {
  std::map<std::string, long> events;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    try {
      ++events[nlohmann::json::parse(line).value("event", "?")];
    } catch (...) {
      ++events["(unreadable line)"];
    }
  }
  return events;
}

// ---- the view side: notices and dialogs are only counted ----

struct CountingUi final : controller::HomePageUi {
  std::map<std::string, int> notices;
  int dialogs = 0;

  void showNotice(controller::AppNoticeType, const std::string& title, const std::string&) override {
    ++notices[title];
  }
  QCoro::Task<std::optional<bool>> confirmModeSwitch(miraxo::NetworkMode) override { co_return true; }
  QCoro::Task<std::optional<bool>> confirmTunSwitch(bool) override { co_return false; }
  QCoro::Task<void> showHeartbeatFailureDialog(const std::string&, const std::string&) override {
    ++dialogs;
    co_return;
  }
  void openUpdatePrompt(const miraxo::api::AppVersionInfo&, const std::string&, bool) override {}
  void openLogs() override {}
  void openRescue() override {}
  void setWindowTitle(const std::string&) override {}
  void showFloatingMessage(const std::string&) override {}
};

// Runs the clock a second at a time until `done` holds; false after `limit`.
bool runUntil(FastForwardScheduler& scheduler, const std::function<bool()>& done,
              std::chrono::milliseconds limit) {
  const auto end = scheduler.elapsed() + limit;
  while (!done()) {
    if (scheduler.elapsed() >= end) return false;
    scheduler.runFor(1s);
  }
  return true;
}

void setEnv(const char* name, const fs::path& value) {
  fs::create_directories(value);
  ::setenv(name, value.c_str(), 1);
}

}  // namespace

int main(int argc, char** argv) {
  int hours = 24;
  int warmupMinutes = 15;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--keep") keep = true;
    if (i + 1 < argc && arg == "--hours") hours = std::max(1, std::atoi(argv[++i]));
    if (i + 1 < argc && arg == "--warmup-minutes") warmupMinutes = std::max(0, std::atoi(argv[++i]));
  }

  char dirTemplate[] = "/tmp/bench-app-day-XXXXXX";
  const char* made = ::mkdtemp(dirTemplate);
  if (!made || ::chdir(made) != 0) return 1;
  const fs::path dir = made;
  // Everything per-user (preferences, the library's data folder, the core's
  // home) stays in the scratch folder; the desktop's proxy is left alone.
  setEnv("HOME", dir / "home");
  setEnv("XDG_DATA_HOME", dir / "home/data");
  setEnv("XDG_CONFIG_HOME", dir / "home/config");
  setEnv("XDG_CACHE_HOME", dir / "home/cache");
  setEnv("XDG_RUNTIME_DIR", dir / "home/runtime");
  fs::permissions(dir / "home/runtime", fs::perms::owner_all, fs::perm_options::replace);
  ::setenv("MIRAXOVPN_MIXED_PORT", std::to_string(e2e::freePort()).c_str(), 1);
  ::setenv("MIRAXOVPN_TUN_HELPER_PORT", std::to_string(e2e::freePort()).c_str(), 1);
  ::unsetenv("XDG_CURRENT_DESKTOP");
  ::unsetenv("MIRAXOVPN_GSETTINGS");

  auto backend = std::make_unique<e2e::DevServer>(std::vector<std::string>{"--node-socks", "127.0.0.1:0"});
  if (backend->socksNode.empty()) {
    std::fprintf(stderr, "the backend reported no SOCKS node\n");
    return 1;
  }
  auto requests = std::make_unique<RequestCounter>(*backend->process);
  e2e::trustWorkingConfig();
  e2e::writeConfig(std::string("base_url: \"") + backend->url + "\"\n" +          //
                   "api_envelope_public_key: \"" + backend->publicKey + "\"\n" +  //
                   "core_executable: \"" MIRAXO_REFCORE_PATH "\"\n" +             //
                   "tun_helper_executable: \"bench-has-no-tun-helper\"\n" +       //
                   "development_mode: true\n"
                   "request_timeout_seconds: 15\nregion_cache_days: 7\nheartbeat_interval_seconds: 60\n"
                   "heartbeat_failure_disconnect_threshold: 3\nsupport_chat_poll_interval_seconds: 15\n"
                   "mihomo_url_test_interval_seconds: 30\nmihomo_url_test_tolerance: 50\n"
                   "mihomo_url_test_url: \"" +
                   backend->url +
                   "/healthz\"\nmihomo_url_test_failure_reconnect_threshold: 3\n"
                   "mihomo_url_test_result_stale_seconds: 120\nconnect_node_timeout_seconds: 15\n"
                   "connect_node_timeout_retry_count: 2\nexit_ip_probe_url: \"" +
                   backend->url + "/ip\"\n");

  QCoreApplication app(argc, argv);
  miraxo::api::ExternalApiConfig::setCoreConfigProvider(std::make_shared<miraxo::core::LibraryConfigProvider>(
      std::make_shared<const miraxo::core::CoreLibrary>()));
  FastForwardScheduler scheduler(std::chrono::system_clock::now());
  miraxo::prefs::PreferencesStore preferences(dir / "prefs.sqlite3");
  namespace keys = miraxo::prefs::keys;
  preferences.setBool(keys::kUiDevModeUnlocked, true);
  // Global mode: the URL test and the exit-IP probe travel through the node.
  preferences.setText(keys::kUiNetworkMode, "global");
  // What the start-up check leaves behind when no TUN helper is installed.
  preferences.setBool(keys::kUiTunModeEnabled, false);

  CountingUi ui;
  controller::HomePageDeps deps;
  deps.scheduler = &scheduler;
  deps.ui = &ui;
  deps.preferences = &preferences;
  auto page = std::make_unique<controller::HomePageState>(std::move(deps));
  const ProcessFigures launched = figuresOf("self");

  if (!runUntil(
          scheduler, [&] { return page->startupComplete(); }, 2min)) {
    std::fprintf(stderr, "the main page did not finish starting\n");
    return 1;
  }
  bool signedIn = false;
  miraxo::ui::runDetached([](controller::HomePageState* p, bool* done) -> QCoro::Task<void> {
    QCoro::Task<bool> login = p->sessionFlow().login("vip", "vip12345");
    *done = co_await login;
  }(page.get(), &signedIn));
  if (!runUntil(
          scheduler, [&] { return signedIn; }, 2min)) {
    std::fprintf(stderr, "sign-in failed\n");
    return 1;
  }
  page->connectButton();
  if (!runUntil(
          scheduler, [&] { return page->running() && !page->busy(); }, 3min)) {
    std::fprintf(stderr, "connect failed\n");
    return 1;
  }
  miraxo::ui::SupportChatView chat;
  chat.setPage(page.get());
  chat.setShown(true);
  page->selectSection(static_cast<int>(miraxo::AppSection::support));
  if (!chat.polling()) {
    std::fprintf(stderr, "the support chat is not polling\n");
    return 1;
  }

  const fs::path runtimeLog = miraxo::AppRuntimeLogger::resolveLogFile();
  scheduler.runFor(std::chrono::minutes(warmupMinutes));

  // ---- the day ----
  const ProcessFigures start = figuresOf("self");
  const std::string coreAtStart = corePid();
  const ProcessFigures coreStart = coreAtStart.empty() ? ProcessFigures{} : figuresOf(coreAtStart);
  const std::uintmax_t logAtStart = sizeOf(runtimeLog);
  const auto eventsAtStart = eventsIn(runtimeLog);
  const auto logFilesAtStart = filesIn(runtimeLog.parent_path());
  const auto requestsAtStart = requests->snapshot();
  const std::uint64_t firedAtStart = scheduler.firedCount();
  ui.notices.clear();  // from here on, any notice is the day's
  const auto realStart = std::chrono::steady_clock::now();
  ProcessFigures peak = start;

  std::printf(
      "after warm-up (%d min): RSS %.1f MB, %d fds, %d threads (at launch: %.1f MB, %d fds, %d threads)\n",
      warmupMinutes, start.rssMb, start.fds, start.threads, launched.rssMb, launched.fds, launched.threads);
  std::printf("%5s %9s %5s %8s %12s %10s %9s\n", "hour", "RSS MB", "fds", "threads", "log bytes", "core RSS",
              "running");
  for (int hour = 1; hour <= hours; ++hour) {
    scheduler.runFor(1h);
    const ProcessFigures now = figuresOf("self");
    peak.rssMb = std::max(peak.rssMb, now.rssMb);
    peak.fds = std::max(peak.fds, now.fds);
    peak.threads = std::max(peak.threads, now.threads);
    const std::string core = corePid();
    std::printf("%5d %9.1f %5d %8d %12ju %10.1f %9s\n", hour, now.rssMb, now.fds, now.threads,
                sizeOf(runtimeLog) - logAtStart, core.empty() ? 0.0 : figuresOf(core).rssMb,
                page->running() ? "yes" : "no");
    std::fflush(stdout);
  }
  const double realSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - realStart).count();
  const ProcessFigures end = figuresOf("self");
  const std::string coreAtEnd = corePid();
  const ProcessFigures coreEnd = coreAtEnd.empty() ? ProcessFigures{} : figuresOf(coreAtEnd);
  const std::uintmax_t logGrowth = sizeOf(runtimeLog) - logAtStart;
  auto events = eventsIn(runtimeLog);
  for (const auto& [event, n] : eventsAtStart) events[event] -= n;
  auto served = requests->snapshot();
  for (const auto& [path, n] : requestsAtStart) served[path] -= n;

  std::printf("\n%d h of virtual time in %.0f s (%llu timers fired, %llu settles cut short)\n", hours,
              realSeconds, static_cast<unsigned long long>(scheduler.firedCount() - firedAtStart),
              static_cast<unsigned long long>(scheduler.settleTimeouts()));
  std::printf("app RSS: %.1f -> %.1f MB, growth %.1f MB, peak %.1f MB (target: growth <= 5 MB)\n",
              start.rssMb, end.rssMb, end.rssMb - start.rssMb, peak.rssMb);
  std::printf("app fds: %d -> %d (peak %d); threads: %d -> %d (peak %d) (target: no growth)\n", start.fds,
              end.fds, peak.fds, start.threads, end.threads, peak.threads);
  std::printf("proxy core: pid %s -> %s, RSS %.1f -> %.1f MB, fds %d -> %d, threads %d -> %d\n",
              coreAtStart.empty() ? "-" : coreAtStart.c_str(), coreAtEnd.empty() ? "-" : coreAtEnd.c_str(),
              coreStart.rssMb, coreEnd.rssMb, coreStart.fds, coreEnd.fds, coreStart.threads, coreEnd.threads);

  // What the day asked of the backend, and the log lines it should leave.
  const long heartbeats = countOf(served, "/api/user/heartbeat");
  const long supportPolls = countOf(served, "/api/user/support/messages");
  long encrypted = 0, otherRequests = 0;
  for (const auto& [path, n] : served) (path.rfind("/api/", 0) == 0 ? encrypted : otherRequests) += n;
  std::printf("\nbackend requests: %ld heartbeats, %ld support polls, %ld API calls in all, %ld others\n",
              heartbeats, supportPolls, encrypted, otherRequests);
  long lines = 0;
  for (const auto& [event, n] : events) lines += n;
  // Every encrypted call writes five lines (start, request, raw and business
  // answer, server time) and every timer heartbeat five more (timer, request,
  // decrypted answer, user snapshot, success); the monitors' polls write none
  // while they succeed.
  const std::map<std::string, long> expected = {
      {"api.failover.l1_start", encrypted},
      {"api.request", encrypted},
      {"api.response.raw", encrypted},
      {"api.response.business", encrypted},
      {"api.server_time.synced", encrypted},
      {"heartbeat.timer.start", heartbeats},
      {"heartbeat.tick.request", heartbeats},
      {"heartbeat.tick.response_decrypted", heartbeats},
      {"heartbeat.tick.user_snapshot", heartbeats},
      {"heartbeat.tick.success", heartbeats},
  };
  long expectedLines = 0;
  for (const auto& [event, n] : expected) expectedLines += n;
  std::printf(
      "runtime log: %ju bytes (%.1f MB a day), %ld lines, expected %ld (5 per API call, 5 per heartbeat)\n",
      logGrowth, static_cast<double>(logGrowth) * 24.0 / hours / (1024.0 * 1024.0), lines, expectedLines);
  std::printf("%-44s %8s %10s\n", "event", "lines", "expected");
  auto rows = events;
  for (const auto& [event, n] : expected) rows.emplace(event, 0);
  for (const auto& [event, n] : rows) {
    const auto it = expected.find(event);
    if (n == 0 && it == expected.end()) continue;
    if (it == expected.end())
      std::printf("%-44s %8ld %10s\n", event.c_str(), n, "-");
    else
      std::printf("%-44s %8ld %10ld\n", event.c_str(), n, it->second);
  }
  for (const auto& [file, size] : filesIn(runtimeLog.parent_path())) {
    const auto before = logFilesAtStart.find(file);
    std::printf("log/%s: %ju -> %ju bytes\n", file.c_str(),
                before == logFilesAtStart.end() ? 0 : before->second, size);
  }
  std::printf("notices: ");
  for (const auto& [title, n] : ui.notices) std::printf("\"%s\" x%d  ", title.c_str(), n);
  std::printf("(%d blocking dialogs)\n", ui.dialogs);

  chat.setShown(false);
  chat.setPage(nullptr);
  page->dispose();
  scheduler.settle();
  page.reset();
  requests.reset();
  backend.reset();
  std::error_code ignored;
  fs::current_path("/", ignored);
  if (keep)
    std::printf("kept %s\n", dir.c_str());
  else
    fs::remove_all(dir, ignored);
  return 0;
}
