/*
 * Parses and prints IPv4 and IPv6 addresses with inet_pton and inet_ntop, tests addresses against
 * CIDR blocks, and parses and formats host:port text. IpAddr::parse turns v4-mapped IPv6 into
 * plain IPv4, so Cidr::contains and isPrivateAddress treat both spellings of one address alike;
 * contains never matches across families. parseHostPort relies on parsePort for the port range and
 * refuses hosts with control bytes, spaces, '/', '@' or '\\'. formatHostPort puts the brackets
 * back for any host that contains a colon.
 */
#include "address.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>
#include <vector>

namespace miraxo::refcore {

std::optional<IpAddr> IpAddr::parse(std::string_view text) {
  // Brackets are stripped only when both ends are present, so "[::1]" parses while "[::1" is
  // passed on and fails; text over 63 characters is refused before it is copied.
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  if (text.empty() || text.size() > 63) return std::nullopt;
  std::string s(text);
  IpAddr ip;
  // inet_pton needs a NUL-terminated string, hence the copy; IPv4 fills only the first four bytes
  // and leaves v6 false.
  if (inet_pton(AF_INET, s.c_str(), ip.bytes.data()) == 1) return ip;
  if (inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) == 1) {
    // A v4-mapped address is the v4 address for every rule.
    static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(ip.bytes.data(), mapped, 12) == 0) {
      IpAddr v4;
      std::memcpy(v4.bytes.data(), ip.bytes.data() + 12, 4);
      return v4;
    }
    ip.v6 = true;
    return ip;
  }
  return std::nullopt;
}

std::string IpAddr::toString() const {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), buf, sizeof buf);
  return buf;
}

std::optional<Cidr> Cidr::parse(std::string_view text) {
  auto slash = text.find('/');
  // With no slash, substr(0, npos) hands over the whole text.
  auto ip = IpAddr::parse(text.substr(0, slash));
  if (!ip) return std::nullopt;
  int max = ip->v6 ? 128 : 32;
  // Without a "/n" the block is a single host: /32 for IPv4, /128 for IPv6.
  int prefix = max;
  if (slash != std::string_view::npos) {
    auto p = text.substr(slash + 1);
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), prefix);
    if (ec != std::errc() || end != p.data() + p.size() || prefix < 0 || prefix > max) return std::nullopt;
  }
  return Cidr{*ip, prefix};
}

bool Cidr::contains(const IpAddr& ip) const {
  if (ip.v6 != net.v6) return false;
  int full = prefix / 8, rest = prefix % 8;
  if (std::memcmp(ip.bytes.data(), net.bytes.data(), full) != 0) return false;
  // Returning here also keeps /128 (full = 16) from reading bytes[16].
  if (rest == 0) return true;
  uint8_t mask = static_cast<uint8_t>(0xff << (8 - rest));
  return (ip.bytes[full] & mask) == (net.bytes[full] & mask);
}

bool isPrivateAddress(const IpAddr& ip) {
  // The list is built once, on the first call; each literal is a valid block, so dereferencing the
  // parse result cannot hit an empty optional.
  static const std::vector<Cidr> ranges = [] {
    std::vector<Cidr> out;
    for (const char* r :
         {"0.0.0.0/8", "10.0.0.0/8", "100.64.0.0/10", "127.0.0.0/8", "169.254.0.0/16", "172.16.0.0/12",
          "192.168.0.0/16", "255.255.255.255/32", "::/128", "::1/128", "fc00::/7", "fe80::/10"})
      out.push_back(*Cidr::parse(r));
    return out;
  }();
  for (const auto& r : ranges)
    if (r.contains(ip)) return true;
  return false;
}

std::optional<uint16_t> parsePort(std::string_view text) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars into unsigned refuses a leading '-', and values beyond unsigned report an error;
  // port 0 is refused.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535)
    return std::nullopt;
  return static_cast<uint16_t>(value);
}

std::optional<HostPort> parseHostPort(std::string_view text, uint16_t defaultPort) {
  HostPort out;
  std::string_view portText;
  bool hasPort = false;
  // Bracketed form: the host is whatever lies between '[' and the first ']', and anything after
  // ']' must be ":port".
  if (!text.empty() && text.front() == '[') {
    auto close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.host = std::string(text.substr(1, close - 1));
    auto rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      portText = rest.substr(1);
      hasPort = true;
    }
  } else {
    auto colon = text.rfind(':');
    // Without brackets more than one colon is refused, so a bare IPv6 literal such as "::1" fails
    // here.
    if (colon != std::string_view::npos && text.find(':') != colon) return std::nullopt;
    out.host = std::string(text.substr(0, colon));
    if (colon != std::string_view::npos) {
      portText = text.substr(colon + 1);
      hasPort = true;
    }
  }
  if (!hasPort) {
    if (defaultPort == 0) return std::nullopt;
    out.port = defaultPort;
  } else {
    auto port = parsePort(portText);
    if (!port) return std::nullopt;
    out.port = *port;
  }
  // The host may be empty, so ":9090" succeeds with host "".
  for (char c : out.host)
    if (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == '@' || c == '\\') return std::nullopt;
  return out;
}

std::string formatHostPort(const std::string& host, uint16_t port) {
  // Example: host "::1" and port 53 give "[::1]:53".
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
  return host + ":" + std::to_string(port);
}

}  // namespace miraxo::refcore
