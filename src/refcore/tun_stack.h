// What the TUN inbound does with each packet a program sends into the device,
// apart from the device itself (tests drive it with packets they build):
//   TCP: rewritten to come from the pseudo peer with a NAT port and to go to
//        the core's listener on the device address; the listener's answers
//        are rewritten back. The kernel's own TCP does the rest.
//   UDP to a hijacked DNS address: answered from the fake-IP pool (or passed
//        to the real server when it is the core's own lookup).
//   other UDP: no outbound carries it, so the program learns at once with an
//        ICMP port unreachable (rate-limited) and can fall back to TCP.
//   anything else: dropped.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "config.h"
#include "fake_ip_pool.h"
#include "tcp_nat.h"
#include "tun_packet.h"

namespace miraxo::refcore {

struct TunAddressing {
  IpAddr local4, peer4;  // the device's address and the pseudo peer of rewritten flows
  IpAddr local6, peer6;
  bool has6 = false;
  uint16_t listenPort4 = 0, listenPort6 = 0;
};

// The other usable address of the block `c` (its own address first).
IpAddr peerAddress(const Cidr& c);

bool hijacked(const std::vector<DnsHijack>& hijack, const IpAddr& dst, uint16_t port, bool tcp);

// The answer to one DNS query from the pool: A and AAAA questions get a
// placeholder address with the given TTL (AAAA only when answerAaaa), other
// types an empty answer, malformed queries an error code. Empty when the
// message deserves no answer.
std::vector<uint8_t> answerDnsQuery(std::span<const uint8_t> query, FakeIpPool& pool, bool answerAaaa,
                                    uint32_t ttl, FakeIpPool::Clock::time_point now);

class TunStack {
 public:
  using Clock = std::chrono::steady_clock;

  struct Output {
    virtual ~Output() = default;
    virtual void write(std::span<const uint8_t> packet) = 0;
    // A query of the system resolver for one of the core's own lookups; the
    // answer is to come back from the query's destination.
    virtual void forwardDns(const tun::Packet& query, std::span<const uint8_t> message) = 0;
  };

  struct Options {
    TunAddressing addressing;
    std::vector<DnsHijack> hijack;
    bool answerAaaa = true;
    uint32_t dnsTtl = 1;
    int icmpPerSecond = 100;
    std::function<bool(const std::string&)> ownLookup;  // may be empty
  };

  struct Counters {
    uint64_t malformed = 0, tcp = 0, dns = 0, unreachable = 0, dropped = 0;
  };

  TunStack(Options options, TcpNat& nat, FakeIpPool& pool);

  // `packet` is one packet as read from the device; it may be rewritten in place.
  void handle(std::span<uint8_t> packet, Clock::time_point now, Output& out);
  // The blocks of the addresses on the device itself: nothing real lives
  // there, and the core's own connection to one would come back into it.
  void setDeviceNetworks(std::vector<Cidr> networks) { _deviceNetworks = std::move(networks); }
  const Counters& counters() const { return _counters; }

 private:
  void handleTcp(std::span<uint8_t> packet, const tun::Packet& p, Clock::time_point now, Output& out);
  void handleUdp(std::span<uint8_t> packet, const tun::Packet& p, Clock::time_point now, Output& out);

  Options _options;
  TcpNat& _nat;
  FakeIpPool& _pool;
  Counters _counters;
  std::vector<Cidr> _deviceNetworks;
  Clock::time_point _icmpWindow{};
  int _icmpSent = 0;
};

}  // namespace miraxo::refcore
