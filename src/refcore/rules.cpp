/*
 * Chooses an outbound for a destination host: route() applies the routing mode and, in rule mode,
 * matchRules walks the rules in order and returns the first hit's text and target, or DIRECT when
 * none hits.
 */
#include "rules.h"

#include <algorithm>

namespace miraxo::refcore {
namespace {

// Matches whole labels only: "a.example.com" and "example.com" end with "example.com", but
// "badexample.com" does not.
bool endsWithDomain(const std::string& host, const std::string& suffix) {
  if (host == suffix) return true;
  return host.size() > suffix.size() &&
         host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0 &&
         host[host.size() - suffix.size() - 1] == '.';
}

}  // namespace

RuleMatch matchRules(const std::vector<Rule>& rules, const std::string& rawHost) {
  std::string host = rawHost;
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  while (!host.empty() && host.back() == '.') host.pop_back();
  auto ip = IpAddr::parse(host);
  const bool literal = ip.has_value();
  if (!ip && (host == "localhost" || endsWithDomain(host, "localhost"))) ip = IpAddr::parse("127.0.0.1");

  for (const auto& r : rules) {
    bool hit = false;
    switch (r.kind) {
      case RuleKind::Match:
        hit = true;
        break;
      case RuleKind::Domain:
        hit = !literal && host == r.value;
        break;
      case RuleKind::DomainSuffix:
        hit = !literal && endsWithDomain(host, r.value);
        break;
      case RuleKind::DomainKeyword:
        hit = !literal && host.find(r.value) != std::string::npos;
        break;
      case RuleKind::IpCidr:
        hit = ip && r.cidr.contains(*ip);
        break;
      case RuleKind::GeoIpLan:
        hit = ip && isPrivateAddress(*ip);
        break;
    }
    if (hit) return {r.text, r.target};
  }
  return {"MATCH (default)", "DIRECT"};
}

RuleMatch route(const Config& config, const std::string& host) {
  switch (config.mode) {
    case RoutingMode::Direct:
      return {"mode direct", "DIRECT"};
    case RoutingMode::Global:
      // Global mode sends everything to the first group, else the first proxy, else DIRECT.
      if (!config.groups.empty()) return {"mode global", config.groups.front().name};
      if (!config.proxies.empty()) return {"mode global", config.proxies.front().name};
      return {"mode global", "DIRECT"};
    case RoutingMode::Rule:
      break;
  }
  return matchRules(config.rules, host);
}

}  // namespace miraxo::refcore
