// The flow table of the TUN inbound's TCP address rewriting. A connection a
// program opens through the device is rewritten to come from a pseudo peer
// address with a port of its own and to go to the core's local listener;
// this table remembers, per such port, where the connection was really going,
// and rewrites the listener's answers back. Safe to use from several threads
// (the device thread rewrites, the event loop asks at accept).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "address.h"
#include "tun_packet.h"

namespace miraxo::refcore {

struct TcpNatTimeouts {
  std::chrono::seconds opening{30};  // a SYN without an established connection
  std::chrono::seconds idle{7200};   // an established connection without packets
  std::chrono::seconds closing{10};  // after both FINs or a reset: the last ACKs
};

class TcpNat {
 public:
  using Clock = std::chrono::steady_clock;
  using Timeouts = TcpNatTimeouts;

  // NAT ports are handed out in turn from [firstPort, 65535], so a port
  // comes back only after all others were used (the listener side may keep
  // an old connection in TIME_WAIT for a minute).
  explicit TcpNat(uint16_t firstPort = 10000, Timeouts timeouts = {});

  struct Endpoints {
    IpAddr src;
    uint16_t srcPort = 0;
    IpAddr dst;
    uint16_t dstPort = 0;
  };

  // A segment from a program. Returns the NAT port its flow uses, or 0 when
  // no flow exists and the segment opens none (not a SYN, or no port left).
  uint16_t fromApp(const tun::Packet& p, Clock::time_point now);
  // A segment from the listener to a NAT port: the flow's original
  // endpoints (to rewrite it back), or nothing for an unknown port.
  std::optional<Endpoints> fromListener(bool v6, uint16_t natPort, uint8_t tcpFlags, Clock::time_point now);
  // The original endpoints of an accepted connection.
  std::optional<Endpoints> original(bool v6, uint16_t natPort) const;

  void expire(Clock::time_point now);
  size_t size() const;

 private:
  struct Key {
    std::array<uint8_t, 16> src{}, dst{};
    uint16_t srcPort = 0, dstPort = 0;
    bool v6 = false;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const;
  };
  struct Flow {
    Key key;
    uint16_t natPort = 0;
    Clock::time_point lastSeen;
    Clock::time_point closingSince;
    bool established = false, finFromApp = false, finFromListener = false, closing = false;
  };
  using FlowMap = std::unordered_map<Key, Flow, KeyHash>;

  uint16_t allocatePort(bool v6);
  void note(Flow& f, uint8_t flags, bool fromApp, Clock::time_point now);
  static Endpoints endpointsOf(const Flow& f);
  void erase(FlowMap::iterator it);

  uint16_t _firstPort;
  Timeouts _timeouts;
  mutable std::mutex _mutex;
  FlowMap _flows;
  std::unordered_map<uint16_t, Flow*> _byPort[2];  // [0] IPv4, [1] IPv6
  uint16_t _cursor[2];
};

}  // namespace miraxo::refcore
