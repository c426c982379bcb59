// IP addresses, CIDR blocks and host:port text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sockaddr_storage;

namespace miraxo::refcore {

struct IpAddr {
  bool v6 = false;
  std::array<uint8_t, 16> bytes{};  // v4 uses the first four

  static std::optional<IpAddr> parse(std::string_view text);
  std::string toString() const;
  bool operator==(const IpAddr&) const = default;
};

struct Cidr {
  IpAddr net;
  int prefix = 0;

  static std::optional<Cidr> parse(std::string_view text);
  bool contains(const IpAddr& ip) const;
};

// Loopback, private, link-local, carrier-grade NAT and unspecified ranges.
bool isPrivateAddress(const IpAddr& ip);

struct HostPort {
  std::string host;  // without brackets
  uint16_t port = 0;
};

// "host:port", "[v6]:port"; defaultPort is used when the text has no port
// (0 means a port is required).
std::optional<HostPort> parseHostPort(std::string_view text, uint16_t defaultPort = 0);
std::string formatHostPort(const std::string& host, uint16_t port);

std::optional<uint16_t> parsePort(std::string_view text);

}  // namespace miraxo::refcore
