// The few rtnetlink requests the TUN inbound needs: interface addresses,
// routes of one table and policy rules. Blocking, one request at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "address.h"

struct nlmsghdr;

namespace miraxo::refcore::nl {

struct Rule {
  int family = 0;  // AF_INET or AF_INET6
  uint32_t priority = 0;
  uint32_t table = 0;
  uint32_t fwmark = 0, fwmask = 0;
  bool invert = false;  // "not fwmark ..."
};

struct Route {
  int family = 0;
  uint32_t table = 0;
  int dstLength = 0;  // 0: a default route
  int oif = 0;        // 0 when the route has no device (unreachable, blackhole)
  uint32_t metric = 0;
  uint8_t type = 0;  // RTN_*
};

class RouteSocket {
 public:
  // Throws std::runtime_error when no netlink socket can be opened.
  RouteSocket();
  ~RouteSocket();
  RouteSocket(const RouteSocket&) = delete;
  RouteSocket& operator=(const RouteSocket&) = delete;

  // Each returns 0 or the kernel's errno value (EEXIST, ESRCH, EPERM...).
  int addAddress(int ifindex, const IpAddr& address, int prefix);
  int deleteAddress(int ifindex, const IpAddr& address, int prefix);
  // A device route for everything of the family into `ifindex`, in `table`,
  // replacing a default route the table already has.
  int addDefaultRoute(int family, uint32_t table, int ifindex);
  int deleteDefaultRoute(int family, uint32_t table, int ifindex);
  int addRule(const Rule& rule);
  int deleteRule(const Rule& rule);

  std::vector<Rule> rules(int family);
  // The address blocks configured on an interface (both families).
  std::vector<Cidr> addresses(int ifindex);
  std::vector<Route> routes(int family);
  // Deletes every route of the family in `table` except a default route into
  // `keepIfindex` (0: keeps nothing); returns how many went.
  int flushTable(int family, uint32_t table, int keepIfindex = 0);

 private:
  int request(std::vector<char>& message);
  int dump(uint16_t type, int family, const std::function<void(const nlmsghdr*)>& each);
  int _fd = -1;
  uint32_t _seq = 1;
};

std::string errnoText(int err);

}  // namespace miraxo::refcore::nl
