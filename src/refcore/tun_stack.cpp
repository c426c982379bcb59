/*
 * Sorts each packet read from the device. handle parses it; handleTcp rewrites TCP through the
 * TcpNat to and from the core's listener, and handleUdp answers hijacked DNS from the fake-IP pool
 * or sends a rate-limited port unreachable. Nothing goes out except through the Output passed in,
 * and every packet bumps one of the counters. peerAddress, hijacked and answerDnsQuery work on
 * their own without a TunStack.
 */
#include "tun_stack.h"

#include <algorithm>

#include "dns_message.h"

namespace miraxo::refcore {
namespace {

uint32_t low32(const IpAddr& ip) {
  const size_t at = ip.v6 ? 12 : 0;
  return (uint32_t(ip.bytes[at]) << 24) | (uint32_t(ip.bytes[at + 1]) << 16) |
         (uint32_t(ip.bytes[at + 2]) << 8) | ip.bytes[at + 3];
}

IpAddr withLow32(IpAddr ip, uint32_t v) {
  const size_t at = ip.v6 ? 12 : 0;
  for (int i = 0; i < 4; ++i) ip.bytes[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  return ip;
}

}  // namespace

// Works only on the low 32 bits of the address. In a /30 (mask 3), host part 1 gives 2, while host
// part 2 gives 1, because 3 is the IPv4 broadcast. For IPv6, the last address of the block may be
// used.
IpAddr peerAddress(const Cidr& c) {
  const int hostBits = (c.net.v6 ? 128 : 32) - c.prefix;
  const uint32_t hostMask = hostBits >= 32 ? 0xffffffffu : (uint32_t(1) << hostBits) - 1;
  const uint32_t host = low32(c.net) & hostMask;
  // The next address unless that is the block's broadcast (IPv4), else the previous one.
  const bool nextFits = host + 1 < hostMask || (c.net.v6 && host + 1 <= hostMask);
  const uint32_t base = low32(c.net) & ~hostMask;
  return withLow32(c.net, base | (nextFits ? host + 1 : host - 1));
}

// The tcp argument selects which of the entry's protocol flags must be set; the port must match,
// and so must the destination unless anyAddress.
bool hijacked(const std::vector<DnsHijack>& hijack, const IpAddr& dst, uint16_t port, bool tcp) {
  for (const auto& h : hijack)
    if ((tcp ? h.tcp : h.udp) && h.port == port && (h.anyAddress || h.address == dst)) return true;
  return false;
}

std::vector<uint8_t> answerDnsQuery(std::span<const uint8_t> query, FakeIpPool& pool, bool answerAaaa,
                                    uint32_t ttl, FakeIpPool::Clock::time_point now) {
  dns::Question q;
  switch (dns::parseQuery(query, q)) {
    case dns::QueryStatus::Ignore:
      return {};
    case dns::QueryStatus::FormatError:
      return dns::buildHeaderOnlyAnswer(query, dns::kFormatError);
    case dns::QueryStatus::NotImplemented:
      return dns::buildHeaderOnlyAnswer(query, dns::kNotImplemented);
    case dns::QueryStatus::Refused:
      return dns::buildAnswer(query, q, dns::kRefused, std::nullopt, ttl);
    case dns::QueryStatus::Ok:
      break;
  }
  std::optional<IpAddr> address;
  // Only class IN A questions, or AAAA when answerAaaa, take a pool address. The pool's entry for
  // the name carries both families, and the question type picks one. Everything else gets NOERROR
  // with no address.
  if (q.klass == dns::kClassIn && (q.type == dns::kTypeA || (q.type == dns::kTypeAaaa && answerAaaa))) {
    const auto a = pool.assign(q.name, now);
    address = q.type == dns::kTypeA ? a.v4 : a.v6;
  }
  return dns::buildAnswer(query, q, dns::kNoError, address, ttl);
}

TunStack::TunStack(Options options, TcpNat& nat, FakeIpPool& pool)
    : _options(std::move(options)), _nat(nat), _pool(pool) {}

void TunStack::handle(std::span<uint8_t> packet, Clock::time_point now, Output& out) {
  const auto r = tun::parsePacket(packet);
  if (!r.ok()) {
    ++_counters.malformed;
    return;
  }
  const tun::Packet& p = r.packet;
  // Without IPv6 addressing there is no peer or listener to rewrite IPv6 traffic to.
  if (p.version == 6 && !_options.addressing.has6) {
    ++_counters.dropped;
  } else if (p.isTcp()) {
    handleTcp(packet, p, now, out);
  } else if (p.isUdp()) {
    handleUdp(packet, p, now, out);
  } else {
    ++_counters.dropped;
  }
}

void TunStack::handleTcp(std::span<uint8_t> packet, const tun::Packet& p, Clock::time_point now,
                         Output& out) {
  const TunAddressing& a = _options.addressing;
  const bool v6 = p.version == 6;
  const IpAddr& local = v6 ? a.local6 : a.local4;
  const IpAddr& peer = v6 ? a.peer6 : a.peer4;
  const uint16_t listenPort = v6 ? a.listenPort6 : a.listenPort4;

  // Recognized by coming from the listener's address and port to the pseudo peer; its destination
  // port is the NAT port that finds the original flow.
  if (p.src == local && p.srcPort == listenPort && p.dst == peer) {
    // The listener answering a rewritten connection: back to the program,
    // as if from where it was going.
    const auto e = _nat.fromListener(v6, p.dstPort, p.tcpFlags, now);
    if (!e) {
      ++_counters.dropped;
      return;
    }
    tun::rewriteEndpoints(packet, p, e->dst, e->dstPort, e->src, e->srcPort);
    ++_counters.tcp;
    out.write(packet.first(p.length));
    return;
  }
  // Nothing real lives at the pseudo peer or on the device's own networks;
  // a flow there would come back into the device.
  const bool nowhere = p.dst == peer || std::any_of(_deviceNetworks.begin(), _deviceNetworks.end(),
                                                    [&](const Cidr& c) { return c.contains(p.dst); });
  // A port of 0 from fromApp also means no entry, and the segment gets the same reset as a flow to
  // nowhere.
  const uint16_t natPort = nowhere ? 0 : _nat.fromApp(p, now);
  if (natPort == 0) {
    // Unknown flow (for example one the core had before a restart): a reset
    // ends it at once instead of letting the program retransmit for minutes.
    const auto rst = tun::buildTcpReset(p);
    if (!rst.empty()) out.write(rst);
    ++_counters.dropped;
    return;
  }
  tun::rewriteEndpoints(packet, p, peer, natPort, local, listenPort);
  ++_counters.tcp;
  out.write(packet.first(p.length));
}

void TunStack::handleUdp(std::span<uint8_t> packet, const tun::Packet& p, Clock::time_point now,
                         Output& out) {
  const std::span<const uint8_t> bytes(packet.data(), p.length);
  // Only the entries' UDP flag counts here. The checksum is checked only for DNS, since only this
  // path reads the payload.
  if (hijacked(_options.hijack, p.dst, p.dstPort, false)) {
    if (!tun::transportChecksumValid(bytes, p)) {
      ++_counters.malformed;
      return;
    }
    const auto message = bytes.subspan(p.payloadOffset, p.payloadLength());
    ++_counters.dns;
    // Passed on only when the query parses and the callback claims its name; otherwise it is
    // answered from the pool. The answer goes from the query's destination back to its source.
    if (_options.ownLookup) {
      dns::Question q;
      if (dns::parseQuery(message, q) == dns::QueryStatus::Ok && _options.ownLookup(q.name)) {
        out.forwardDns(p, message);
        return;
      }
    }
    const auto answer = answerDnsQuery(message, _pool, _options.answerAaaa, _options.dnsTtl, now);
    if (!answer.empty()) out.write(tun::buildUdp(p.dst, p.dstPort, p.src, p.srcPort, answer));
    return;
  }
  // Fixed one-second windows: with icmpPerSecond 100, the 101st message inside a window is
  // dropped. Messages that build to nothing do not use up the allowance.
  if (now - _icmpWindow >= std::chrono::seconds(1)) {
    _icmpWindow = now;
    _icmpSent = 0;
  }
  if (_icmpSent >= _options.icmpPerSecond) {
    ++_counters.dropped;
    return;
  }
  const auto icmp = tun::buildPortUnreachable(bytes, p);
  if (icmp.empty()) {
    ++_counters.dropped;
    return;
  }
  ++_icmpSent;
  ++_counters.unreachable;
  out.write(icmp);
}

}  // namespace miraxo::refcore
