/*
 * Runs the TUN inbound on two threads. start brings the device up, sets the pseudo addressing and
 * the fake address pool, marks and fences the core's own outbound sockets, opens TCP listeners on
 * the device's local addresses, builds the packet stack and spawns deviceThread. The device thread
 * feeds packets to the stack, which answers through write and forwardDns, and the thread runs
 * housekeeping. On the server loop, accept maps each listener connection back through _nat to its
 * original destination. stop joins the thread before freeing what it uses.
 */
#include "tun_inbound.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "net.h"
#include "netlink.h"
#include "server.h"

namespace miraxo::refcore {
namespace {

using Clock = std::chrono::steady_clock;

// At most this many DNS queries are forwarded at once; further ones are dropped.
constexpr size_t kMaxForwards = 64;
constexpr std::chrono::seconds kForwardTimeout{5};
constexpr std::chrono::seconds kUplinkRefresh{10};
// Bounds one device read burst, so forward sockets and housekeeping get their turn.
constexpr int kPacketsPerWake = 256;

int readSysctl(const std::string& path) {
  std::ifstream in(path);
  // Stays -1 when the file cannot be opened, so no warning follows from it.
  int v = -1;
  in >> v;
  return v;
}

// Strict reverse-path filtering checks an answer's source against the
// routing of unmarked traffic, which now points into the device, and drops
// the answers to the core's own connections. Loose filtering is fine.
std::string reversePathWarning(const std::string& uplink) {
  if (uplink.empty()) return {};
  // The larger of the all and per-interface values is taken. For example, all=0 with uplink 1
  // gives 1 and warns, while all=2 with uplink 1 gives 2 and does not.
  const int mode = std::max(readSysctl("/proc/sys/net/ipv4/conf/all/rp_filter"),
                            readSysctl("/proc/sys/net/ipv4/conf/" + uplink + "/rp_filter"));
  if (mode != 1) return {};
  return "tun: strict reverse-path filtering (rp_filter=1) on " + uplink +
         " drops the answers to the core's own IPv4 connections under auto-route; set it to 2 (loose)";
}

std::string describe(const TunAddressing& a, uint16_t port4, uint16_t port6) {
  std::string s = a.local4.toString() + " (listener port " + std::to_string(port4) + ")";
  if (a.has6) s += ", " + a.local6.toString() + " (listener port " + std::to_string(port6) + ")";
  return s;
}

}  // namespace

TunInbound::TunInbound(Server& server) : _server(server) {}

TunInbound::~TunInbound() {
  stop();
}

void TunInbound::start() {
  const Config& cfg = _server.config();
  const TunSpec& spec = cfg.tun;
  const uint32_t mark = cfg.routingMark != 0 ? cfg.routingMark : kDefaultRoutingMark;
  try {
    _device = std::make_unique<TunDevice>(TunDeviceSettings{spec.device, spec.mtu, spec.inet4, spec.inet6});
    if (!_device->note().empty()) _server.log().write(LogLevel::Warning, "tun: " + _device->note());
    _addressing.local4 = spec.inet4.net;
    _addressing.peer4 = peerAddress(spec.inet4);
    _addressing.local6 = spec.inet6.net;
    _addressing.peer6 = peerAddress(spec.inet6);
    // IPv6 is served only if the device could actually take its IPv6 address.
    _addressing.has6 = _device->hasIpv6();

    const IpAddr fake6 = *IpAddr::parse(kFakeIp6Prefix);
    _pool = std::make_unique<FakeIpPool>(cfg.fakeIpRange, fake6);
    // The core's own sockets skip the routing into the device and must never
    // dial into the device's ranges.
    OutboundPolicy policy;
    policy.mark = mark;
    // Kept apart so refreshDeviceNetworks can append the device's current networks to it.
    _refusedBase = {cfg.fakeIpRange, Cidr{fake6, 96}};
    policy.refused = _refusedBase;
    setOutboundPolicy(policy);

    // Port 0 lets the kernel pick; the chosen port is read back into the addressing handed to the
    // stack.
    _listen4.fd = listenTcp(_addressing.local4.toString(), 0);
    _addressing.listenPort4 = boundPort(_listen4.fd);
    _listen4.onEvent = [this](uint32_t) { accept(_listen4, false); };
    _server.loop().setInterest(_listen4, EPOLLIN);
    if (_addressing.has6) {
      _listen6.fd = listenTcp(_addressing.local6.toString(), 0);
      _addressing.listenPort6 = boundPort(_listen6.fd);
      _listen6.onEvent = [this](uint32_t) { accept(_listen6, true); };
      _server.loop().setInterest(_listen6, EPOLLIN);
    }

    TunStack::Options options;
    options.addressing = _addressing;
    options.hijack = spec.dnsHijack;
    options.answerAaaa = cfg.ipv6;
    options.ownLookup = own_lookups::pending;
    _stack = std::make_unique<TunStack>(std::move(options), _nat, *_pool);
    // Needs _stack already built, since it passes the device networks to it.
    refreshDeviceNetworks();

    _stopFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (_stopFd < 0) throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
    // Started only after the device, pool, stack and stop eventfd exist, since the thread uses
    // them at once.
    _thread = std::thread([this] { deviceThread(); });

    if (spec.autoDetectInterface) {
      const std::string up4 = detectUplink(AF_INET, _device->ifindex());
      const std::string up6 = detectUplink(AF_INET6, _device->ifindex());
      setOutboundDevices(up4, up6);
      _server.log().write(LogLevel::Info, "tun: uplink " + (up4.empty() ? "-" : up4) + " (IPv4), " +
                                              (up6.empty() ? "-" : up6) + " (IPv6)");
    }
    if (spec.autoRoute) {
      if (auto w = reversePathWarning(detectUplink(AF_INET, _device->ifindex())); !w.empty())
        _server.log().write(LogLevel::Warning, w);
      _route = std::make_unique<AutoRoute>(_device->ifindex(), mark);
      if (!_route->note().empty()) _server.log().write(LogLevel::Warning, "tun: " + _route->note());
    }
  } catch (...) {
    // stop copes with a half-built state: each of its steps checks whether its part exists.
    stop();
    throw;
  }
  _server.log().write(LogLevel::Info,
                      "tun: device " + spec.device + " serving " +
                          describe(_addressing, _addressing.listenPort4, _addressing.listenPort6) +
                          (spec.autoRoute ? ", auto-route table " + std::to_string(kAutoRouteTable) +
                                                " priority " + std::to_string(kAutoRoutePriority)
                                          : ", no auto-route"));
}

void TunInbound::stop() {
  if (_stopped) return;
  _stopped = true;
  // The routing into the device goes first. The thread is then woken through the eventfd and
  // joined, so nothing below races with it over _forwards or the device.
  _route.reset();
  if (_thread.joinable()) {
    const uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(_stopFd, &one, sizeof one);
    _thread.join();
  }
  for (auto& f : _forwards) ::close(f.fd);
  _forwards.clear();
  for (IoSlot* s : {&_listen4, &_listen6}) {
    _server.loop().remove(*s);
    if (s->fd >= 0) ::close(s->fd);
    s->fd = -1;
  }
  _dnsSessions.clear();
  // An empty policy clears the mark and the refused ranges set in start.
  setOutboundPolicy({});
  if (_stack) {
    const auto& c = _stack->counters();
    _server.log().write(LogLevel::Info, "tun: stopped; packets tcp=" + std::to_string(c.tcp) +
                                            " dns=" + std::to_string(c.dns) +
                                            " unreachable=" + std::to_string(c.unreachable) +
                                            " dropped=" + std::to_string(c.dropped) +
                                            " malformed=" + std::to_string(c.malformed));
  }
  // Done last, so the device's changes are undone only once nothing reads or writes it.
  _device.reset();
  if (_stopFd >= 0) ::close(_stopFd);
  _stopFd = -1;
}

// ---- device thread ---------------------------------------------------------

void TunInbound::deviceThread() {
  // Rebuilt each round because _forwards changes. Slot 0 is the stop eventfd, slot 1 is the
  // device, and each slot i from 2 on matches _forwards[i - 2].
  std::vector<pollfd> fds;
  bool deviceOk = true;
  for (;;) {
    fds.clear();
    fds.push_back({_stopFd, POLLIN, 0});
    // poll ignores a negative descriptor, so a failed device stops being watched without shifting
    // the forward slots.
    fds.push_back({deviceOk ? _device->fd() : -1, POLLIN, 0});
    for (const auto& f : _forwards) fds.push_back({f.fd, POLLIN, 0});
    // The one-second timeout lets housekeeping run even when no packet arrives.
    if (::poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) break;
    if (fds[0].revents) break;
    const auto now = Clock::now();
    if (fds[1].revents & POLLIN) {
      readDevice();
    } else if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) {
      // The device went away under us (deleted from outside).
      _server.log().write(LogLevel::Error,
                          "tun: device " + _device->name() + " failed; no longer reading it");
      deviceOk = false;
    }
    // readDevice may append forwards only after the slots were filled, and entries are removed
    // only in housekeeping, so the indices still match.
    for (size_t i = 2; i < fds.size(); ++i)
      if (fds[i].revents) answerForward(_forwards[i - 2]);
    housekeeping(now);
  }
}

void TunInbound::readDevice() {
  static thread_local std::vector<uint8_t> buffer(65536);
  const auto now = Clock::now();
  for (int i = 0; i < kPacketsPerWake; ++i) {
    // The descriptor is non-blocking: the burst ends at the first error other than EINTR, such as
    // EAGAIN on an empty queue.
    const ssize_t n = ::read(_device->fd(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The stack gets this object as its sink and may call write and forwardDns on this thread.
    _stack->handle(std::span<uint8_t>(buffer.data(), static_cast<size_t>(n)), now, *this);
  }
}

void TunInbound::write(std::span<const uint8_t> packet) {
  // A full queue loses the packet as a congested link would.
  [[maybe_unused]] auto n = ::write(_device->fd(), packet.data(), packet.size());
}

void TunInbound::forwardDns(const tun::Packet& query, std::span<const uint8_t> message) {
  if (_forwards.size() >= kMaxForwards) return;
  SockAddr server;
  if (!numericAddress(query.dst.toString(), query.dstPort, server)) return;
  // The socket gets the server's address family and the outbound policy, so it skips the routing
  // into the device. connect makes recv take only that server's datagrams.
  const int fd = ::socket(server.storage.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  if (!applyOutboundPolicy(fd, server) ||
      ::connect(fd, reinterpret_cast<const sockaddr*>(&server.storage), server.length) != 0 ||
      ::send(fd, message.data(), message.size(), 0) < 0) {
    ::close(fd);
    return;
  }
  _forwards.push_back({fd, query, Clock::now() + kForwardTimeout});
}

void TunInbound::answerForward(Forward& f) {
  static thread_local std::vector<uint8_t> buffer(65535);
  const ssize_t n = ::recv(f.fd, buffer.data(), buffer.size(), 0);
  if (n > 0) {
    const auto& q = f.query;
    // Source and destination are swapped from the query, so the answer looks like it came from the
    // address the program asked.
    write(tun::buildUdp(q.dst, q.dstPort, q.src, q.srcPort,
                        std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n))));
  }
  // One answer per query; the entry is dropped at the next housekeeping.
  f.deadline = Clock::time_point{};
}

void TunInbound::housekeeping(Clock::time_point now) {
  std::erase_if(_forwards, [now](const Forward& f) {
    // Forwards that have expired and forwards that were answered are both closed here, since
    // answered ones carry a zero deadline.
    if (now < f.deadline) return false;
    ::close(f.fd);
    return true;
  });
  // Sweeps run at most once per second.
  if (now >= _nextSweep) {
    _nat.expire(now);
    _pool->expire(now);
    refreshDeviceNetworks();
    _nextSweep = now + std::chrono::seconds(1);
  }
  if (_server.config().tun.autoDetectInterface && now >= _nextUplink) {
    // The first pass only schedules, because start already set the uplink devices; from then on
    // detection repeats every 10 s.
    if (_nextUplink != Clock::time_point{})
      setOutboundDevices(detectUplink(AF_INET, _device->ifindex()),
                         detectUplink(AF_INET6, _device->ifindex()));
    _nextUplink = now + kUplinkRefresh;
  }
}

// The helper parks an idle address on the device too; whatever blocks the
// device holds, the main table routes them into it.
void TunInbound::refreshDeviceNetworks() {
  std::vector<Cidr> networks;
  try {
    nl::RouteSocket rt;
    // IPv6 link-local addresses (fe80::/10: first byte fe, second byte 80 under mask c0) are left
    // out.
    for (const auto& c : rt.addresses(_device->ifindex()))
      if (!c.net.v6 || (c.net.bytes[0] != 0xfe || (c.net.bytes[1] & 0xc0) != 0x80)) networks.push_back(c);
  } catch (const std::exception&) {
    // A netlink failure keeps the previous networks until the next sweep.
    return;
  }
  auto same = [](const Cidr& a, const Cidr& b) { return a.net == b.net && a.prefix == b.prefix; };
  // Nothing is pushed when the list is unchanged in order, address and prefix.
  if (std::equal(networks.begin(), networks.end(), _deviceNetworks.begin(), _deviceNetworks.end(), same))
    return;
  _deviceNetworks = networks;
  _stack->setDeviceNetworks(networks);
  networks.insert(networks.end(), _refusedBase.begin(), _refusedBase.end());
  setOutboundRefused(std::move(networks));
}

// ---- listeners (server loop) -----------------------------------------------

void TunInbound::resetAndClose(int fd) {
  // A zero linger timeout makes close send a reset instead of a FIN.
  linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd);
}

void TunInbound::accept(IoSlot& slot, bool v6) {
  const Config& cfg = _server.config();
  // Takes at most 64 connections per readiness event, so one burst does not hold the loop.
  for (int i = 0; i < 64; ++i) {
    SockAddr peer;
    peer.length = sizeof peer.storage;
    const int fd = ::accept4(slot.fd, reinterpret_cast<sockaddr*>(&peer.storage), &peer.length,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // When descriptors or memory run out, the listener would stay readable and spin the loop. It
      // is taken off for 200 ms and rearmed only if the inbound is still running.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        _server.loop().remove(slot);
        _server.log().write(LogLevel::Error, "tun: accept paused: too many open files");
        _server.loop().addTimer(std::chrono::milliseconds(200), [this, &slot] {
          if (!_stopped) _server.loop().setInterest(slot, EPOLLIN);
        });
      }
      return;
    }
    // Only rewritten connections come from the pseudo peer; anything else
    // reaching the listener directly is not ours to serve.
    const auto from = peer.ip();
    // The peer port of a rewritten connection is its NAT port, which leads back to the original
    // endpoints.
    const auto e = from && *from == (v6 ? _addressing.peer6 : _addressing.peer4)
                       ? _nat.original(v6, peer.port())
                       : std::nullopt;
    if (!e) {
      resetAndClose(fd);
      continue;
    }
    const std::string source = formatHostPort(e->src.toString(), e->srcPort);
    if (hijacked(cfg.tun.dnsHijack, e->dst, e->dstPort, true)) {
      const uint64_t id = _nextDnsSession++;
      std::weak_ptr<int> alive = _alive;
      // The finish callback defers the erase, so the session is not destroyed inside its own call;
      // the weak token skips the erase if the inbound is already gone.
      auto session = std::make_unique<DnsTcpSession>(_server.loop(), fd, *_pool, cfg.ipv6, [this, id, alive] {
        _server.loop().defer([this, id, alive] {
          if (!alive.expired()) _dnsSessions.erase(id);
        });
      });
      auto* raw = session.get();
      _dnsSessions.emplace(id, std::move(session));
      raw->start();
      continue;
    }
    std::string host = e->dst.toString();
    // A fake address is replaced by the name it was handed out for, so the rules see the host
    // name.
    if (_pool->contains(e->dst)) {
      const auto name = _pool->lookup(e->dst);
      if (!name) {
        _server.log().write(LogLevel::Warning,
                            "[Tun] " + source + " --> " + formatHostPort(host, e->dstPort) +
                                " result=no host name behind this placeholder address (expired)");
        resetAndClose(fd);
        continue;
      }
      host = *name;
    }
    _server.acceptRouted(fd, source, host, e->dstPort);
  }
}

}  // namespace miraxo::refcore
