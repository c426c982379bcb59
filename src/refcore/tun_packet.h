// IP packets as read from and written to the TUN device: parsing (a pure
// function over the bytes, never trusting a length field), in-place address
// rewriting with incremental checksum updates, and the few packets the core
// writes itself (UDP answers, TCP resets, ICMP port unreachable).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "address.h"

namespace miraxo::refcore::tun {

inline constexpr uint8_t kProtoIcmp = 1;
inline constexpr uint8_t kProtoTcp = 6;
inline constexpr uint8_t kProtoUdp = 17;
inline constexpr uint8_t kProtoIcmp6 = 58;

inline constexpr uint8_t kTcpFin = 0x01;
inline constexpr uint8_t kTcpSyn = 0x02;
inline constexpr uint8_t kTcpRst = 0x04;
inline constexpr uint8_t kTcpAck = 0x10;

enum class ParseError {
  None,
  Truncated,    // shorter than a header or than the lengths it claims
  BadVersion,   // neither IPv4 nor IPv6
  BadHeader,    // a header field out of range
  BadChecksum,  // IPv4 header checksum
  Fragment,     // a fragment: no transport header to work with
};

struct Packet {
  uint8_t version = 0;   // 4 or 6
  uint8_t protocol = 0;  // transport protocol after any IPv6 extension headers
  size_t length = 0;     // the packet's own length; bytes beyond it are padding
  IpAddr src, dst;
  size_t transportOffset = 0;  // start of the TCP/UDP/ICMP header
  // TCP and UDP only:
  uint16_t srcPort = 0, dstPort = 0;
  size_t payloadOffset = 0;
  // TCP only:
  uint8_t tcpFlags = 0;
  uint32_t seq = 0, ack = 0;

  bool isTcp() const { return protocol == kProtoTcp; }
  bool isUdp() const { return protocol == kProtoUdp; }
  size_t payloadLength() const { return length - payloadOffset; }
};

struct ParseResult {
  ParseError error = ParseError::None;
  Packet packet;
  bool ok() const { return error == ParseError::None; }
};

// Never reads outside `bytes`; TCP and UDP headers are checked for length
// but not for checksum (a rewritten packet keeps a bad checksum bad).
ParseResult parsePacket(std::span<const uint8_t> bytes);

// The transport checksum of a TCP or UDP packet is right (UDP over IPv4 with
// a zero checksum counts as right).
bool transportChecksumValid(std::span<const uint8_t> bytes, const Packet& p);

// Replaces both endpoints of a parsed TCP or UDP packet in place; the new
// addresses have the packet's family. Checksums are updated incrementally.
void rewriteEndpoints(std::span<uint8_t> bytes, const Packet& p, const IpAddr& src, uint16_t srcPort,
                      const IpAddr& dst, uint16_t dstPort);

// A UDP datagram from src to dst with the given payload.
std::vector<uint8_t> buildUdp(const IpAddr& src, uint16_t srcPort, const IpAddr& dst, uint16_t dstPort,
                              std::span<const uint8_t> payload);

// The reset a closed port answers to the parsed TCP segment (from its
// destination to its source). Empty for a segment that is itself a reset.
std::vector<uint8_t> buildTcpReset(const Packet& p);

// ICMP (v4) or ICMPv6 "port unreachable" for a parsed datagram, quoting its
// start, from its destination to its source. Empty where no error may be sent
// (multicast or broadcast destinations, unspecified or multicast sources).
std::vector<uint8_t> buildPortUnreachable(std::span<const uint8_t> bytes, const Packet& p);

bool isMulticastOrBroadcast(const IpAddr& ip);

}  // namespace miraxo::refcore::tun
