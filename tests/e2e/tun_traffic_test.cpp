// The reference core's TUN mode carrying real traffic, in network namespaces
// made for the run: the core runs in the client namespace with its device
// and auto-route; a second core serves as the SOCKS5 node in the upstream
// namespace, next to a web server that tells each caller its address. Needs
// root and /dev/net/tun; skips otherwise.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "auto_route.h"
#include "netns_lab.h"
#include "tun_packet.h"
#include "tun_packets.h"
#include "upstream_suite.h"

using namespace e2e::netns;
namespace rc = miraxo::refcore;

namespace {

constexpr uint16_t kWebPort = UpstreamSite::kWebPort;
constexpr uint16_t kNodePort = UpstreamSite::kNodePort;
const std::string kWeb = std::string(Lab::kWebName) + ":" + std::to_string(kWebPort);

sockaddr_storage socketAddress(const std::string& host, uint16_t port, socklen_t& len) {
  sockaddr_storage ss{};
  if (host.find(':') == std::string::npos) {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &a->sin_addr);
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    ::inet_pton(AF_INET6, host.c_str(), &a->sin6_addr);
    len = sizeof *a;
  }
  return ss;
}

// A non-blocking connect from the client namespace: true when it completes
// within timeoutMs, false when it fails or nothing answers.
bool connects(const std::string& ns, const std::string& host, uint16_t port, int timeoutMs) {
  bool ok = false;
  inNamespace(ns, [&] {
    socklen_t len;
    sockaddr_storage ss = socketAddress(host, port, len);
    const int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0) {
      ok = true;
    } else if (errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int err = 0;
      socklen_t l = sizeof err;
      ok = ::poll(&p, 1, timeoutMs) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &l) == 0 && err == 0;
    }
    ::close(fd);
  });
  return ok;
}

// One DNS question over UDP or TCP from the client namespace; the address in
// the answer ("" when there is none), or "error: ..." when nothing came back.
std::string resolve(const std::string& ns, const std::string& server, const std::string& name, uint16_t type,
                    bool overTcp) {
  std::string result = "error: no answer";
  inNamespace(ns, [&] {
    socklen_t len;
    const sockaddr_storage ss = socketAddress(server, 53, len);
    const int fd = ::socket(ss.ss_family, (overTcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&ss), len) != 0) {
      result = std::string("error: connect: ") + std::strerror(errno);
      ::close(fd);
      return;
    }
    std::vector<uint8_t> query = tun_test::dnsQuery(0x4242, name, type);
    if (overTcp) {
      query.insert(query.begin(), {uint8_t(query.size() >> 8), uint8_t(query.size())});
    }
    ::send(fd, query.data(), query.size(), MSG_NOSIGNAL);
    std::vector<uint8_t> answer;
    uint8_t buf[4096];
    for (;;) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      answer.insert(answer.end(), buf, buf + n);
      // UDP: one datagram; TCP: until the length prefix is satisfied.
      if (!overTcp || (answer.size() >= 2 && answer.size() >= 2u + ((answer[0] << 8) | answer[1]))) break;
    }
    ::close(fd);
    if (overTcp && answer.size() >= 2) answer.erase(answer.begin(), answer.begin() + 2);
    if (answer.size() < 12 || answer[0] != 0x42 || answer[1] != 0x42) {
      result = "error: bad answer";
      return;
    }
    result.clear();
    if (answer[7] == 0) return;
    const size_t rdlen = type == 28 ? 16 : 4;
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(rdlen == 16 ? AF_INET6 : AF_INET, answer.data() + answer.size() - rdlen, text, sizeof text);
    result = text;
  });
  return result;
}

// What crossed the wire to or from port `port`, as "proto src -> dst:port" lines.
std::vector<std::string> trafficOnPort(const std::vector<std::vector<uint8_t>>& packets, uint16_t port,
                                       const std::string& fromAddress = {}) {
  std::vector<std::string> hits;
  for (const auto& bytes : packets) {
    const auto r = rc::tun::parsePacket(bytes);
    if (!r.ok() || !(r.packet.isTcp() || r.packet.isUdp())) continue;
    const auto& p = r.packet;
    if (p.srcPort != port && p.dstPort != port) continue;
    if (!fromAddress.empty() && p.src.toString() != fromAddress) continue;
    hits.push_back(std::string(p.isTcp() ? "tcp " : "udp ") + p.src.toString() + " -> " + p.dst.toString() +
                   ":" + std::to_string(p.dstPort));
  }
  return hits;
}

// A DNS server in the upstream namespace: every A question gets `address`,
// other questions an empty answer. Notes each question as "name A" or "name other".
class TinyDns {
 public:
  TinyDns(const std::string& ns, const std::string& address) {
    inNamespace(ns, [&] {
      _fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      socklen_t len;
      const sockaddr_storage ss = socketAddress(Lab::kUpstreamV4, 53, len);
      if (::bind(_fd, reinterpret_cast<const sockaddr*>(&ss), len) != 0)
        throw std::runtime_error("dns server cannot bind");
    });
    ::inet_pton(AF_INET, address.c_str(), _address);
    _thread = std::thread([this] { serve(); });
  }
  ~TinyDns() {
    ::shutdown(_fd, SHUT_RDWR);
    _thread.join();
    ::close(_fd);
  }
  std::vector<std::string> asked() {
    std::lock_guard lock(_mutex);
    return _asked;
  }

 private:
  void serve() {
    uint8_t q[512];
    sockaddr_storage from{};
    socklen_t len = sizeof from;
    for (ssize_t n; (n = ::recvfrom(_fd, q, sizeof q, 0, reinterpret_cast<sockaddr*>(&from), &len)) > 12;
         len = sizeof from) {
      std::vector<uint8_t> a(q, q + n);
      size_t end = 12;
      std::string name;
      while (end < a.size() && a[end] != 0) {
        name += (name.empty() ? "" : ".") + std::string(a.begin() + end + 1, a.begin() + end + 1 + a[end]);
        end += a[end] + 1;
      }
      const bool typeA = end + 2 < a.size() && a[end + 2] == 1;
      {
        std::lock_guard lock(_mutex);
        _asked.push_back(name + (typeA ? " A" : " other"));
      }
      a.resize(end + 5);
      a[2] = 0x81;
      a[3] = 0x80;
      a[7] = typeA ? 1 : 0;
      if (typeA)
        a.insert(a.end(), {0xc0, 0x0c, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, _address[0], _address[1], _address[2],
                           _address[3]});
      ::sendto(_fd, a.data(), a.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }
  int _fd = -1;
  uint8_t _address[4] = {};
  std::thread _thread;
  std::mutex _mutex;
  std::vector<std::string> _asked;
};

std::vector<std::string> ourRouting(const std::string& ns) {
  std::vector<std::string> found;
  inNamespace(ns, [&] { found = autoRouteEntries(); });
  return found;
}

class TunTraffic : public UpstreamSuite {
 protected:
  // The core under test in the client namespace, serving once its device is up.
  std::unique_ptr<Process> startCore(const std::string& extraRules = {}) {
    const fs::path config = lab->dir / "client.yaml";
    std::ofstream(config, std::ios::trunc)
        << "mixed-port: 17890\nmode: rule\nlog-level: info\nipv6: true\n"
        << "proxies:\n  - {name: node, type: socks5, server: " << Lab::kUpstreamV4 << ", port: " << kNodePort
        << "}\nrules:\n"
        << extraRules << "  - MATCH,node\n"
        << "tun:\n  enable: true\n  device: MiraxoVPN\n  stack: system\n  auto-route: true\n"
        << "  auto-detect-interface: true\n  dns-hijack: [any:53]\n"
        << "dns:\n  enable: true\n  enhanced-mode: fake-ip\n";
    static int run = 0;
    auto core = std::make_unique<Process>(
        lab->client,
        std::vector<std::string>{ZURAZOZUROR_PATH, "-d", (lab->dir / "client").string(), "-f",
                                 config.string()},
        lab->dir / ("client-" + std::to_string(++run) + ".log"));
    EXPECT_TRUE(core->waitForOutput("tun: device MiraxoVPN serving")) << core->output();
    return core;
  }

  std::string fetch(const std::vector<std::string>& args) {
    std::string error;
    const std::string body = curl(lab->client, args, &error);
    EXPECT_FALSE(body.empty()) << error;
    return body;
  }
};

}  // namespace

TEST_F(TunTraffic, NamesResolveInsideTheCoreAndTheFetchGoesThroughTheNode) {
  auto core = startCore();
  Capture wire(lab->upstream, lab->upstreamVeth);

  // The system resolver asks 198.51.100.2, where nothing answers DNS: only
  // the core can have answered, and only the node knows the name.
  for (const char* family : {"-4", "-6"}) {
    SCOPED_TRACE(family);
    EXPECT_PRED1(Lab::isNode, fetch({family, "http://" + kWeb + "/"}));
  }
  // Questions straight to any server, over UDP and TCP, in both families.
  const std::string v4 = resolve(lab->client, Lab::kUpstreamV4, Lab::kWebName, 1, false);
  EXPECT_EQ(v4.rfind("198.18.", 0), 0u) << v4;
  EXPECT_EQ(resolve(lab->client, "192.0.2.53", Lab::kWebName, 1, true), v4);
  EXPECT_EQ(resolve(lab->client, Lab::kUpstreamV6, Lab::kWebName, 28, false).rfind("fdb5:9c41:7e02:f::", 0),
            0u);
  EXPECT_EQ(resolve(lab->client, Lab::kUpstreamV4, "other.test", 15, true), "") << "no record for MX";

  const auto packets = wire.take();
  EXPECT_FALSE(trafficOnPort(packets, kNodePort).empty()) << "the capture saw nothing at all";
  const auto dns = trafficOnPort(packets, 53);
  EXPECT_TRUE(dns.empty()) << "DNS left the machine: " << dns.front();
  EXPECT_NE(core->output().find("--> " + kWeb + " rule=MATCH,node outbound=node result=ok"),
            std::string::npos)
      << core->output();
}

TEST_F(TunTraffic, AddressesOfBothFamiliesGoThroughTheNodeAndOtherUdpIsRefused) {
  auto core = startCore();
  Capture wire(lab->upstream, lab->upstreamVeth);
  // Direct from the client these would show the client's own addresses.
  EXPECT_PRED1(Lab::isNode, fetch({"http://" + std::string(Lab::kUpstreamV4) + ":8080/"}));
  EXPECT_PRED1(Lab::isNode, fetch({"http://[" + std::string(Lab::kUpstreamV6) + "]:8080/"}));
  const auto packets = wire.take();
  for (const char* client : {Lab::kClientV4, Lab::kClientV6}) {
    const auto leaked = trafficOnPort(packets, kWebPort, client);
    EXPECT_TRUE(leaked.empty()) << "went out past the device: " << leaked.front();
  }

  // UDP that no outbound carries is refused at once (QUIC falls back to TCP).
  for (const char* server : {Lab::kUpstreamV4, Lab::kUpstreamV6}) {
    SCOPED_TRACE(server);
    int error = 0;
    inNamespace(lab->client, [&] {
      socklen_t len;
      const sockaddr_storage ss = socketAddress(server, 443, len);
      const int fd = ::socket(ss.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      timeval tv{5, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      ::connect(fd, reinterpret_cast<const sockaddr*>(&ss), len);
      ::send(fd, "quic?", 5, 0);
      char b[16];
      if (::recv(fd, b, sizeof b, 0) < 0) error = errno;
      ::close(fd);
    });
    EXPECT_EQ(error, ECONNREFUSED) << std::strerror(error);
  }
}

TEST_F(TunTraffic, NetworksOnTheDeviceItselfAreRefusedNotLooped) {
  auto core = startCore();
  // The helper parks its idle address on the device; the main table then
  // routes that block into the device, so nothing there can be reached.
  ASSERT_EQ(ip({"-n", lab->client, "addr", "add", "169.254.0.1/24", "dev", "MiraxoVPN"}).exitCode, 0);
  // The core picks the block up within its one-second housekeeping.
  bool refused = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!refused && std::chrono::steady_clock::now() < deadline) {
    inNamespace(lab->client, [&] {
      socklen_t len;
      const sockaddr_storage ss = socketAddress("169.254.0.9", 80, len);
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      timeval tv{0, 100000};
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      refused = ::connect(fd, reinterpret_cast<const sockaddr*>(&ss), len) != 0 && errno == ECONNREFUSED;
      ::close(fd);
    });
    if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(refused);
  EXPECT_PRED1(Lab::isNode, fetch({"http://" + kWeb + "/"}));
}

TEST_F(TunTraffic, AKilledCoreLeavesTrafficBlockedAndARestartRecovers) {
  auto core = startCore();
  EXPECT_PRED1(Lab::isNode, fetch({"http://" + kWeb + "/"}));
  core->stop(SIGKILL);

  // The routes into the device stay; the device has no reader and drops.
  for (const char* family : {"-4", "-6"}) {
    const auto route = ip(
        {"-n", lab->client, family, "route", "get", family[1] == '4' ? Lab::kUpstreamV4 : Lab::kUpstreamV6});
    EXPECT_NE(route.output.find("dev MiraxoVPN table " + std::to_string(rc::kAutoRouteTable)),
              std::string::npos)
        << route.output;
  }
  Capture wire(lab->upstream, lab->upstreamVeth);
  const size_t served = site->web.peers().size();
  EXPECT_FALSE(connects(lab->client, Lab::kUpstreamV4, kWebPort, 500));
  EXPECT_FALSE(connects(lab->client, Lab::kUpstreamV6, kWebPort, 500));
  EXPECT_EQ(site->web.peers().size(), served);
  const auto packets = wire.take();
  for (const char* client : {Lab::kClientV4, Lab::kClientV6}) {
    const auto leaked = trafficOnPort(packets, kWebPort, client);
    EXPECT_TRUE(leaked.empty()) << "leaked in the clear: " << leaked.front();
  }

  // A new core takes over from there.
  core = startCore();
  EXPECT_PRED1(Lab::isNode, fetch({"http://" + kWeb + "/"}));
}

TEST_F(TunTraffic, AnOrderlyStopRemovesItsRoutingAndDirectTrafficFlowsAgain) {
  auto core = startCore();
  EXPECT_EQ(ourRouting(lab->client).size(), 4u);
  EXPECT_EQ(core->stop(SIGTERM), 0) << core->output();
  const auto left = ourRouting(lab->client);
  EXPECT_TRUE(left.empty()) << left.front();
  EXPECT_EQ(fetch({"http://" + std::string(Lab::kUpstreamV4) + ":8080/"}), Lab::kClientV4);
  EXPECT_EQ(fetch({"http://[" + std::string(Lab::kUpstreamV6) + "]:8080/"}), Lab::kClientV6);
}

TEST_F(TunTraffic, MalformedPacketsFromTheDeviceNeverStopTheCore) {
  auto core = startCore();
  // Whatever is sent to the device through a packet socket reaches the core
  // byte for byte: random bytes, cut headers, damaged checksums.
  inNamespace(lab->client, [&] {
    const int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_IP));
    ASSERT_GE(fd, 0) << std::strerror(errno);
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_protocol = htons(ETH_P_IP);
    to.sll_ifindex = static_cast<int>(::if_nametoindex("MiraxoVPN"));
    ASSERT_NE(to.sll_ifindex, 0);
    const std::vector<std::vector<uint8_t>> seeds = {
        tun_test::tcp({"198.19.0.1", 40000}, {"192.0.2.1", 80}, rc::tun::kTcpSyn),
        tun_test::tcp({"198.19.0.1", 40507}, {"198.19.0.2", 20000}, rc::tun::kTcpAck),
        tun_test::udp({"198.19.0.1", 5353}, {"192.0.2.53", 53}, tun_test::dnsQuery(1, "x.test", 1)),
        tun_test::udp({"fdb5:9c41:7e02::1", 5353}, {"2001:db8::1", 53}, tun_test::dnsQuery(2, "y.test", 28)),
    };
    std::mt19937 rng(5);
    for (int i = 0; i < 20000; ++i) {
      std::vector<uint8_t> b = seeds[(i / 3) % seeds.size()];
      if (i % 3 == 0) b.resize(1 + rng() % 80);
      for (auto& x : b)
        if (i % 3 == 0 || rng() % 20 == 0) x = static_cast<uint8_t>(rng());
      if (i % 3 == 2) b.resize(1 + rng() % b.size());
      // Versions the device would not take are still the core's to survive.
      if (::sendto(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0 &&
          errno != EINVAL && errno != ENOBUFS)
        ADD_FAILURE() << std::strerror(errno);
    }
    ::close(fd);
  });
  EXPECT_TRUE(core->running()) << core->output();
  EXPECT_PRED1(Lab::isNode, fetch({"http://" + kWeb + "/"}));
  EXPECT_EQ(core->stop(SIGTERM), 0);
  const std::string log = core->output();
  const auto at = log.find("malformed=");
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_GT(std::stoul(log.substr(at + 10)), 1000u) << "the garbage did not reach the core";
}

TEST_F(TunTraffic, NamesOfDirectRulesAreResolvedAndDialedByTheCoreItself) {
  auto core = startCore("  - DOMAIN-SUFFIX,direct.mx-tun.test,DIRECT\n");
  // The core's own lookup goes through the system resolver like any other;
  // it must reach the real server (through the uplink), not the fake pool.
  TinyDns dns(lab->upstream, Lab::kUpstreamV4);
  EXPECT_EQ(fetch({"-4", "http://www.direct.mx-tun.test:8080/"}), Lab::kClientV4) << core->output();
  // The program's own question (A only, with -4) was answered inside; the one
  // A question that went out is the core's.
  const auto asked = dns.asked();
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "www.direct.mx-tun.test A"), 1) << asked.size();
}
