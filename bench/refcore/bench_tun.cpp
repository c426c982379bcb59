// TUN mode of the reference core, in network namespaces made for the run
// (root and /dev/net/tun needed):
//   bulk TCP upload from the client namespace through the device and the node,
//     against the same upload straight over the veth (and, for scale, through
//     the node without the device), measured in alternating rounds;
//   median connection setup (connect + one round trip) through the device,
//     against the same straight over the veth;
//   the core's resident memory holding 1,000 open flows, against it idle.
// The straight transfers run while the core is up: their sockets carry the
// core's routing mark, which the policy routing lets past the device.
//
//   bench_tun [MiB per transfer, default 512] [rounds, default 3]
// BENCH_MTU=N runs the device with another MTU than the core's default.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "auto_route.h"
#include "netns_lab.h"

using namespace e2e::netns;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint16_t kSinkPort = 9000;
constexpr uint16_t kNodePort = UpstreamSite::kNodePort;

// In the upstream namespace: 'B' + 8-byte length: swallow that many bytes,
// answer 'K'; 'E': echo; anything else: hold the connection open.
class Sink {
 public:
  explicit Sink(const std::string& ns) {
    inNamespace(ns, [&] {
      _listen = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      const int one = 1;
      ::setsockopt(_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(kSinkPort);
      if (::bind(_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(_listen, 4096) != 0)
        throw std::runtime_error("sink cannot listen");
    });
    _stop = ::eventfd(0, EFD_CLOEXEC);
    _thread = std::thread([this] { serve(); });
  }
  ~Sink() {
    const uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(_stop, &one, sizeof one);
    _thread.join();
    for (auto& [fd, c] : _conns) ::close(fd);
    ::close(_listen);
    ::close(_stop);
  }

 private:
  struct Conn {
    char mode = 0;
    char header[8];
    size_t headerBytes = 0;
    uint64_t left = 0;
  };
  void serve() {
    const int ep = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = _listen;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, _listen, &ev);
    ev.data.fd = _stop;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, _stop, &ev);
    std::vector<char> buf(1 << 20);
    epoll_event events[64];
    for (;;) {
      const int n = ::epoll_wait(ep, events, 64, -1);
      for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        if (fd == _stop) {
          ::close(ep);
          return;
        }
        if (fd == _listen) {
          for (int c; (c = ::accept4(_listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
            epoll_event e{};
            e.events = EPOLLIN;
            e.data.fd = c;
            ::epoll_ctl(ep, EPOLL_CTL_ADD, c, &e);
            _conns[c] = Conn{};
          }
          continue;
        }
        Conn& c = _conns[fd];
        for (;;) {
          const ssize_t got = ::recv(fd, buf.data(), buf.size(), 0);
          if (got == 0 || (got < 0 && errno != EAGAIN)) {
            ::close(fd);
            _conns.erase(fd);
            break;
          }
          if (got < 0) break;
          size_t used = 0;
          if (c.mode == 0) c.mode = buf[used++];
          if (c.mode == 'E') {
            [[maybe_unused]] auto w =
                ::send(fd, buf.data() + used, static_cast<size_t>(got) - used, MSG_NOSIGNAL);
            continue;
          }
          if (c.mode != 'B' || c.headerBytes > 8) continue;
          if (c.headerBytes < 8) {
            while (c.headerBytes < 8 && used < static_cast<size_t>(got))
              c.header[c.headerBytes++] = buf[used++];
            if (c.headerBytes < 8) continue;
            std::memcpy(&c.left, c.header, 8);
          }
          c.left -= std::min<uint64_t>(c.left, static_cast<size_t>(got) - used);
          if (c.left == 0) {
            c.headerBytes = 9;  // answered
            [[maybe_unused]] auto w = ::send(fd, "K", 1, MSG_NOSIGNAL);
          }
        }
      }
    }
  }

  int _listen = -1, _stop = -1;
  std::thread _thread;
  std::map<int, Conn> _conns;
};

void sendAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) throw std::runtime_error(std::string("send: ") + std::strerror(errno));
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void recvExactly(int fd, char* p, size_t n) {
  while (n > 0) {
    const ssize_t r = ::recv(fd, p, n, 0);
    if (r <= 0) throw std::runtime_error("recv failed");
    p += r;
    n -= static_cast<size_t>(r);
  }
}

enum class Path { Straight, Node, Device };

// A blocking connection from the client namespace to the sink, over `path`.
// Call from a thread inside the client namespace.
int open(Path path) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (path != Path::Device) {
    const uint32_t mark = miraxo::refcore::kDefaultRoutingMark;
    ::setsockopt(fd, SOL_SOCKET, SO_MARK, &mark, sizeof mark);
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(path == Path::Node ? kNodePort : kSinkPort);
  ::inet_pton(AF_INET, Lab::kUpstreamV4, &a.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    throw std::runtime_error(std::string("connect: ") + std::strerror(errno));
  if (path == Path::Node) {
    char greeting[] = {5, 1, 0};
    sendAll(fd, greeting, 3);
    char reply[10];
    recvExactly(fd, reply, 2);
    char request[10] = {5, 1, 0, 1};
    std::memcpy(request + 4, &a.sin_addr, 4);
    request[8] = static_cast<char>(kSinkPort >> 8);
    request[9] = static_cast<char>(kSinkPort & 0xff);
    sendAll(fd, request, 10);
    recvExactly(fd, reply, 10);
    if (reply[1] != 0) throw std::runtime_error("the node refused");
  }
  return fd;
}

// MB/s of one upload of `bytes`.
double upload(const std::string& ns, Path path, uint64_t bytes) {
  double rate = 0;
  inNamespace(ns, [&] {
    static std::vector<char> chunk(1 << 20, 'x');
    const auto start = Clock::now();
    const int fd = open(path);
    char head[9] = {'B'};
    std::memcpy(head + 1, &bytes, 8);
    sendAll(fd, head, 9);
    for (uint64_t left = bytes; left > 0;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
      sendAll(fd, chunk.data(), n);
      left -= n;
    }
    char k;
    recvExactly(fd, &k, 1);
    ::close(fd);
    rate = static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(Clock::now() - start).count();
  });
  return rate;
}

// Microseconds for connect + one echo round trip, `count` times.
std::vector<double> setups(const std::string& ns, Path path, int count) {
  std::vector<double> out;
  inNamespace(ns, [&] {
    for (int i = 0; i < count; ++i) {
      const auto start = Clock::now();
      const int fd = open(path);
      sendAll(fd, "Ep", 2);
      char p;
      recvExactly(fd, &p, 1);
      out.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      ::close(fd);
    }
  });
  return out;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

long statusKb(pid_t pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
  return 0;
}

double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(s.substr(s.rfind(')') + 2));
  std::string x;
  unsigned long utime = 0, stime = 0;
  for (int i = 0; i < 11; ++i) fields >> x;
  fields >> utime >> stime;
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t mib = argc > 1 ? std::stoull(argv[1]) : 512;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 3;
  if (const std::string why = unavailableReason(); !why.empty()) {
    std::printf("bench_tun: skipped: %s\n", why.c_str());
    return 0;
  }
  rlimit r{};
  ::getrlimit(RLIMIT_NOFILE, &r);
  r.rlim_cur = r.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &r);

  UpstreamSite site(ZURAZOZUROR_PATH);
  const Lab& lab = site.lab;
  Sink sink(lab.upstream);
  std::ofstream(lab.dir / "client.yaml")
      << "mixed-port: 17890\nmode: rule\nlog-level: error\nproxies:\n  - {name: node, type: socks5, server: "
      << Lab::kUpstreamV4 << ", port: " << kNodePort << "}\nrules:\n  - MATCH,node\n"
      << "tun:\n  enable: true\n  stack: system\n  auto-route: true\n  auto-detect-interface: true\n"
      << "  dns-hijack: [any:53]\n"
      << (std::getenv("BENCH_MTU") ? std::string("  mtu: ") + std::getenv("BENCH_MTU") + "\n"
                                   : std::string());
  Process core(
      lab.client,
      {ZURAZOZUROR_PATH, "-d", (lab.dir / "client").string(), "-f", (lab.dir / "client.yaml").string()},
      lab.dir / "client.log");
  // With log-level error the core says nothing when ready: wait for its routing.
  for (int i = 0; i < 500 && ip({"-n", lab.client, "rule"}).output.find("28024") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!core.running()) {
    std::fprintf(stderr, "the core did not start: %s\n", core.output().c_str());
    return 1;
  }
  const long idleKb = statusKb(core.pid(), "VmRSS:");

  // Throughput, alternating so that the machine's load hits all paths alike.
  const uint64_t bytes = mib << 20;
  std::vector<double> straight, viaNode, device, ratios;
  double coreCpu = 0;
  upload(lab.client, Path::Device, 16 << 20);  // warm-up
  for (int i = 0; i < rounds; ++i) {
    straight.push_back(upload(lab.client, Path::Straight, bytes));
    viaNode.push_back(upload(lab.client, Path::Node, bytes));
    const double before = cpuSeconds(core.pid());
    device.push_back(upload(lab.client, Path::Device, bytes));
    coreCpu += cpuSeconds(core.pid()) - before;
    ratios.push_back(device.back() / straight.back());
    std::printf("round %d: straight %.0f MB/s, node without device %.0f MB/s, device+node %.0f MB/s (%.2f)\n",
                i + 1, straight.back(), viaNode.back(), device.back(), ratios.back());
  }
  std::printf(
      "throughput (%llu MiB uploads, median of %d): device+node %.0f MB/s vs straight %.0f MB/s = %.2f "
      "(target >= 0.60); node without device %.0f MB/s; core CPU %.2f s per GiB\n",
      static_cast<unsigned long long>(mib), rounds, median(device), median(straight), median(ratios),
      median(viaNode), coreCpu / (static_cast<double>(rounds) * static_cast<double>(mib) / 1024.0));

  // Connection setup.
  setups(lab.client, Path::Device, 20);
  const double setupStraight = median(setups(lab.client, Path::Straight, 300));
  const double setupDevice = median(setups(lab.client, Path::Device, 300));
  std::printf("connection setup (median of 300): device+node %.0f us vs straight %.0f us: overhead %.0f us\n",
              setupDevice, setupStraight, setupDevice - setupStraight);

  // Memory with 1,000 open flows.
  std::vector<int> held;
  inNamespace(lab.client, [&] {
    for (int i = 0; i < 1000; ++i) {
      const int fd = open(Path::Device);
      sendAll(fd, "H", 1);
      held.push_back(fd);
    }
  });
  // Every flow is through once the node has answered it: one echo more settles the rest.
  setups(lab.client, Path::Device, 1);
  const long heldKb = statusKb(core.pid(), "VmRSS:");
  std::printf("core memory: %ld kB idle, %ld kB with 1,000 open flows (%.1f kB per flow)\n", idleKb, heldKb,
              static_cast<double>(heldKb - idleKb) / 1000.0);
  for (int fd : held) ::close(fd);
  return 0;
}
