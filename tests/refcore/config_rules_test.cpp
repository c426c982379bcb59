/*
 * Tests the reference core's config reader and router. parseConfig turns YAML into a Config or
 * throws a ConfigError. That error carries exit code 1 for malformed or invalid input and 2 for
 * valid settings the core cannot serve, always with a one-line message. Rules it cannot evaluate
 * are dropped with a warning instead. matchRules walks the rule list in order and takes the first
 * match; route applies the mode before the rules. The file ends with the host:port parser and
 * formatter.
 */
#include <gtest/gtest.h>

#include "config.h"
#include "rules.h"

using namespace miraxo::refcore;

namespace {

// As written, this config is refused because "pick" names the group "auto2"; the first test
// patches that out, and the refusal test uses it unchanged.
const char* kFullConfig = R"(
mixed-port: 7890
allow-lan: false
bind-address: "*"
external-controller: 127.0.0.1:9090
secret: "abc"
log-level: warning
ipv6: true            # unknown keys are ignored
dns: {enable: false}
proxies:
  - {name: up, type: socks5, server: 10.0.0.5, port: 1080, username: u, password: p, udp: true}
  - {name: web, type: http, server: proxy.example, port: 3128}
proxy-groups:
  - {name: auto, type: url-test, proxies: [up, web], url: "https://check.example/generate_204", interval: 300}
  - {name: pick, type: select, proxies: [auto2, DIRECT]}
  - {name: auto2, type: fallback, proxies: [web, up], url: "http://check.example/"}
rules:
  - DOMAIN-SUFFIX,example.com,auto
  - IP-CIDR,192.0.2.0/24,REJECT,no-resolve
  - GEOIP,LAN,DIRECT
  - GEOIP,CN,DIRECT
  - MATCH,auto
tun:
  enable: false
)";

}  // namespace

TEST(RefcoreConfig, ReadsTheCommonFormat) {
  // The nested group reference "auto2" inside "pick" is refused below;
  // drop it here to read everything else.
  std::string yaml = kFullConfig;
  // 15 is the length of "[auto2, DIRECT]"; if that text changes, find returns npos and replace
  // throws std::out_of_range.
  yaml.replace(yaml.find("[auto2, DIRECT]"), 15, "[up, DIRECT]");
  Config c = parseConfig(yaml);
  EXPECT_EQ(c.mixedPort, 7890);
  EXPECT_FALSE(c.allowLan);
  EXPECT_EQ(c.controllerHost, "127.0.0.1");
  EXPECT_EQ(c.controllerPort, 9090);
  EXPECT_EQ(c.secret, "abc");
  EXPECT_EQ(c.logLevel, LogLevel::Warning);
  ASSERT_EQ(c.proxies.size(), 2u);
  EXPECT_EQ(c.proxies[0].kind, ProxyKind::Socks5);
  EXPECT_EQ(c.proxies[0].username, "u");
  EXPECT_EQ(c.proxies[1].kind, ProxyKind::Http);
  // Groups keep file order (auto, pick, auto2), so index 2 is the fallback group.
  ASSERT_EQ(c.groups.size(), 3u);
  EXPECT_EQ(c.groups[0].kind, GroupKind::UrlTest);
  EXPECT_EQ(c.groups[0].intervalSeconds, 300);
  EXPECT_EQ(c.groups[2].kind, GroupKind::Fallback);
  // GEOIP,CN cannot be evaluated without an address database: skipped, said so.
  EXPECT_EQ(c.rules.size(), 4u);
  ASSERT_EQ(c.warnings.size(), 1u);
  EXPECT_NE(c.warnings[0].find("GEOIP,CN"), std::string::npos);
}

// Exit code 1 marks input that is wrong, and 2 marks input that is valid but unsupported. Every
// message must also fit on one line.
TEST(RefcoreConfig, RefusesWhatItCannotServe) {
  struct Case {
    const char* yaml;
    int exitCode;
    const char* message;
  };
  // Most cases set "mixed-port: 1" so that the required-key check passes and the error under test
  // is the one raised.
  const Case cases[] = {
      {"mixed-port: [1\n", 1, "malformed YAML"},
      {"- a\n- b\n", 1, "must be a YAML mapping"},
      {"allow-lan: true\n", 1, "missing required key 'mixed-port'"},
      {"mixed-port: 70000\n", 1, "'mixed-port' must be a port"},
      {"mixed-port: 1\nlog-level: loud\n", 1, "unknown log-level 'loud'"},
      {"mixed-port: 1\nproxies:\n - {name: a, type: socks5, port: 1}\n", 1,
       "missing required key 'server' in proxy 'a'"},
      {"mixed-port: 1\nproxies:\n - {type: socks5, server: x, port: 1}\n", 1, "missing required key 'name'"},
      {"mixed-port: 1\nproxies:\n - {name: h, type: hysteria2, server: x, port: 1}\n", 2,
       "unsupported proxy type 'hysteria2' (proxy 'h')"},
      {"mixed-port: 1\nproxies:\n - {name: v, type: vless, server: x, port: 1}\n", 2,
       "unsupported proxy type 'vless'"},
      {"mixed-port: 1\nproxies:\n - {name: s, type: socks5, server: x, port: 1, tls: true}\n", 2, "with tls"},
      {"mixed-port: 1\ntun:\n  enable: true\n  stack: userspace\n", 2, "unsupported tun stack 'userspace'"},
      {"mixed-port: 1\ntun: {enable: true}\ndns: {enable: true, enhanced-mode: redir-host}\n", 2,
       "unsupported dns enhanced-mode 'redir-host'"},
      {"mixed-port: 1\ntun: {enable: true, dns-hijack: [udp://everywhere:53]}\n", 1,
       "'any' or an IP address"},
      {"mixed-port: 1\ntun: {enable: true, dns-hijack: [any]}\n", 1, "must be host:port"},
      {"mixed-port: 1\ntun: {enable: true, inet4-address: 10.0.0.1/31}\n", 1, "at most /30"},
      {"mixed-port: 1\ntun: {enable: true, inet6-address: 10.0.0.1/30}\n", 1, "an IPv6 block"},
      {"mixed-port: 1\ntun: {enable: true, device: a-name-far-too-long}\n", 1, "1 to 15 characters"},
      {"mixed-port: 1\ntun: {enable: true, mtu: 500}\n", 1, "'tun.mtu'"},
      {"mixed-port: 1\ndns: {fake-ip-range: 198.18.0.1/31}\n", 1, "'dns.fake-ip-range'"},
      {"mixed-port: 1\nrules:\n - MATCH,nowhere\n", 1, "unknown proxy 'nowhere'"},
      {"mixed-port: 1\nrules:\n - IP-CIDR,10.0.0.0/33,DIRECT\n", 1, "invalid CIDR"},
      {"mixed-port: 1\nproxy-groups:\n - {name: g, type: url-test, proxies: [DIRECT]}\n", 1,
       "missing required key 'url' in proxy group 'g'"},
      {"mixed-port: 1\nproxy-groups:\n - {name: g, type: load-balance, proxies: [DIRECT]}\n", 2,
       "unsupported proxy group type 'load-balance'"},
      {kFullConfig, 2, "nested groups are not supported"},
      {"mixed-port: 1\nproxies:\n - {name: DIRECT, type: direct}\n", 1, "duplicate proxy name 'DIRECT'"},
      {"mixed-port: 1\nexternal-controller: nonsense\n", 1, "'external-controller' must be host:port"},
      {"mixed-port: 1\nbind-address: lan\n", 1, "'bind-address'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    try {
      parseConfig(c.yaml);
      ADD_FAILURE() << "accepted";
    } catch (const ConfigError& e) {
      EXPECT_EQ(e.exitCode(), c.exitCode);
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      // Checking for a newline enforces the single-line message rule for every case.
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << "one line only";
    }
  }
}

TEST(RefcoreConfig, ReadsTheTunBlockAsTheLibraryWritesIt) {
  Config c = parseConfig(R"(mixed-port: 7890
ipv6: false
routing-mark: 4242
tun:
  enable: true
  device: MiraxoVPN
  stack: system
  auto-route: true
  auto-detect-interface: true
  dns-hijack: [any:53, tcp://10.0.0.53:5353]
dns:
  enable: true
  enhanced-mode: fake-ip
  nameserver: [https://1.1.1.1/dns-query]
  fake-ip-range: 198.18.128.1/17
)");
  EXPECT_TRUE(c.tun.enable);
  EXPECT_EQ(c.tun.device, "MiraxoVPN");
  EXPECT_TRUE(c.tun.autoRoute);
  EXPECT_TRUE(c.tun.autoDetectInterface);
  EXPECT_FALSE(c.ipv6);
  EXPECT_EQ(c.routingMark, 4242u);
  EXPECT_EQ(c.fakeIpRange.prefix, 17);
  ASSERT_EQ(c.tun.dnsHijack.size(), 2u);
  EXPECT_TRUE(c.tun.dnsHijack[0].anyAddress && c.tun.dnsHijack[0].udp && c.tun.dnsHijack[0].tcp);
  EXPECT_EQ(c.tun.dnsHijack[1].address.toString(), "10.0.0.53");
  EXPECT_EQ(c.tun.dnsHijack[1].port, 5353);
  EXPECT_FALSE(c.tun.dnsHijack[1].udp);
  // Without tun.enable the rest of the block is not looked at.
  EXPECT_FALSE(parseConfig("mixed-port: 1\ntun: {enable: false, stack: userspace}\n").tun.enable);
}

TEST(RefcoreConfig, ControllerWithoutHostStaysOnLoopback) {
  Config c = parseConfig("mixed-port: 1\nexternal-controller: ':9090'\n");
  EXPECT_EQ(c.controllerHost, "127.0.0.1");
  EXPECT_EQ(c.controllerPort, 9090);
}

TEST(RefcoreRules, FirstMatchingRuleWinsInOrder) {
  Config c = parseConfig(R"(
mixed-port: 1
proxies: [{name: P, type: socks5, server: 10.0.0.1, port: 1}]
rules:
  - DOMAIN,exact.test,REJECT
  - DOMAIN-SUFFIX,example.com,DIRECT
  - DOMAIN-KEYWORD,ads,REJECT
  - IP-CIDR,203.0.113.0/24,REJECT
  - IP-CIDR6,2001:db8::/32,REJECT
  - GEOIP,private,DIRECT
  - MATCH,P
)");
  struct Case {
    const char* host;
    const char* target;
  };
  const Case cases[] = {
      {"exact.test", "REJECT"},      {"sub.exact.test", "P"},
      {"example.com", "DIRECT"},     {"a.b.EXAMPLE.com.", "DIRECT"},
      {"notexample.com", "P"},       {"my-ads-server.net", "REJECT"},
      {"203.0.113.9", "REJECT"},     {"203.0.114.9", "P"},
      {"2001:db8::1", "REJECT"},     {"10.1.2.3", "DIRECT"},
      {"192.168.0.10", "DIRECT"},    {"172.31.255.255", "DIRECT"},
      {"172.32.0.1", "P"},           {"127.0.0.1", "DIRECT"},
      {"localhost", "DIRECT"},       {"::1", "DIRECT"},
      {"fe80::1", "DIRECT"},         {"fd00::5", "DIRECT"},
      {"::ffff:10.0.0.1", "DIRECT"}, {"8.8.8.8", "P"},
      {"100.64.0.1", "DIRECT"},
  };
  for (const auto& k : cases) EXPECT_EQ(matchRules(c.rules, k.host).target, k.target) << k.host;
  // Besides the target, the result names the matching rule in its config text form.
  EXPECT_EQ(matchRules(c.rules, "10.0.0.1").rule, "GEOIP,private,DIRECT");
}

TEST(RefcoreRules, ModeDecidesBeforeTheRules) {
  // With no rules at all, the target is DIRECT.
  EXPECT_EQ(matchRules({}, "example.org").target, "DIRECT");
  const std::string base =
      "mixed-port: 1\nproxies: [{name: P, type: http, server: 10.0.0.1, port: 1}]\n"
      "proxy-groups: [{name: G, type: select, proxies: [P, DIRECT]}]\n"
      "rules: [\"DOMAIN,a.test,REJECT\"]\n";
  struct Case {
    const char* mode;
    const char* target;
  };
  // Without a mode line, the rules decide. "Global" is read regardless of case and routes to G,
  // the only group, while "direct" bypasses the rules entirely.
  for (const Case& c : {Case{"", "REJECT"}, Case{"mode: rule\n", "REJECT"}, Case{"mode: Global\n", "G"},
                        Case{"mode: direct\n", "DIRECT"}})
    EXPECT_EQ(route(parseConfig(base + c.mode), "a.test").target, c.target) << c.mode;
  // In global mode with no groups, traffic goes to P, the only proxy.
  EXPECT_EQ(route(parseConfig(
                      "mixed-port: 1\nmode: global\nproxies: [{name: P, type: http, server: x, port: 1}]\n"),
                  "a.test")
                .target,
            "P");
  // An unknown mode name is a config error, not a silent fallback.
  EXPECT_THROW(parseConfig(base + "mode: sideways\n"), ConfigError);
}

// A missing port takes the default passed in, 8080 here. An unbracketed IPv6 address with a port
// ("::1:80") is refused, as are port 0, ports above 65535, trailing non-digits, '@' and spaces.
TEST(RefcoreAddress, HostPortForms) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    uint16_t port;
  };
  const Case cases[] = {
      {"example.com:443", true, "example.com", 443},
      {"[::1]:80", true, "::1", 80},
      {"example.com", true, "example.com", 8080},
      {"[::1]", true, "::1", 8080},
      {"::1:80", false, "", 0},
      {"host:0", false, "", 0},
      {"host:65536", false, "", 0},
      {"host:12x", false, "", 0},
      {"user@host:1", false, "", 0},
      {"a b:1", false, "", 0},
  };
  for (const auto& c : cases) {
    auto hp = parseHostPort(c.text, 8080);
    ASSERT_EQ(hp.has_value(), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(hp->host, c.host);
    EXPECT_EQ(hp->port, c.port);
  }
  // IPv6 hosts are bracketed on output, which mirrors the parser's accepted form.
  EXPECT_EQ(formatHostPort("::1", 5), "[::1]:5");
}
