// Encrypted heartbeats per second against the real backend on loopback:
// every iteration seals a request, posts it on a kept-alive connection and
// opens the sealed answer. Target: at least 2,000 per second.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "envelope/envelope.h"

namespace {

using Json = nlohmann::ordered_json;

// Runs the development backend as a child process for the whole benchmark, learns its URL and
// public key from the first two lines of its stdout, and logs in once so every heartbeat can carry
// the token.
struct Backend {
  pid_t pid = -1;
  std::string url;
  std::string publicKey;
  std::string token;
  std::filesystem::path dir;

  Backend() {
    // The folder name carries the process id, and anything left from an earlier run with the same
    // id is removed first.
    dir = std::filesystem::temp_directory_path() / ("bench-devserver-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    pid = fork();
    if (pid == 0) {
      // The child's stdout becomes the pipe's write end; listening on port 0 lets the server
      // choose its own port and report it as the first line.
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      execl(MIRAXO_DEVSERVER_PATH, MIRAXO_DEVSERVER_PATH, "--listen", "127.0.0.1:0", "--data", dir.c_str(),
            "--seed", "demo", "--no-access-log", static_cast<char*>(nullptr));
      // Reached only if execl fails.
      _exit(127);
    }
    close(fds[1]);
    // Reads one byte at a time up to a newline or the end of the pipe, so nothing past the line is
    // consumed.
    auto line = [&] {
      std::string s;
      char c;
      while (read(fds[0], &c, 1) == 1 && c != '\n') s += c;
      return s;
    };
    url = line();
    publicKey = Json::parse(line())["public_key"].get<std::string>();
    close(fds[0]);
    token = call(*client(), "/api/user/auth/login",
                 {{"username", "vip"},
                  {"password", "vip12345"},
                  {"device_id", "bench-device"}})["data"]["access_token"];
  }
  ~Backend() {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    std::filesystem::remove_all(dir);
  }

  // Each caller gets its own client; keep-alive reuses one connection across calls and nodelay
  // sends the small posts at once.
  std::unique_ptr<httplib::Client> client() const {
    auto c = std::make_unique<httplib::Client>(url);
    c->set_keep_alive(true);
    c->set_tcp_nodelay(true);
    return c;
  }

  Json call(httplib::Client& c, const std::string& path, const Json& payload) const {
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // Sealed with the current Unix time in seconds; the key returned in sealed is the one that
    // opens the answer.
    auto sealed = miraxo::envelope::sealRequest(payload.dump(), now, publicKey);
    auto res = c.Post(path.c_str(), sealed.envelope.dump(), "application/json");
    if (!res) throw std::runtime_error("no answer");
    return Json::parse(miraxo::envelope::openResponse(Json::parse(res->body), sealed.key));
  }
};

Backend& backend() {
  static Backend b;
  return b;
}

// Each benchmark thread creates its own client, so 8 threads mean 8 kept-alive connections to the
// one shared backend.
void BM_EncryptedHeartbeat(benchmark::State& state) {
  auto& b = backend();
  auto client = b.client();
  const Json payload{{"access_token", b.token}, {"device_id", "bench-device"}};
  for (auto _ : state) {
    auto answer = b.call(*client, "/api/user/heartbeat", payload);
    if (!answer.value("ok", false)) state.SkipWithError("heartbeat failed");
    benchmark::DoNotOptimize(answer);
  }
  // kIsRate divides the iteration count by elapsed time, and with several threads the library sums
  // the per-thread counters.
  state.counters["heartbeats_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// Real time rather than CPU time, since each thread mostly waits on the network; each thread count
// runs for at least 3 seconds.
BENCHMARK(BM_EncryptedHeartbeat)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
