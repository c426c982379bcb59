/*
 * Holds every outbound by name: the built-in DIRECT and REJECT, the configured proxies and the
 * groups, with each group's current member in _now. recordDelay appends a test result to the
 * proxy's history and re-picks every group from those delays, and leaf() follows the pick to the
 * proxy that carries traffic. _order fixes the JSON listing to built-ins, then proxies, then
 * groups, each in configuration order.
 */
#include "proxy_table.h"

#include "logger.h"

namespace miraxo::refcore {
namespace {

const char* kindName(ProxyKind k) {
  switch (k) {
    case ProxyKind::Direct:
      return "Direct";
    case ProxyKind::Reject:
      return "Reject";
    case ProxyKind::Socks5:
      return "Socks5";
    case ProxyKind::Http:
      return "Http";
  }
  // Reached only for a value outside the listed enumerators.
  return "Direct";
}

const char* groupKindName(GroupKind k) {
  switch (k) {
    case GroupKind::Select:
      return "Selector";
    case GroupKind::UrlTest:
      return "URLTest";
    case GroupKind::Fallback:
      return "Fallback";
  }
  return "Selector";
}

}  // namespace

ProxyTable::ProxyTable(const Config& cfg) {
  ProxySpec direct;
  direct.name = "DIRECT";
  ProxySpec reject;
  reject.name = "REJECT";
  reject.kind = ProxyKind::Reject;
  for (const auto& p : {direct, reject}) {
    _proxies[p.name] = p;
    _order.push_back(p.name);
  }
  for (const auto& p : cfg.proxies) {
    _proxies[p.name] = p;
    _order.push_back(p.name);
  }
  for (const auto& g : cfg.groups) {
    _groups[g.name] = g;
    _groupOrder.push_back(g);
    _order.push_back(g.name);
    // Every group starts on its first member until a test result re-picks it.
    _now[g.name] = g.members.front();
  }
}

bool ProxyTable::contains(const std::string& name) const {
  return _proxies.count(name) || _groups.count(name);
}

const GroupSpec* ProxyTable::group(const std::string& name) const {
  auto it = _groups.find(name);
  return it == _groups.end() ? nullptr : &it->second;
}

const ProxySpec* ProxyTable::leaf(const std::string& name) const {
  auto g = _now.find(name);
  // Only one level is resolved: a group whose current member is itself a group gives nullptr.
  const std::string& target = g == _now.end() ? name : g->second;
  auto it = _proxies.find(target);
  return it == _proxies.end() ? nullptr : &it->second;
}

std::string ProxyTable::now(const std::string& name) const {
  auto it = _now.find(name);
  return it == _now.end() ? std::string() : it->second;
}

int ProxyTable::lastDelay(const std::string& proxy) const {
  auto it = _history.find(proxy);
  if (it == _history.end() || it->second.entries.empty()) return -1;
  return it->second.entries.back().second;
}

void ProxyTable::recordDelay(const std::string& proxy, int delayMs) {
  auto& h = _history[proxy].entries;
  h.emplace_back(utcTimestamp(), delayMs);
  while (h.size() > 10) h.pop_front();
  for (const auto& [name, g] : _groups) repick(name);
}

void ProxyTable::repick(const std::string& groupName) {
  const GroupSpec& g = _groups.at(groupName);
  std::string& current = _now[groupName];
  if (g.kind == GroupKind::Select) return;
  // Fallback takes the first member in list order that has not failed; if every member failed,
  // current is left as it was.
  if (g.kind == GroupKind::Fallback) {
    for (const auto& m : g.members)
      if (lastDelay(m) != 0) {  // untested members count as alive
        current = m;
        return;
      }
    return;
  }
  // url-test: the fastest member, kept while within the tolerance.
  std::string best;
  int bestDelay = 0;
  for (const auto& m : g.members) {
    int d = lastDelay(m);
    // Strict < keeps the earliest member on a tie; failed (0) and untested (-1) members never
    // become best.
    if (d > 0 && (best.empty() || d < bestDelay)) {
      best = m;
      bestDelay = d;
    }
  }
  if (best.empty()) return;
  int cur = lastDelay(current);
  // E.g. current 120 ms, best 100 ms, tolerance 50: 120 <= 150, so current stays; a current member
  // that failed or is untested is always replaced.
  if (cur > 0 && cur <= bestDelay + g.toleranceMs) return;
  current = best;
}

nlohmann::ordered_json ProxyTable::toJson(const std::string& name) const {
  nlohmann::ordered_json j;
  j["name"] = name;
  if (auto g = _groups.find(name); g != _groups.end()) {
    j["type"] = groupKindName(g->second.kind);
    j["now"] = now(name);
    j["all"] = g->second.members;
    if (!g->second.url.empty()) j["testUrl"] = g->second.url;
  } else {
    // at() throws std::out_of_range for a name that is neither a group nor a proxy.
    j["type"] = kindName(_proxies.at(name).kind);
  }
  j["udp"] = false;
  nlohmann::ordered_json hist = nlohmann::ordered_json::array();
  // A group shows the history of its current member, not one of its own.
  auto h = _history.find(_groups.count(name) ? now(name) : name);
  if (h != _history.end())
    for (const auto& [time, delay] : h->second.entries) hist.push_back({{"time", time}, {"delay", delay}});
  j["history"] = hist;
  return j;
}

nlohmann::ordered_json ProxyTable::allToJson() const {
  nlohmann::ordered_json proxies = nlohmann::ordered_json::object();
  for (const auto& name : _order) proxies[name] = toJson(name);
  return {{"proxies", proxies}};
}

}  // namespace miraxo::refcore
