/*
 * Turns YAML text into a Config, checking every value it reads and throwing ConfigError whose
 * message names the key and its section. parseConfig loads the document, then reads tun before
 * dns, because the enhanced-mode check depends on cfg.tun.enable, then the top-level values,
 * proxies, groups and rules, and finally checkTargets, which needs every name collected. A missing
 * or null key keeps the Config default; a present one must be a scalar of the right form.
 * Unsupported features pass 2 as a second argument to ConfigError; rule kinds that cannot be
 * evaluated become entries in cfg.warnings instead.
 */
#include "config.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

namespace miraxo::refcore {
namespace {

// The cast to unsigned char keeps std::tolower defined for bytes above 127.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Only spaces and tabs are removed; an all-blank string gives "".
std::string trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  auto e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Maps and sequences are refused with `what` in the message; callers test for null before calling.
std::string scalar(const YAML::Node& node, const std::string& what) {
  if (!node.IsScalar()) throw ConfigError(what + " must be a scalar value");
  return node.Scalar();
}

// Missing, null and empty values are all refused.
std::string requiredString(const YAML::Node& map, const char* key, const std::string& where) {
  const YAML::Node n = map[key];
  if (!n || n.IsNull()) throw ConfigError("missing required key '" + std::string(key) + "' in " + where);
  std::string v = scalar(n, "'" + std::string(key) + "' in " + where);
  if (v.empty()) throw ConfigError("'" + std::string(key) + "' in " + where + " is empty");
  return v;
}

// Missing or null gives ""; an empty value is allowed.
std::string optionalString(const YAML::Node& map, const char* key, const std::string& where) {
  const YAML::Node n = map[key];
  if (!n || n.IsNull()) return {};
  return scalar(n, "'" + std::string(key) + "' in " + where);
}

// YAML numbers arrive as scalar text, so " 8080 " is trimmed and then parsed by parsePort.
uint16_t portValue(const YAML::Node& n, const std::string& what) {
  auto p = parsePort(trim(scalar(n, what)));
  if (!p) throw ConfigError(what + " must be a port between 1 and 65535");
  return *p;
}

// Case-insensitive, and yes/no/on/off are accepted too; "1" or "0" are refused.
bool boolValue(const YAML::Node& n, const std::string& what) {
  std::string v = lower(scalar(n, what));
  if (v == "true" || v == "yes" || v == "on") return true;
  if (v == "false" || v == "no" || v == "off") return false;
  throw ConfigError(what + " must be true or false");
}

// Decimal only: stoll skips leading space, used must cover the whole text, so "10s" or "0x10"
// fail; non-numbers and overflow throw inside stoll and end in the same range message.
int intValue(const YAML::Node& n, const std::string& what, int min, int max) {
  std::string v = trim(scalar(n, what));
  try {
    size_t used = 0;
    long long x = std::stoll(v, &used);
    if (used == v.size() && x >= min && x <= max) return static_cast<int>(x);
  } catch (const std::exception&) {
  }
  throw ConfigError(what + " must be a number between " + std::to_string(min) + " and " +
                    std::to_string(max));
}

// Case-insensitive, with "warn" as another name for warning; the error echoes the spelling given.
LogLevel parseLogLevel(const std::string& v) {
  std::string l = lower(v);
  if (l == "silent") return LogLevel::Silent;
  if (l == "error") return LogLevel::Error;
  if (l == "warning" || l == "warn") return LogLevel::Warning;
  if (l == "info") return LogLevel::Info;
  if (l == "debug") return LogLevel::Debug;
  throw ConfigError("unknown log-level '" + v + "'");
}

ProxySpec parseProxy(const YAML::Node& node, size_t index) {
  // `where` switches to the proxy's name as soon as it is known, so later errors name the proxy
  // rather than its index.
  std::string where = "proxies[" + std::to_string(index) + "]";
  if (!node.IsMap()) throw ConfigError(where + " must be a mapping");
  ProxySpec p;
  p.name = requiredString(node, "name", where);
  where = "proxy '" + p.name + "'";
  std::string type = lower(requiredString(node, "type", where));
  // Direct and reject return before server and port are read, so those keys are ignored for them.
  if (type == "direct") {
    p.kind = ProxyKind::Direct;
    return p;
  }
  if (type == "reject") {
    p.kind = ProxyKind::Reject;
    return p;
  }
  if (type != "socks5" && type != "http")
    throw ConfigError("unsupported proxy type '" + type + "' (" + where + ")", 2);
  // tls: true is refused for socks5 and http; tls: false or absent is accepted.
  if (const YAML::Node tls = node["tls"]; tls && !tls.IsNull() && boolValue(tls, "'tls' in " + where))
    throw ConfigError("unsupported proxy type '" + type + "' with tls (" + where + ")", 2);
  p.kind = type == "socks5" ? ProxyKind::Socks5 : ProxyKind::Http;
  p.server = requiredString(node, "server", where);
  const YAML::Node port = node["port"];
  if (!port || port.IsNull()) throw ConfigError("missing required key 'port' in " + where);
  p.port = portValue(port, "'port' in " + where);
  p.username = optionalString(node, "username", where);
  p.password = optionalString(node, "password", where);
  // The 255-byte limit matches the one-byte length fields of SOCKS5 username/password
  // authentication.
  if (p.username.size() > 255 || p.password.size() > 255)
    throw ConfigError("username and password in " + where + " must be at most 255 bytes");
  return p;
}

GroupSpec parseGroup(const YAML::Node& node, size_t index) {
  std::string where = "proxy-groups[" + std::to_string(index) + "]";
  if (!node.IsMap()) throw ConfigError(where + " must be a mapping");
  GroupSpec g;
  g.name = requiredString(node, "name", where);
  where = "proxy group '" + g.name + "'";
  std::string type = lower(requiredString(node, "type", where));
  if (type == "select")
    g.kind = GroupKind::Select;
  else if (type == "url-test")
    g.kind = GroupKind::UrlTest;
  else if (type == "fallback")
    g.kind = GroupKind::Fallback;
  else
    throw ConfigError("unsupported proxy group type '" + type + "' (" + where + ")", 2);
  // The member list must be a non-empty sequence; members are only checked against known names
  // later, in checkTargets.
  const YAML::Node members = node["proxies"];
  if (!members || !members.IsSequence() || members.size() == 0)
    throw ConfigError("missing required key 'proxies' in " + where);
  for (const auto& m : members) g.members.push_back(scalar(m, "member of " + where));
  // url, interval and tolerance are read only for url-test and fallback groups; a select group
  // ignores them.
  if (g.kind != GroupKind::Select) {
    g.url = requiredString(node, "url", where);
    // rfind with position 0 is a starts-with test.
    if (g.url.rfind("http://", 0) != 0 && g.url.rfind("https://", 0) != 0)
      throw ConfigError("'url' in " + where + " must be an http or https URL");
    if (const YAML::Node n = node["interval"]; n && !n.IsNull())
      g.intervalSeconds = intValue(n, "'interval' in " + where, 0, 86400);
    if (const YAML::Node n = node["tolerance"]; n && !n.IsNull())
      g.toleranceMs = intValue(n, "'tolerance' in " + where, 0, 60000);
  }
  return g;
}

// getline yields no final empty field, so "MATCH," splits into just ["MATCH"]; empty text gives no
// parts.
std::vector<std::string> splitRule(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream ss(text);
  std::string item;
  while (std::getline(ss, item, ',')) parts.push_back(trim(item));
  return parts;
}

// Returns false for a rule kind this core does not evaluate; it is skipped
// with a warning rather than refusing a configuration that otherwise works.
bool parseRule(const std::string& text, Rule& rule, std::string& warning) {
  // The kind is matched case-insensitively, but the target is kept exactly as written and must
  // match a name case for case.
  auto parts = splitRule(text);
  if (parts.empty() || parts[0].empty()) throw ConfigError("empty rule");
  std::string kind = parts[0];
  std::transform(kind.begin(), kind.end(), kind.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  rule.text = text;
  // MATCH and FINAL need only a target; further fields are ignored.
  if (kind == "MATCH" || kind == "FINAL") {
    if (parts.size() < 2 || parts[1].empty()) throw ConfigError("rule '" + text + "' has no target");
    rule.kind = RuleKind::Match;
    rule.target = parts[1];
    return true;
  }
  // The third field is the target; fields after it are ignored.
  if (parts.size() < 3 || parts[2].empty())
    throw ConfigError("rule '" + text + "' needs a value and a target");
  rule.target = parts[2];
  const std::string& value = parts[1];
  if (kind == "DOMAIN" || kind == "DOMAIN-SUFFIX" || kind == "DOMAIN-KEYWORD") {
    rule.kind = kind == "DOMAIN"          ? RuleKind::Domain
                : kind == "DOMAIN-SUFFIX" ? RuleKind::DomainSuffix
                                          : RuleKind::DomainKeyword;
    // The domain is stored lower-case; an empty value is refused.
    rule.value = lower(value);
    if (rule.value.empty()) throw ConfigError("rule '" + text + "' has an empty domain");
    return true;
  }
  // IP-CIDR and IP-CIDR6 accept either family, since Cidr::parse decides it from the text.
  if (kind == "IP-CIDR" || kind == "IP-CIDR6") {
    auto cidr = Cidr::parse(value);
    if (!cidr) throw ConfigError("rule '" + text + "' has an invalid CIDR block");
    rule.kind = RuleKind::IpCidr;
    rule.cidr = *cidr;
    return true;
  }
  if (kind == "GEOIP") {
    std::string code = lower(value);
    // Only "lan" and "private" are evaluated; every other country code becomes a warning and the
    // rule is dropped.
    if (code == "lan" || code == "private") {
      rule.kind = RuleKind::GeoIpLan;
      return true;
    }
    warning = "rule '" + text + "' skipped: no address database for country '" + value + "'";
    return false;
  }
  warning = "rule '" + text + "' skipped: rule type '" + parts[0] + "' is not supported";
  return false;
}

Cidr cidrValue(const YAML::Node& n, const std::string& what, bool v6, int maxPrefix) {
  // Some writers give a list of blocks; the first one is used.
  const YAML::Node v = n.IsSequence() && n.size() > 0 ? n[0] : n;
  auto c = Cidr::parse(trim(scalar(v, what)));
  if (!c || c->net.v6 != v6 || c->prefix > maxPrefix)
    throw ConfigError(what + " must be an " + (v6 ? "IPv6" : "IPv4") + " block of at most /" +
                      std::to_string(maxPrefix));
  return *c;
}

DnsHijack parseHijack(const std::string& text) {
  DnsHijack h;
  std::string rest = lower(trim(text));
  // A scheme turns the other protocol off; without one, both flags keep their defaults.
  if (rest.rfind("udp://", 0) == 0) {
    h.tcp = false;
    rest = rest.substr(6);
  } else if (rest.rfind("tcp://", 0) == 0) {
    h.udp = false;
    rest = rest.substr(6);
  }
  auto hp = parseHostPort(rest);
  if (!hp) throw ConfigError("'tun.dns-hijack' entry '" + text + "' must be host:port");
  h.port = hp->port;
  if (hp->host != "any") {
    auto ip = IpAddr::parse(hp->host);
    if (!ip) throw ConfigError("'tun.dns-hijack' entry '" + text + "' must name 'any' or an IP address");
    h.anyAddress = false;
    h.address = *ip;
  }
  return h;
}

TunSpec parseTun(const YAML::Node& tun) {
  TunSpec t;
  if (const YAML::Node n = tun["enable"]; n && !n.IsNull()) t.enable = boolValue(n, "'tun.enable'");
  // With tun disabled the other tun keys are not read or checked.
  if (!t.enable) return t;
  if (const YAML::Node n = tun["stack"]; n && !n.IsNull()) {
    std::string stack = lower(scalar(n, "'tun.stack'"));
    if (stack != "system") throw ConfigError("unsupported tun stack '" + stack + "' (only 'system')", 2);
  }
  if (const YAML::Node n = tun["device"]; n && !n.IsNull()) t.device = scalar(n, "'tun.device'");
  // The device name is checked even when the key is absent, on its default; 15 characters is the
  // longest Linux interface name.
  if (t.device.empty() || t.device.size() > 15 || t.device.find('/') != std::string::npos)
    throw ConfigError("'tun.device' must be an interface name of 1 to 15 characters");
  if (const YAML::Node n = tun["auto-route"]; n && !n.IsNull())
    t.autoRoute = boolValue(n, "'tun.auto-route'");
  if (const YAML::Node n = tun["auto-detect-interface"]; n && !n.IsNull())
    t.autoDetectInterface = boolValue(n, "'tun.auto-detect-interface'");
  if (const YAML::Node n = tun["mtu"]; n && !n.IsNull()) t.mtu = intValue(n, "'tun.mtu'", 1280, 65535);
  if (const YAML::Node n = tun["inet4-address"]; n && !n.IsNull())
    t.inet4 = cidrValue(n, "'tun.inet4-address'", false, 30);
  if (const YAML::Node n = tun["inet6-address"]; n && !n.IsNull())
    t.inet6 = cidrValue(n, "'tun.inet6-address'", true, 126);
  if (const YAML::Node n = tun["dns-hijack"]; n && !n.IsNull()) {
    if (!n.IsSequence()) throw ConfigError("'tun.dns-hijack' must be a list");
    for (const auto& item : n) t.dnsHijack.push_back(parseHijack(scalar(item, "'tun.dns-hijack' entry")));
  }
  return t;
}

void checkTargets(const Config& cfg) {
  // DIRECT and REJECT are built in, so a proxy or group with either name counts as a duplicate;
  // proxies and groups share one set of names.
  std::set<std::string> names = {"DIRECT", "REJECT"};
  for (const auto& p : cfg.proxies)
    if (!names.insert(p.name).second) throw ConfigError("duplicate proxy name '" + p.name + "'");
  for (const auto& g : cfg.groups)
    if (!names.insert(g.name).second) throw ConfigError("duplicate proxy name '" + g.name + "'");
  for (const auto& g : cfg.groups)
    for (const auto& m : g.members) {
      // The check against other groups also catches a group that lists itself.
      if (!names.count(m))
        throw ConfigError("proxy group '" + g.name + "' refers to unknown proxy '" + m + "'");
      for (const auto& other : cfg.groups)
        if (other.name == m)
          throw ConfigError(
              "proxy group '" + g.name + "' contains group '" + m + "'; nested groups are not supported", 2);
    }
  // Rule targets are checked against the same set, so a rule may point at a proxy, a group, DIRECT
  // or REJECT.
  for (const auto& r : cfg.rules)
    if (!names.count(r.target))
      throw ConfigError("rule '" + r.text + "' refers to unknown proxy '" + r.target + "'");
}

}  // namespace

const char* logLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::Silent:
      return "silent";
    case LogLevel::Error:
      return "error";
    case LogLevel::Warning:
      return "warning";
    case LogLevel::Info:
      return "info";
    case LogLevel::Debug:
      return "debug";
  }
  // Reached only for a value outside the enumerators.
  return "info";
}

Config parseConfig(const std::string& yamlText) {
  YAML::Node root;
  try {
    root = YAML::Load(yamlText);
  } catch (const YAML::Exception& e) {
    // yaml-cpp counts lines from 0, hence the + 1 in the message.
    throw ConfigError("malformed YAML: " + e.msg + " at line " + std::to_string(e.mark.line + 1));
  }
  if (!root.IsMap()) throw ConfigError("configuration must be a YAML mapping");
  // This second try turns yaml-cpp errors raised while reading nodes into ConfigError.
  try {
    Config cfg;
    if (const YAML::Node tun = root["tun"]; tun && !tun.IsNull()) {
      if (!tun.IsMap()) throw ConfigError("'tun' must be a mapping");
      cfg.tun = parseTun(tun);
    }
    if (const YAML::Node n = root["ipv6"]; n && !n.IsNull()) cfg.ipv6 = boolValue(n, "'ipv6'");
    if (const YAML::Node n = root["routing-mark"]; n && !n.IsNull())
      cfg.routingMark = static_cast<uint32_t>(intValue(n, "'routing-mark'", 0, 0x7fffffff));
    if (const YAML::Node dns = root["dns"]; dns && !dns.IsNull()) {
      if (!dns.IsMap()) throw ConfigError("'dns' must be a mapping");
      const YAML::Node en = dns["enable"];
      const bool enabled = en && !en.IsNull() && boolValue(en, "'dns.enable'");
      // enhanced-mode is checked only when both dns and tun are enabled; otherwise any value is
      // ignored.
      if (const YAML::Node n = dns["enhanced-mode"]; enabled && cfg.tun.enable && n && !n.IsNull()) {
        std::string mode = lower(scalar(n, "'dns.enhanced-mode'"));
        if (mode != "fake-ip")
          throw ConfigError("unsupported dns enhanced-mode '" + mode + "' (only 'fake-ip')", 2);
      }
      if (const YAML::Node n = dns["fake-ip-range"]; n && !n.IsNull())
        cfg.fakeIpRange = cidrValue(n, "'dns.fake-ip-range'", false, 30);
      // This runs on the default range too when the key is absent; together with cidrValue the
      // range must lie between /8 and /30.
      if (cfg.fakeIpRange.prefix < 8) throw ConfigError("'dns.fake-ip-range' must be at most a /8");
    }
    const YAML::Node port = root["mixed-port"];
    if (!port || port.IsNull()) throw ConfigError("missing required key 'mixed-port'");
    cfg.mixedPort = portValue(port, "'mixed-port'");
    if (const YAML::Node n = root["mode"]; n && !n.IsNull()) {
      std::string m = lower(scalar(n, "'mode'"));
      if (m == "rule")
        cfg.mode = RoutingMode::Rule;
      else if (m == "global")
        cfg.mode = RoutingMode::Global;
      else if (m == "direct")
        cfg.mode = RoutingMode::Direct;
      else
        throw ConfigError("unknown mode '" + m + "'");
    }
    if (const YAML::Node n = root["allow-lan"]; n && !n.IsNull()) cfg.allowLan = boolValue(n, "'allow-lan'");
    if (const YAML::Node n = root["bind-address"]; n && !n.IsNull())
      cfg.bindAddress = scalar(n, "'bind-address'");
    // The address is checked even when the key is absent, on its default.
    if (cfg.bindAddress != "*" && !IpAddr::parse(cfg.bindAddress))
      throw ConfigError("'bind-address' must be '*' or an IP address");
    if (const YAML::Node n = root["external-controller"]; n && !n.IsNull()) {
      std::string v = trim(scalar(n, "'external-controller'"));
      if (!v.empty()) {
        auto hp = parseHostPort(v);
        if (!hp) throw ConfigError("'external-controller' must be host:port");
        // An empty host, as in ":9090", means 127.0.0.1.
        cfg.controllerHost = hp->host.empty() ? "127.0.0.1" : hp->host;
        cfg.controllerPort = hp->port;
      }
    }
    if (const YAML::Node n = root["secret"]; n && !n.IsNull()) cfg.secret = scalar(n, "'secret'");
    if (const YAML::Node n = root["log-level"]; n && !n.IsNull())
      cfg.logLevel = parseLogLevel(scalar(n, "'log-level'"));
    if (const YAML::Node n = root["proxies"]; n && !n.IsNull()) {
      if (!n.IsSequence()) throw ConfigError("'proxies' must be a list");
      for (size_t i = 0; i < n.size(); ++i) cfg.proxies.push_back(parseProxy(n[i], i));
    }
    if (const YAML::Node n = root["proxy-groups"]; n && !n.IsNull()) {
      if (!n.IsSequence()) throw ConfigError("'proxy-groups' must be a list");
      for (size_t i = 0; i < n.size(); ++i) cfg.groups.push_back(parseGroup(n[i], i));
    }
    if (const YAML::Node n = root["rules"]; n && !n.IsNull()) {
      if (!n.IsSequence()) throw ConfigError("'rules' must be a list");
      for (const auto& item : n) {
        Rule rule;
        std::string warning;
        // Rules keep their file order; a skipped rule leaves only its warning.
        if (parseRule(scalar(item, "a rule"), rule, warning))
          cfg.rules.push_back(std::move(rule));
        else
          cfg.warnings.push_back(warning);
      }
    }
    checkTargets(cfg);
    return cfg;
  } catch (const YAML::Exception& e) {
    throw ConfigError("malformed configuration: " + e.msg);
  }
}

Config loadConfigFile(const std::string& path) {
  // Binary mode keeps the bytes unchanged; the whole file is read before parsing.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ConfigError("cannot read configuration file '" + path + "'");
  std::stringstream ss;
  ss << in.rdbuf();
  return parseConfig(ss.str());
}

}  // namespace miraxo::refcore
