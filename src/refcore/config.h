// Reading of the proxy-core YAML configuration.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "address.h"

namespace miraxo::refcore {

enum class LogLevel { Silent, Error, Warning, Info, Debug };

enum class ProxyKind { Direct, Reject, Socks5, Http };

struct ProxySpec {
  std::string name;
  ProxyKind kind = ProxyKind::Direct;
  std::string server;
  uint16_t port = 0;
  std::string username;
  std::string password;
};

enum class GroupKind { Select, UrlTest, Fallback };

struct GroupSpec {
  std::string name;
  GroupKind kind = GroupKind::Select;
  std::vector<std::string> members;
  std::string url;
  int intervalSeconds = 300;
  int toleranceMs = 0;
};

enum class RuleKind { Match, Domain, DomainSuffix, DomainKeyword, IpCidr, GeoIpLan };

struct Rule {
  RuleKind kind = RuleKind::Match;
  std::string value;   // lower-cased domain text for the domain kinds
  Cidr cidr;           // for IpCidr
  std::string target;  // proxy, group, DIRECT or REJECT
  std::string text;    // the rule as written, for the log
};

enum class RoutingMode { Rule, Global, Direct };

// A DNS server address whose queries the TUN inbound answers itself.
struct DnsHijack {
  bool anyAddress = true;
  IpAddr address;
  uint16_t port = 53;
  bool udp = true, tcp = true;
};

// The TUN inbound. Only the kernel's own TCP stack ("system") is offered.
struct TunSpec {
  bool enable = false;
  std::string device = "MiraxoVPN";
  bool autoRoute = false;
  bool autoDetectInterface = false;
  int mtu = 65535;
  // Reserved space that real networks do not use: 198.18.0.0/15 is set aside
  // for benchmarks (the fake-IP pool takes its lower half), the IPv6 block is
  // a random unique-local prefix.
  Cidr inet4 = *Cidr::parse("198.19.0.1/30");
  Cidr inet6 = *Cidr::parse("fdb5:9c41:7e02::1/126");
  std::vector<DnsHijack> dnsHijack;
};

struct Config {
  uint16_t mixedPort = 0;
  // global: everything through the first proxy group (or else the first
  // proxy); direct: nothing is proxied; rule: the rules decide.
  RoutingMode mode = RoutingMode::Rule;
  bool allowLan = false;
  std::string bindAddress = "*";
  std::string controllerHost;  // empty when no controller is configured
  uint16_t controllerPort = 0;
  std::string secret;
  LogLevel logLevel = LogLevel::Info;
  std::vector<ProxySpec> proxies;  // without the built-in DIRECT and REJECT
  std::vector<GroupSpec> groups;
  std::vector<Rule> rules;
  TunSpec tun;
  // AAAA questions get an answer (the TUN inbound serves IPv6 either way).
  bool ipv6 = true;
  // Placeholder addresses handed out for host names in TUN mode.
  Cidr fakeIpRange = *Cidr::parse("198.18.0.1/16");
  // The mark on the core's own outbound sockets; 0 = the TUN default.
  uint32_t routingMark = 0;
  // Things that were read but cannot be honoured exactly (skipped rules).
  std::vector<std::string> warnings;
};

// A configuration that cannot be served. exitCode is 1 for a malformed file
// or a missing key, 2 for a feature this core does not implement.
class ConfigError : public std::runtime_error {
 public:
  ConfigError(const std::string& message, int exitCode = 1)
      : std::runtime_error(message), _exitCode(exitCode) {}
  int exitCode() const { return _exitCode; }

 private:
  int _exitCode;
};

Config parseConfig(const std::string& yamlText);
Config loadConfigFile(const std::string& path);

const char* logLevelName(LogLevel level);

}  // namespace miraxo::refcore
