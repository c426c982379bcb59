/*
 * Turns a JSON runtime profile into the YAML configuration of the proxy core. buildRuntimeConfig
 * writes the listener and controller settings, and emitProxy writes the single proxy entry from
 * the profile's node. It then adds a url-test group holding only that proxy, routing rules that
 * end in the group, and tun and DNS sections when tun_mode is set. Missing or invalid data throws
 * ProfileError. The returned RuntimeConfig carries the names the YAML uses, for callers that
 * address the proxy and group later.
 */
#include "runtime_config.h"

#include <yaml-cpp/yaml.h>

#include "common/json_read.h"

namespace miraxo::corelib {

using json = nlohmann::ordered_json;

namespace {

// Missing or null keys give an empty string. Other non-strings give their JSON text, so 443
// becomes "443" and true becomes "true".
std::string textOf(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// A numeric string such as "8443" gives 8443. A missing, unparsable or other-typed port gives 0,
// which emitProxy rejects as out of range.
std::int64_t portOf(const json& node) {
  const auto it = node.find("port");
  if (it == node.end()) return 0;
  if (it->is_number()) return miraxo::readInt(*it);
  if (it->is_string()) {
    try {
      return std::stoll(it->get<std::string>());
    } catch (...) {
      return 0;
    }
  }
  return 0;
}

std::string lower(std::string text) {
  // The cast through unsigned char keeps tolower defined for bytes above 127.
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Sends loopback, private, link-local, shared-address and multicast ranges directly. no-resolve
// stops these rules from triggering DNS lookups.
const char* const kPrivateNetworks[] = {
    "IP-CIDR,127.0.0.0/8,DIRECT,no-resolve",    "IP-CIDR,10.0.0.0/8,DIRECT,no-resolve",
    "IP-CIDR,172.16.0.0/12,DIRECT,no-resolve",  "IP-CIDR,192.168.0.0/16,DIRECT,no-resolve",
    "IP-CIDR,169.254.0.0/16,DIRECT,no-resolve", "IP-CIDR,100.64.0.0/10,DIRECT,no-resolve",
    "IP-CIDR,224.0.0.0/4,DIRECT,no-resolve",    "IP-CIDR6,::1/128,DIRECT,no-resolve",
    "IP-CIDR6,fc00::/7,DIRECT,no-resolve",      "IP-CIDR6,fe80::/10,DIRECT,no-resolve",
};

void emitProxy(YAML::Emitter& out, const json& node, const std::string& name) {
  const std::string protocol = lower(textOf(node, "protocol"));
  const std::string server = textOf(node, "server");
  const std::int64_t port = portOf(node);
  // Server and port are checked for every protocol before any map output begins.
  if (server.empty()) throw ProfileError("invalid_profile: the node has no server");
  if (port < 1 || port > 65535) throw ProfileError("invalid_profile: the node port is out of range");

  out << YAML::BeginMap;
  out << YAML::Key << "name" << YAML::Value << name;
  const auto reality = node.find("vless_reality");
  // A vless_reality object wins whatever the protocol field says.
  if (reality != node.end() && reality->is_object()) {
    const std::string uuid = textOf(*reality, "uuid");
    if (uuid.empty()) throw ProfileError("invalid_profile: the VLESS node has no uuid");
    out << YAML::Key << "type" << YAML::Value << "vless";
    out << YAML::Key << "server" << YAML::Value << server;
    out << YAML::Key << "port" << YAML::Value << port;
    out << YAML::Key << "uuid" << YAML::Value << uuid;
    out << YAML::Key << "network" << YAML::Value << "tcp";
    out << YAML::Key << "udp" << YAML::Value << true;
    out << YAML::Key << "tls" << YAML::Value << true;
    const std::string flow = textOf(*reality, "flow");
    if (!flow.empty()) out << YAML::Key << "flow" << YAML::Value << flow;
    out << YAML::Key << "servername" << YAML::Value << textOf(*reality, "server_name");
    const std::string fingerprint = textOf(*reality, "client_fingerprint");
    // Defaults to "chrome" when no fingerprint is given.
    out << YAML::Key << "client-fingerprint" << YAML::Value
        << (fingerprint.empty() ? std::string("chrome") : fingerprint);
    out << YAML::Key << "reality-opts" << YAML::Value << YAML::BeginMap;
    out << YAML::Key << "public-key" << YAML::Value << textOf(*reality, "public_key");
    // Double-quoted so an id such as "0123" stays a string in YAML.
    out << YAML::Key << "short-id" << YAML::Value << YAML::DoubleQuoted << textOf(*reality, "short_id");
    out << YAML::EndMap;
  } else if (protocol == "hysteria2" || protocol == "hy2") {
    out << YAML::Key << "type" << YAML::Value << "hysteria2";
    out << YAML::Key << "server" << YAML::Value << server;
    out << YAML::Key << "port" << YAML::Value << port;
    out << YAML::Key << "password" << YAML::Value << textOf(node, "password");
    const std::string sni = textOf(node, "sni");
    if (!sni.empty()) out << YAML::Key << "sni" << YAML::Value << sni;
    out << YAML::Key << "skip-cert-verify" << YAML::Value
        << (node.value("insecure", json(false)) == json(true));
  } else {
    // Protocol is required only here; the reality branch does not read it.
    if (protocol.empty()) throw ProfileError("invalid_profile: the node has no protocol");
    // Other protocols go to the core as they are named; it knows them or refuses.
    out << YAML::Key << "type" << YAML::Value << protocol;
    out << YAML::Key << "server" << YAML::Value << server;
    out << YAML::Key << "port" << YAML::Value << port;
    if (const std::string user = textOf(node, "username"); !user.empty())
      out << YAML::Key << "username" << YAML::Value << user;
    if (const std::string password = textOf(node, "password"); !password.empty())
      out << YAML::Key << "password" << YAML::Value << password;
    if (const std::string sni = textOf(node, "sni"); !sni.empty())
      out << YAML::Key << "sni" << YAML::Value << sni;
    if (node.value("insecure", json(false)) == json(true))
      out << YAML::Key << "skip-cert-verify" << YAML::Value << true;
    // Only these three protocols get udp enabled.
    if (protocol == "socks5" || protocol == "vless" || protocol == "trojan")
      out << YAML::Key << "udp" << YAML::Value << true;
  }
  out << YAML::EndMap;
}

}  // namespace

RuntimeConfig buildRuntimeConfig(const json& profile, const RuntimeSettings& settings) {
  if (!profile.is_object()) throw ProfileError("invalid_profile: the profile is not a JSON object");
  const auto node = profile.find("node");
  if (node == profile.end() || !node->is_object())
    throw ProfileError("invalid_profile: the profile has no node object");

  RuntimeConfig config;
  config.profileName = textOf(profile, "name");
  config.proxyName = textOf(*node, "name");
  // The name falls back from node name to profile name to "node".
  if (config.proxyName.empty()) config.proxyName = config.profileName.empty() ? "node" : config.profileName;
  config.groupName = "Auto";
  // Keeps the proxy and group names distinct, so a node named "Auto" becomes "Auto node".
  if (config.proxyName == config.groupName) config.proxyName += " node";
  config.tunMode = profile.value("tun_mode", json(false)) == json(true);
  const std::string mode = lower(textOf(profile, "network_mode"));

  YAML::Emitter out;
  out << YAML::BeginMap;
  out << YAML::Key << "mixed-port" << YAML::Value << settings.mixedPort;
  out << YAML::Key << "bind-address" << YAML::Value << "127.0.0.1";
  out << YAML::Key << "allow-lan" << YAML::Value << false;
  // Any mode other than "global", including an empty one, gives rule mode.
  out << YAML::Key << "mode" << YAML::Value << (mode == "global" ? "global" : "rule");
  out << YAML::Key << "log-level" << YAML::Value << (settings.devMode ? "debug" : "info");
  out << YAML::Key << "ipv6" << YAML::Value << true;
  out << YAML::Key << "external-controller" << YAML::Value
      << "127.0.0.1:" + std::to_string(settings.controllerPort);
  out << YAML::Key << "secret" << YAML::Value << settings.secret;

  out << YAML::Key << "proxies" << YAML::Value << YAML::BeginSeq;
  emitProxy(out, *node, config.proxyName);
  out << YAML::EndSeq;

  out << YAML::Key << "proxy-groups" << YAML::Value << YAML::BeginSeq << YAML::BeginMap;
  out << YAML::Key << "name" << YAML::Value << config.groupName;
  out << YAML::Key << "type" << YAML::Value << "url-test";
  // The group holds only the single proxy.
  out << YAML::Key << "proxies" << YAML::Value << YAML::Flow << YAML::BeginSeq << config.proxyName
      << YAML::EndSeq;
  out << YAML::Key << "url" << YAML::Value << settings.urlTestUrl;
  out << YAML::Key << "interval" << YAML::Value << settings.urlTestIntervalSeconds;
  out << YAML::Key << "tolerance" << YAML::Value << settings.urlTestTolerance;
  out << YAML::Key << "lazy" << YAML::Value << settings.urlTestLazy;
  out << YAML::EndMap << YAML::EndSeq;

  out << YAML::Key << "rules" << YAML::Value << YAML::BeginSeq;
  // Global mode writes only the final MATCH rule.
  if (mode != "global") {
    for (const auto& domain : settings.directDomains)
      if (!domain.empty() && domain.find(',') == std::string::npos)
        out << "DOMAIN-SUFFIX," + domain + ",DIRECT";
    for (const char* rule : kPrivateNetworks) out << rule;
  }
  // The catch-all rule sends everything not matched above to the group.
  out << "MATCH," + config.groupName;
  out << YAML::EndSeq;

  if (config.tunMode) {
    out << YAML::Key << "tun" << YAML::Value << YAML::BeginMap;
    out << YAML::Key << "enable" << YAML::Value << true;
    out << YAML::Key << "device" << YAML::Value << "MiraxoVPN";
    out << YAML::Key << "stack" << YAML::Value << "system";
    out << YAML::Key << "auto-route" << YAML::Value << true;
    out << YAML::Key << "auto-detect-interface" << YAML::Value << true;
    out << YAML::Key << "dns-hijack" << YAML::Value << YAML::Flow << YAML::BeginSeq << "any:53"
        << YAML::EndSeq;
    out << YAML::EndMap;
    out << YAML::Key << "dns" << YAML::Value << YAML::BeginMap;
    out << YAML::Key << "enable" << YAML::Value << true;
    out << YAML::Key << "enhanced-mode" << YAML::Value << "fake-ip";
    out << YAML::Key << "nameserver" << YAML::Value << YAML::Flow << YAML::BeginSeq
        << "https://1.1.1.1/dns-query"
        << "https://8.8.8.8/dns-query" << YAML::EndSeq;
    out << YAML::EndMap;
  }
  out << YAML::EndMap;
  // Emitter errors surface as ProfileError, like the profile checks above.
  if (!out.good()) throw ProfileError(std::string("invalid_profile: ") + out.GetLastError());
  config.yaml = std::string(out.c_str()) + "\n";
  return config;
}

}  // namespace miraxo::corelib
