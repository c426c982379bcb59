// Policy routing of the TUN inbound ("auto-route"). Every packet of either
// family that does not carry the core's routing mark is looked up in a table
// of our own, which sends everything into the device; the core marks its own
// outbound sockets, so they keep using the main table. Loopback and the
// machine's own addresses are answered by the local table (priority 0) first.
//
//   ip -4 rule add not fwmark MARK/0xffffffff table 28024 priority 9000
//   ip -6 rule add not fwmark MARK/0xffffffff table 28024 priority 9000
//   ip -4 route add default dev DEVICE table 28024
//   ip -6 route add default dev DEVICE table 28024
//
// The table and the priority are fixed: the TUN helper removes what a core
// that died left behind by these numbers. While the routes stay and the core
// is gone, the device has no reader and drops what it is given: traffic is
// blocked, not sent out in the clear.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "netlink.h"

namespace miraxo::refcore {

inline constexpr uint32_t kAutoRouteTable = 28024;
inline constexpr uint32_t kAutoRoutePriority = 9000;
inline constexpr uint32_t kDefaultRoutingMark = 0x6d78;

class AutoRoute {
 public:
  // Installs both families, taking over what a core that died left (so that
  // traffic stays blocked, never open, while a new core replaces it).
  // Throws std::runtime_error (having undone its own changes) when the IPv4
  // part cannot be installed; IPv6 is skipped where the system has none.
  AutoRoute(int ifindex, uint32_t mark);
  ~AutoRoute();
  AutoRoute(const AutoRoute&) = delete;
  AutoRoute& operator=(const AutoRoute&) = delete;

  const std::string& note() const { return _note; }

 private:
  void remove();

  int _ifindex;
  std::vector<nl::Rule> _rules;
  std::vector<int> _routeFamilies;
  std::string _note;
};

// The device of the main table's best default route of a family (the real
// uplink), skipping `excludeIfindex`; "" when there is none.
std::string detectUplink(int family, int excludeIfindex);

}  // namespace miraxo::refcore
