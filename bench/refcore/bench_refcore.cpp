// Reference proxy core benchmarks, each against a direct loopback baseline
// measured in the same run:
//   throughput of a 1 GiB upload through a CONNECT tunnel vs. direct,
//   resident memory of the core holding 1,000 idle tunnels,
//   median connection setup (connect + CONNECT + first round trip) vs. direct.
// The real zurazozuror program is started once for all of them.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Port 0 lets the kernel choose, and the chosen port comes back through the reference parameter;
// the 4096 backlog leaves room for bursts of connections such as the 1,000 idle tunnels.
int listenLoopback(uint16_t& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4096) != 0)
    throw std::runtime_error("listen failed");
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

int connectLoopback(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  // TCP_NODELAY makes the one-byte ping leave at once instead of waiting to be coalesced.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    throw std::runtime_error("connect failed");
  }
  return fd;
}

// send may write only part of the buffer, so the loop resumes at the remainder; MSG_NOSIGNAL turns
// a closed peer into an error return instead of SIGPIPE, and zero or an error throws.
void sendAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) throw std::runtime_error("send failed");
    p += w;
    n -= static_cast<size_t>(w);
  }
}

// Loops until exactly n bytes have arrived; a return of 0 means the peer closed first and throws,
// just as an error does.
void recvExactly(int fd, char* p, size_t n) {
  while (n > 0) {
    ssize_t r = recv(fd, p, n, 0);
    if (r <= 0) throw std::runtime_error("recv failed");
    p += r;
    n -= static_cast<size_t>(r);
  }
}

// Single-threaded epoll server: echoes whatever arrives, except that a
// connection whose first byte is 'S' is a sink that answers one byte after
// the announced number of bytes (8-byte count after the 'S').
class LoopbackServer {
 public:
  LoopbackServer() {
    _listenFd = listenLoopback(_port);
    // The listening socket exists before the thread starts, so port() is valid as soon as the
    // constructor returns.
    _thread = std::thread([this] { run(); });
  }
  ~LoopbackServer() {
    _stop = true;
    // Shutting down the listening socket, together with the 100 ms epoll timeout in run, lets the
    // loop notice _stop within about 100 ms before the join.
    shutdown(_listenFd, SHUT_RDWR);
    _thread.join();
    close(_listenFd);
  }
  uint16_t port() const { return _port; }

 private:
  // State for one accepted connection: head buffers the first bytes until the kind is decided; for
  // a sink, want is the announced byte count and got counts the bytes after the 9-byte header.
  struct Peer {
    int fd = -1;
    bool sink = false, decided = false;
    uint64_t want = 0, got = 0;
    std::string head;
  };

  void run() {
    int ep = epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{EPOLLIN, {}};
    // A null data pointer marks the listening socket, while every peer's entry carries its Peer*.
    ev.data.ptr = nullptr;
    epoll_ctl(ep, EPOLL_CTL_ADD, _listenFd, &ev);
    // One 1 MiB buffer is reused for every recv.
    std::vector<char> buf(1 << 20);
    epoll_event events[256];
    // Kept so every Peer can be closed and freed once the loop ends.
    std::vector<Peer*> peers;
    while (!_stop) {
      int n = epoll_wait(ep, events, 256, 100);
      for (int i = 0; i < n; ++i) {
        auto* peer = static_cast<Peer*>(events[i].data.ptr);
        if (!peer) {
          int fd = accept4(_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
          if (fd < 0) continue;
          auto* p = new Peer;
          p->fd = fd;
          peers.push_back(p);
          epoll_event pe{EPOLLIN, {}};
          pe.data.ptr = p;
          epoll_ctl(ep, EPOLL_CTL_ADD, fd, &pe);
          continue;
        }
        // MSG_DONTWAIT keeps one peer from blocking the loop; a result of 0 or an error ends that
        // peer.
        ssize_t r = recv(peer->fd, buf.data(), buf.size(), MSG_DONTWAIT);
        if (r <= 0) {
          // The peer leaves epoll and is shut down, but its fd is closed and its Peer freed only
          // when run exits.
          epoll_ctl(ep, EPOLL_CTL_DEL, peer->fd, nullptr);
          shutdown(peer->fd, SHUT_RDWR);
          continue;
        }
        const char* data = buf.data();
        size_t len = static_cast<size_t>(r);
        if (!peer->decided) {
          peer->head.append(data, len);
          // Any first byte other than 'S' makes an echo peer, and everything buffered so far is
          // echoed at once.
          if (peer->head[0] != 'S') {
            peer->decided = true;
            sendAll(peer->fd, peer->head.data(), peer->head.size());
            continue;
          }
          // A sink needs the 'S' and all 8 count bytes; until then the bytes keep collecting in
          // head.
          if (peer->head.size() < 9) continue;
          peer->decided = peer->sink = true;
          // The count is read in host byte order, the same way upload wrote it; bytes past the
          // header count as received, so a first recv of 65,536 bytes gives got = 65,527.
          std::memcpy(&peer->want, peer->head.data() + 1, 8);
          peer->got = peer->head.size() - 9;
        } else if (peer->sink) {
          peer->got += len;
        } else {
          sendAll(peer->fd, data, len);
          continue;
        }
        // The ack is sent once; setting want to UINT64_MAX keeps later bytes from triggering a
        // second ack.
        if (peer->sink && peer->got >= peer->want) {
          char ack = 'k';
          sendAll(peer->fd, &ack, 1);
          peer->want = UINT64_MAX;
        }
      }
    }
    for (auto* p : peers) {
      close(p->fd);
      delete p;
    }
    close(ep);
  }

  int _listenFd;
  uint16_t _port = 0;
  std::atomic<bool> _stop{false};
  std::thread _thread;
};

struct Core {
  pid_t pid = -1;
  uint16_t port = 0;
  std::string dir;
};

// A probe listen finds a free port number and is closed again so the core can bind that port.
Core startCore() {
  uint16_t port;
  int probe = listenLoopback(port);
  close(probe);
  char dir[] = "/tmp/bench-refcore-XXXXXX";
  if (!mkdtemp(dir)) throw std::runtime_error("mkdtemp failed");
  std::string cfg = std::string(dir) + "/config.yaml";
  std::ofstream(cfg) << "mixed-port: " << port
                     << "\nallow-lan: false\nlog-level: info\nrules:\n  - MATCH,DIRECT\n";
  Core c;
  c.port = port;
  c.dir = dir;
  c.pid = fork();
  if (c.pid == 0) {
    // The child's stdout goes to /dev/null so core output does not mix with the benchmark report;
    // stderr is left as it is.
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execl(ZURAZOZUROR_PATH, "zurazozuror", "-d", dir, "-f", cfg.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Ready once it accepts.
  for (int i = 0; i < 500; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    if (ok) return c;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error("core did not start");
}

LoopbackServer* gServer = nullptr;
Core gCore;

int openTunnel(uint16_t target) {
  // Every tunnel is a fresh connection to the core's mixed port, followed by an HTTP CONNECT to
  // the loopback target.
  int fd = connectLoopback(gCore.port);
  std::string req = "CONNECT 127.0.0.1:" + std::to_string(target) + " HTTP/1.1\r\nHost: x\r\n\r\n";
  sendAll(fd, req.data(), req.size());
  static const std::string ok = "HTTP/1.1 200 Connection established\r\n\r\n";
  std::string got(ok.size(), '\0');
  // Reads exactly the length of the expected reply, so no tunnel data is consumed; any other reply
  // of that length throws.
  recvExactly(fd, got.data(), got.size());
  if (got != ok) throw std::runtime_error("tunnel refused");
  return fd;
}

// 2^30 bytes, sent as 1,024 chunks of 1 MiB.
constexpr uint64_t kTransfer = 1ull << 30;
double gDirectMBps = 0, gProxyMBps = 0;
std::vector<double> gDirectSetupUs, gProxySetupUs;
double gIdleRssMB = 0;

double upload(int fd) {
  std::vector<char> chunk(1 << 20, 'x');
  // 'S' followed by the 8-byte count turns the server's side of the connection into a sink that
  // acks once all kTransfer bytes have arrived.
  char head[9] = {'S'};
  uint64_t n = kTransfer;
  std::memcpy(head + 1, &n, 8);
  auto start = Clock::now();
  sendAll(fd, head, 9);
  for (uint64_t sent = 0; sent < kTransfer; sent += chunk.size()) sendAll(fd, chunk.data(), chunk.size());
  char ack;
  // Waiting for the ack stops the clock only when the server holds every byte, not when the local
  // send buffer has taken them.
  recvExactly(fd, &ack, 1);
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  close(fd);
  // Returns MiB/s as 1,024 MiB over the elapsed seconds, so 2 s gives 512 MiB/s; the fd is closed
  // here, so callers hand over ownership.
  return static_cast<double>(kTransfer) / (1024.0 * 1024.0) / secs;
}

void BM_Throughput1GiB_Direct(benchmark::State& state) {
  // Each connection is closed inside upload.
  for (auto _ : state) gDirectMBps = upload(connectLoopback(gServer->port()));
  state.counters["MiB/s"] = gDirectMBps;
}

// utime + stime of a process, in seconds.
double cpuSeconds(pid_t pid) {
  // The command name in parentheses may contain spaces, so fields are read after the last ')';
  // close + 2 skips ") " and starts at field 3.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string f;
  double ticks = 0;
  // Fields 14 and 15 are utime and stime in clock ticks; dividing by _SC_CLK_TCK gives seconds, so
  // 250 ticks at 100 per second is 2.5 s. An unreadable file gives 0.
  for (int i = 3; fields >> f; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(f);
    if (i == 15) break;
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double gCoreCpuPerGiB = 0;

void BM_Throughput1GiB_Proxy(benchmark::State& state) {
  for (auto _ : state) {
    // The core's CPU time is read before and after one upload; the difference is what relaying 1
    // GiB cost the core.
    double before = cpuSeconds(gCore.pid);
    gProxyMBps = upload(openTunnel(gServer->port()));
    gCoreCpuPerGiB = cpuSeconds(gCore.pid) - before;
  }
  state.counters["MiB/s"] = gProxyMBps;
  state.counters["core_cpu_s"] = gCoreCpuPerGiB;
}

double roundTripSetup(bool viaProxy) {
  // Timed: the connect, the CONNECT exchange when going through the proxy, and one echoed byte;
  // 'p' is not 'S', so the server echoes it.
  auto start = Clock::now();
  int fd = viaProxy ? openTunnel(gServer->port()) : connectLoopback(gServer->port());
  char b = 'p';
  sendAll(fd, &b, 1);
  recvExactly(fd, &b, 1);
  double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  close(fd);
  return us;
}

// Takes a copy, so sorting leaves the global samples in order; for even sizes the upper middle is
// used, index 1,000 of 2,000. An empty vector gives 0.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_Setup_Direct(benchmark::State& state) {
  // Samples accumulate across all iterations, and the same vector feeds the summary that main
  // prints.
  for (auto _ : state) gDirectSetupUs.push_back(roundTripSetup(false));
  state.counters["median_us"] = median(gDirectSetupUs);
}

void BM_Setup_Proxy(benchmark::State& state) {
  for (auto _ : state) gProxySetupUs.push_back(roundTripSetup(true));
  state.counters["median_us"] = median(gProxySetupUs);
}

long rssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

void BM_Idle1000Tunnels_Rss(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<int> fds;
    // All 1,000 tunnels stay open while the core's RSS is read, and only then are they closed.
    for (int i = 0; i < 1000; ++i) fds.push_back(openTunnel(gServer->port()));
    gIdleRssMB = static_cast<double>(rssKiB(gCore.pid)) / 1024.0;
    for (int fd : fds) close(fd);
  }
  state.counters["core_rss_MB"] = gIdleRssMB;
}

}  // namespace

// A single iteration for the 1 GiB transfers and for the RSS snapshot; 2,000 iterations give each
// setup benchmark 2,000 samples.
BENCHMARK(BM_Throughput1GiB_Direct)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Throughput1GiB_Proxy)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Setup_Direct)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Setup_Proxy)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Idle1000Tunnels_Rss)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // A second guard beside MSG_NOSIGNAL, so a peer that closes never ends the process.
  signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  // The server and the core start after Initialize and before any benchmark, since every benchmark
  // reads gServer and gCore.
  LoopbackServer server;
  gServer = &server;
  gCore = startCore();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The core is stopped and its folder removed before the summary; the server runs until main
  // returns.
  kill(gCore.pid, SIGTERM);
  waitpid(gCore.pid, nullptr, 0);
  std::filesystem::remove_all(gCore.dir);

  // The ratio is guarded so that a zero direct rate prints 0 instead of dividing by zero.
  std::printf("\nthroughput: direct %.0f MiB/s, proxy %.0f MiB/s, ratio %.1f %% (target >= 70 %%)\n",
              gDirectMBps, gProxyMBps, gDirectMBps > 0 ? 100.0 * gProxyMBps / gDirectMBps : 0.0);
  double d = median(gDirectSetupUs), p = median(gProxySetupUs);
  std::printf("core CPU time for the 1 GiB relay: %.2f s\n", gCoreCpuPerGiB);
  // The overhead is the proxy median minus the direct median.
  std::printf("setup median: direct %.0f us, proxy %.0f us, overhead %.0f us (target <= 1000 us)\n", d, p,
              p - d);
  std::printf("core RSS with 1,000 idle tunnels: %.1f MB (target <= 32 MB)\n", gIdleRssMB);
  return 0;
}
