/*
 * Keeps the TCP rewriting table in two views: a hash map from a program's four-tuple to its flow,
 * and a per-family index from NAT port to the same flow. fromApp creates a flow on a pure SYN and
 * hands it the next free port. fromListener and original look flows up by that port, note tracks
 * handshake and teardown flags, and expire drops flows by three timeouts. Every public call takes
 * the one mutex.
 */
#include "tcp_nat.h"

namespace miraxo::refcore {

// Mixes only the 4 address bytes of an IPv4 key, then each port high byte first, by
// xor-then-multiply per byte.
size_t TcpNat::KeyHash::operator()(const Key& k) const {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](uint8_t b) { h = (h ^ b) * 1099511628211ull; };
  const size_t n = k.v6 ? 16 : 4;
  for (size_t i = 0; i < n; ++i) mix(k.src[i]);
  for (size_t i = 0; i < n; ++i) mix(k.dst[i]);
  for (uint16_t port : {k.srcPort, k.dstPort}) {
    mix(static_cast<uint8_t>(port >> 8));
    mix(static_cast<uint8_t>(port));
  }
  return static_cast<size_t>(h);
}

// A first port of 0 becomes 1, so 0 stays free to mean "no port" from allocatePort and fromApp.
TcpNat::TcpNat(uint16_t firstPort, Timeouts timeouts)
    : _firstPort(firstPort == 0 ? 1 : firstPort), _timeouts(timeouts), _cursor{_firstPort, _firstPort} {}

uint16_t TcpNat::allocatePort(bool v6) {
  auto& used = _byPort[v6];
  uint16_t& cursor = _cursor[v6];
  // Each port of the range is tried at most once. With firstPort 10000 that is 55536 tries, the
  // cursor wrapping from 65535 back to 10000; IPv4 and IPv6 keep separate cursors and pools.
  for (uint32_t tries = 65536u - _firstPort; tries > 0; --tries) {
    const uint16_t port = cursor;
    cursor = cursor == 65535 ? _firstPort : static_cast<uint16_t>(cursor + 1);
    if (!used.count(port)) return port;
  }
  return 0;
}

void TcpNat::note(Flow& f, uint8_t flags, bool fromApp, Clock::time_point now) {
  f.lastSeen = now;
  if ((flags & tun::kTcpAck) && !(flags & tun::kTcpSyn)) f.established = true;
  if (flags & tun::kTcpFin) (fromApp ? f.finFromApp : f.finFromListener) = true;
  if (!f.closing && ((flags & tun::kTcpRst) || (f.finFromApp && f.finFromListener))) {
    f.closing = true;
    f.closingSince = now;
  }
}

TcpNat::Endpoints TcpNat::endpointsOf(const Flow& f) {
  Endpoints e;
  e.src.v6 = e.dst.v6 = f.key.v6;
  e.src.bytes = f.key.src;
  e.dst.bytes = f.key.dst;
  e.srcPort = f.key.srcPort;
  e.dstPort = f.key.dstPort;
  return e;
}

// The index entry is removed first, while the key and port can still be read; its pointer would
// dangle once the flow node is gone.
void TcpNat::erase(FlowMap::iterator it) {
  _byPort[it->first.v6].erase(it->second.natPort);
  _flows.erase(it);
}

uint16_t TcpNat::fromApp(const tun::Packet& p, Clock::time_point now) {
  Key k;
  k.v6 = p.version == 6;
  k.src = p.src.bytes;
  k.dst = p.dst.bytes;
  k.srcPort = p.srcPort;
  k.dstPort = p.dstPort;
  // A pure SYN carries no ACK and no RST; only such a segment may start or restart a flow.
  const bool opens = (p.tcpFlags & tun::kTcpSyn) && !(p.tcpFlags & (tun::kTcpAck | tun::kTcpRst));

  std::lock_guard lock(_mutex);
  if (auto it = _flows.find(k); it != _flows.end()) {
    if (!(opens && it->second.closing)) {
      note(it->second, p.tcpFlags, true, now);
      return it->second.natPort;
    }
    // A new connection on the four-tuple of one that just ended.
    erase(it);
  }
  // Any other segment of an unknown four-tuple gets 0.
  if (!opens) return 0;
  const uint16_t port = allocatePort(k.v6);
  if (port == 0) return 0;
  auto [it, inserted] = _flows.emplace(k, Flow{});
  Flow& f = it->second;
  f.key = k;
  f.natPort = port;
  _byPort[k.v6][port] = &f;
  note(f, p.tcpFlags, true, now);
  return port;
}

std::optional<TcpNat::Endpoints> TcpNat::fromListener(bool v6, uint16_t natPort, uint8_t tcpFlags,
                                                      Clock::time_point now) {
  std::lock_guard lock(_mutex);
  auto it = _byPort[v6].find(natPort);
  if (it == _byPort[v6].end()) return std::nullopt;
  note(*it->second, tcpFlags, false, now);
  return endpointsOf(*it->second);
}

std::optional<TcpNat::Endpoints> TcpNat::original(bool v6, uint16_t natPort) const {
  std::lock_guard lock(_mutex);
  auto it = _byPort[v6].find(natPort);
  if (it == _byPort[v6].end()) return std::nullopt;
  return endpointsOf(*it->second);
}

void TcpNat::expire(Clock::time_point now) {
  std::lock_guard lock(_mutex);
  // With the default timeouts, an unanswered SYN goes after 30 s, a flow after both FINs after 10
  // s, and a silent established one after 7200 s.
  for (auto it = _flows.begin(); it != _flows.end();) {
    const Flow& f = it->second;
    const bool done = (f.closing && now - f.closingSince >= _timeouts.closing) ||
                      (!f.established && now - f.lastSeen >= _timeouts.opening) ||
                      now - f.lastSeen >= _timeouts.idle;
    if (done) {
      auto next = std::next(it);
      erase(it);
      it = next;
    } else {
      ++it;
    }
  }
}

size_t TcpNat::size() const {
  std::lock_guard lock(_mutex);
  return _flows.size();
}

}  // namespace miraxo::refcore
