// Packets for the TUN tests, built here independently of the code under test
// (checksums included), so that both sides do not share a mistake.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "address.h"

namespace tun_test {

using Bytes = std::vector<uint8_t>;
using miraxo::refcore::IpAddr;

IpAddr ip(const std::string& text);

// One's-complement checksum over the bytes (as the receiver computes it).
uint16_t checksum(const Bytes& bytes, size_t from, size_t to, uint32_t start = 0);

struct Endpoint {
  std::string address;
  uint16_t port;
};

Bytes tcp(const Endpoint& from, const Endpoint& to, uint8_t flags, uint32_t seq = 1000, uint32_t ack = 0,
          const std::string& payload = {});
Bytes udp(const Endpoint& from, const Endpoint& to, const Bytes& payload);

// A DNS query for one name (the question count is written as given).
Bytes dnsQuery(uint16_t id, const std::string& name, uint16_t type, uint16_t flags = 0x0100,
               uint16_t questions = 1);

// The transport checksum of a packet verifies (pseudo header included).
bool transportChecksumOk(const Bytes& packet);
// IPv4 header checksum verifies (true for IPv6).
bool headerChecksumOk(const Bytes& packet);

}  // namespace tun_test
