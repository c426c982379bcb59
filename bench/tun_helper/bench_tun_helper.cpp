// IPC latency of the helper service on loopback: the status round trip (median and p99 over
// 10,000 requests, each on its own connection as clients do) and startCore up to its reply with
// the stand-in core. Run: build/<preset>/bin/bench_tun_helper
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/fake/fake_platform.h"
#include "protocol.h"
#include "service.h"

namespace {

using namespace miraxo::tun;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Opens a new loopback connection for every call, sends the whole line in one send, then reads
// until the service closes the connection or recv fails. If connect fails or the send is short, it
// returns an empty reply, and the callers then see no "ok":true.
std::string roundTrip(std::uint16_t port, const std::string& line) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) reply.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return reply;
}

// Sorts the samples in place and reads percentiles by index. With 10,000 samples the median is
// element 5000 and p99 is element 9900. The min() clamp keeps the p99 index below the size for
// small counts. With no samples, no counters are set.
void reportPercentiles(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  state.counters["max_us"] = micros.back();
}

// Each benchmark gets its own helper service, backed by the fake platform, with its config and
// core logs kept in a fresh temporary folder.
struct Service {
  FakePlatform fake;
  fs::path root;
  std::unique_ptr<HelperService> service;
  Service() {
    char tmpl[] = "/tmp/bench-tun-helper.XXXXXX";
    root = ::mkdtemp(tmpl);
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    // The fake tun device list starts with this device already present.
    fake.tun.devices.insert("MiraxoVPN");
    ServiceOptions options;
    // The benchmarks never assume a port; they read the one in use from service->port().
    options.port = 0;
    options.helperConfigPath = (root / "tun-helper.json").string();
    options.coreLogDir = (root / "logs").string();
    options.helperDir = fs::read_symlink("/proc/self/exe").parent_path().string();
    options.killOrphans = false;
    service = std::make_unique<HelperService>(fake.platform(), options);
    service->start();
  }
  // Resets the service before removing the folder, so the service is gone before its config path
  // and log folder under root are deleted.
  ~Service() {
    service.reset();
    fs::remove_all(root);
  }
};

void BM_StatusRoundTrip(benchmark::State& state) {
  Service s;
  const std::string line = "{\"id\":\"cli-status\",\"cmd\":\"status\"}\n";
  std::vector<double> micros;
  // Reserves space up front so that vector growth does not land inside the timed loop; the
  // benchmark is registered with 10,000 iterations.
  micros.reserve(static_cast<size_t>(state.max_iterations));
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const std::string reply = roundTrip(s.service->port(), line);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    if (reply.find("\"ok\":true") == std::string::npos) state.SkipWithError("status failed");
  }
  reportPercentiles(state, micros);
}
BENCHMARK(BM_StatusRoundTrip)->Iterations(10000)->Unit(benchmark::kMicrosecond);

void BM_StartCoreToReply(benchmark::State& state) {
  Service s;
  // The test core is looked for in the same folder as this benchmark binary.
  const fs::path core = fs::read_symlink("/proc/self/exe").parent_path() / "zurazozuror-testcore";
  if (!fs::exists(core)) {
    state.SkipWithError("build the tun_helper_testcore target first");
    return;
  }
  std::ofstream(s.root / "core.yaml") << "serve\n";
  OrderedJson req;
  req["id"] = "bench";
  req["cmd"] = "startCore";
  req["profile"]["executable"] = core.string();
  req["profile"]["config_path"] = (s.root / "core.yaml").string();
  req["profile"]["log_path"] = (s.root / "logs" / "core.log").string();
  const std::string line = req.dump() + "\n";
  std::vector<double> micros;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const std::string reply = roundTrip(s.service->port(), line);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    // The reply check and the stopCore request run with the benchmark timer paused. Stopping the
    // core here means every iteration starts a core that is not already running.
    state.PauseTiming();
    if (reply.find("\"ok\":true") == std::string::npos) state.SkipWithError(reply.c_str());
    roundTrip(s.service->port(), "{\"id\":\"stop\",\"cmd\":\"stopCore\"}\n");
    state.ResumeTiming();
  }
  reportPercentiles(state, micros);
}
BENCHMARK(BM_StartCoreToReply)->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
