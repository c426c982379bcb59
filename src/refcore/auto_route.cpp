/*
 * Installs and removes the policy-routing rules and default routes through nl::RouteSocket, and
 * finds the uplink device. The constructor works family by family: a default route into the
 * device, then flushTable with the same table and device, then the rule. Each step that succeeds
 * is recorded in _routeFamilies or _rules, so remove() undoes only what this object installed.
 * remove() runs from the destructor and from a failed constructor, swallows exceptions and empties
 * both lists, so a later call deletes nothing further.
 */
#include "auto_route.h"

#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cerrno>
#include <stdexcept>

namespace miraxo::refcore {

namespace {

// Family is not compared; takeOverRule only compares rules listed for ours.family.
bool sameRule(const nl::Rule& a, const nl::Rule& b) {
  return a.priority == b.priority && a.table == b.table && a.fwmark == b.fwmark && a.fwmask == b.fwmask &&
         a.invert == b.invert;
}

// Keeps a rule exactly like ours in place (no moment without it) and deletes
// any other at our priority and table; adds ours when there was none.
int takeOverRule(nl::RouteSocket& rt, const nl::Rule& ours) {
  // Only the first exact match is kept; later duplicates of ours are deleted as well. The result
  // is 0 when ours was already present, otherwise addRule's error code.
  bool present = false;
  for (const auto& r : rt.rules(ours.family)) {
    if (r.priority != kAutoRoutePriority || r.table != kAutoRouteTable) continue;
    if (sameRule(r, ours) && !present)
      present = true;
    else
      rt.deleteRule(r);
  }
  return present ? 0 : rt.addRule(ours);
}

}  // namespace

AutoRoute::AutoRoute(int ifindex, uint32_t mark) : _ifindex(ifindex) {
  nl::RouteSocket rt;
  for (int family : {AF_INET, AF_INET6}) {
    const char* name = family == AF_INET ? "IPv4" : "IPv6";
    int e = rt.addDefaultRoute(family, kAutoRouteTable, ifindex);
    if (e == 0) {
      // The family is recorded as soon as its route exists, so remove() deletes that route even if
      // the rule step below fails.
      _routeFamilies.push_back(family);
      rt.flushTable(family, kAutoRouteTable, ifindex);
      const nl::Rule rule{family, kAutoRoutePriority, kAutoRouteTable, mark, 0xffffffff, true};
      e = takeOverRule(rt, rule);
      if (e == 0) _rules.push_back(rule);
    }
    // Here e holds either the route error or the rule error, 0 meaning both succeeded.
    if (e == 0) continue;
    // Only a missing IPv6 stack is tolerated, and note() reports it; any other failure, and every
    // IPv4 failure, aborts.
    if (family == AF_INET6 && (e == EAFNOSUPPORT || e == EOPNOTSUPP)) {
      _note = "no IPv6 on this system; IPv6 routing left alone";
      continue;
    }
    const std::string message = std::string("cannot install ") + name + " auto-route: " + nl::errnoText(e);
    // A constructor that throws gets no destructor call, so the partial install must be undone
    // here before throwing.
    remove();
    throw std::runtime_error(message);
  }
}

AutoRoute::~AutoRoute() {
  remove();
}

void AutoRoute::remove() {
  try {
    nl::RouteSocket rt;
    // Rules first: normal routing is back the moment they are gone.
    for (const auto& r : _rules) rt.deleteRule(r);
    for (int family : _routeFamilies) rt.deleteDefaultRoute(family, kAutoRouteTable, _ifindex);
  } catch (const std::exception&) {
  }
  _rules.clear();
  _routeFamilies.clear();
}

std::string detectUplink(int family, int excludeIfindex) {
  try {
    nl::RouteSocket rt;
    int best = 0;
    uint32_t bestMetric = 0;
    // Candidates are main-table unicast default routes (prefix length 0) with an output device
    // other than the excluded one.
    for (const auto& r : rt.routes(family)) {
      if (r.table != RT_TABLE_MAIN || r.dstLength != 0 || r.type != RTN_UNICAST || r.oif == 0 ||
          r.oif == excludeIfindex)
        continue;
      // best == 0 marks the first candidate; after that the lowest metric wins and ties keep the
      // earlier route.
      if (best == 0 || r.metric < bestMetric) {
        best = r.oif;
        bestMetric = r.metric;
      }
    }
    char name[IF_NAMESIZE] = {};
    // An index with no name, no candidate, or any exception all give "".
    if (best != 0 && ::if_indextoname(static_cast<unsigned>(best), name)) return name;
  } catch (const std::exception&) {
  }
  return {};
}

}  // namespace miraxo::refcore
