/*
 * Turns raw IPv4 and IPv6 packets into a Packet in two steps: parseIpv4 or parseIpv6 checks the IP
 * header, then parseTransport checks the TCP or UDP header. Each length field is checked against
 * the buffer, or against the length already accepted, before anything behind it is read.
 * rewriteEndpoints edits addresses and ports in place and patches the checksums by adding per-word
 * deltas instead of re-summing. The builders fill in a transport message with its checksum field
 * at zero and pass it to ipPacket, which computes that checksum and adds a fresh IP header.
 */
#include "tun_packet.h"

#include <algorithm>
#include <cstring>

namespace miraxo::refcore::tun {
namespace {

uint16_t be16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

void put32(uint8_t* p, uint32_t v) {
  put16(p, static_cast<uint16_t>(v >> 16));
  put16(p + 2, static_cast<uint16_t>(v));
}

// One's-complement sum of big-endian 16-bit words (odd tail padded with 0).
uint64_t sumBytes(const uint8_t* p, size_t n, uint64_t acc = 0) {
  size_t i = 0;
  for (; i + 1 < n; i += 2) acc += be16(p + i);
  if (i < n) acc += uint64_t(p[i]) << 8;
  return acc;
}

// Adds carries back into the low 16 bits until none remain; 0x1fffe becomes 0xfffe + 1 = 0xffff.
uint16_t fold(uint64_t acc) {
  while (acc >> 16) acc = (acc & 0xffff) + (acc >> 16);
  return static_cast<uint16_t>(acc);
}

size_t addressLength(uint8_t version) {
  return version == 4 ? 4 : 16;
}

// The address width comes from src alone, so dst must be the same family. The length is added as
// two 16-bit halves because the IPv6 pseudo header carries it as a 32-bit word.
uint64_t pseudoHeaderSum(const IpAddr& src, const IpAddr& dst, uint8_t protocol, size_t transportLength) {
  const size_t n = src.v6 ? 16 : 4;
  uint64_t acc = sumBytes(src.bytes.data(), n);
  acc = sumBytes(dst.bytes.data(), n, acc);
  acc += protocol;
  acc += transportLength & 0xffff;
  acc += transportLength >> 16;
  return acc;
}

// Position of the checksum inside the transport header, counted from transportOffset.
size_t checksumOffset(uint8_t protocol) {
  switch (protocol) {
    case kProtoTcp:
      return 16;
    case kProtoUdp:
      return 6;
    default:  // ICMP and ICMPv6
      return 2;
  }
}

IpAddr addressAt(const uint8_t* p, bool v6) {
  IpAddr a;
  a.v6 = v6;
  std::memcpy(a.bytes.data(), p, v6 ? 16 : 4);
  return a;
}

bool isUnspecified(const IpAddr& ip) {
  const size_t n = ip.v6 ? 16 : 4;
  return std::all_of(ip.bytes.begin(), ip.bytes.begin() + static_cast<long>(n),
                     [](uint8_t b) { return b == 0; });
}

// IHL counts 32-bit words (0x45 gives 20 bytes). A correct header sums, checksum field included,
// to 0xffff. The fragment mask 0x3fff covers the more-fragments bit and the 13-bit offset but not
// don't-fragment, so a 0x4000 field passes. Bytes past the total length are left out of p.length.
ParseError parseIpv4(std::span<const uint8_t> b, Packet& p) {
  if (b.size() < 20) return ParseError::Truncated;
  const size_t ihl = size_t(b[0] & 0x0f) * 4;
  if (ihl < 20) return ParseError::BadHeader;
  if (ihl > b.size()) return ParseError::Truncated;
  const size_t total = be16(&b[2]);
  if (total < ihl) return ParseError::BadHeader;
  if (total > b.size()) return ParseError::Truncated;
  if (fold(sumBytes(b.data(), ihl)) != 0xffff) return ParseError::BadChecksum;
  if (be16(&b[6]) & 0x3fff) return ParseError::Fragment;  // more-fragments flag or an offset
  p.version = 4;
  p.length = total;
  p.protocol = b[9];
  p.src = addressAt(&b[12], false);
  p.dst = addressAt(&b[16], false);
  p.transportOffset = ihl;
  return ParseError::None;
}

ParseError parseIpv6(std::span<const uint8_t> b, Packet& p) {
  if (b.size() < 40) return ParseError::Truncated;
  const size_t total = 40 + size_t(be16(&b[4]));
  if (total > b.size()) return ParseError::Truncated;
  uint8_t next = b[6];
  size_t off = 40;
  // Hop-by-hop, routing and destination options share one length format.
  for (int hops = 0; next == 0 || next == 43 || next == 60; ++hops) {
    if (hops == 8) return ParseError::BadHeader;
    if (off + 2 > total) return ParseError::Truncated;
    const size_t len = (size_t(b[off + 1]) + 1) * 8;
    if (off + len > total) return ParseError::Truncated;
    next = b[off];
    off += len;
  }
  if (next == 44) return ParseError::Fragment;
  p.version = 6;
  p.length = total;
  p.protocol = next;
  p.src = addressAt(&b[8], true);
  p.dst = addressAt(&b[24], true);
  p.transportOffset = off;
  return ParseError::None;
}

// Runs only after the IP header is accepted, so p.length is at most the buffer size. For UDP,
// p.length shrinks to the end of the datagram, so later payload, checksum and quote lengths
// exclude padding. Protocols other than TCP and UDP get no ports.
ParseError parseTransport(std::span<const uint8_t> b, Packet& p) {
  const size_t off = p.transportOffset;
  if (p.protocol == kProtoTcp) {
    if (off + 20 > p.length) return ParseError::Truncated;
    const size_t doff = size_t(b[off + 12] >> 4) * 4;
    if (doff < 20) return ParseError::BadHeader;
    if (off + doff > p.length) return ParseError::Truncated;
    p.srcPort = be16(&b[off]);
    p.dstPort = be16(&b[off + 2]);
    p.seq = be32(&b[off + 4]);
    p.ack = be32(&b[off + 8]);
    p.tcpFlags = b[off + 13];
    p.payloadOffset = off + doff;
  } else if (p.protocol == kProtoUdp) {
    if (off + 8 > p.length) return ParseError::Truncated;
    const size_t udpLength = be16(&b[off + 4]);
    if (udpLength < 8) return ParseError::BadHeader;
    if (off + udpLength > p.length) return ParseError::Truncated;
    p.srcPort = be16(&b[off]);
    p.dstPort = be16(&b[off + 2]);
    p.payloadOffset = off + 8;
    p.length = off + udpLength;
  } else {
    p.payloadOffset = off;
  }
  return ParseError::None;
}

// An IP packet around a transport message whose checksum field is still zero.
std::vector<uint8_t> ipPacket(const IpAddr& src, const IpAddr& dst, uint8_t protocol,
                              std::vector<uint8_t> transport) {
  const size_t csumAt = checksumOffset(protocol);
  // ICMP (v4) has no pseudo header; everything else has.
  uint64_t acc = protocol == kProtoIcmp ? 0 : pseudoHeaderSum(src, dst, protocol, transport.size());
  // The checksum field is still zero here, so summing the whole message gives the value to store.
  uint16_t csum = static_cast<uint16_t>(~fold(sumBytes(transport.data(), transport.size(), acc)));
  // A zero UDP checksum means "none", so a computed zero is sent as 0xffff, its one's-complement
  // equal.
  if (protocol == kProtoUdp && csum == 0) csum = 0xffff;
  put16(&transport[csumAt], csum);

  std::vector<uint8_t> out;
  if (!src.v6) {
    out.resize(20 + transport.size());
    out[0] = 0x45;
    put16(&out[2], static_cast<uint16_t>(out.size()));
    put16(&out[6], 0x4000);  // don't fragment
    out[8] = 64;
    out[9] = protocol;
    std::memcpy(&out[12], src.bytes.data(), 4);
    std::memcpy(&out[16], dst.bytes.data(), 4);
    // Summed while the field is still zero from resize. The identification and TOS fields stay
    // zero, and IPv6 has no header checksum.
    put16(&out[10], static_cast<uint16_t>(~fold(sumBytes(out.data(), 20))));
    std::memcpy(&out[20], transport.data(), transport.size());
  } else {
    out.resize(40 + transport.size());
    out[0] = 0x60;
    put16(&out[4], static_cast<uint16_t>(transport.size()));
    out[6] = protocol;
    out[7] = 64;
    std::memcpy(&out[8], src.bytes.data(), 16);
    std::memcpy(&out[24], dst.bytes.data(), 16);
    std::memcpy(&out[40], transport.data(), transport.size());
  }
  return out;
}

}  // namespace

bool isMulticastOrBroadcast(const IpAddr& ip) {
  if (ip.v6) return ip.bytes[0] == 0xff;
  if ((ip.bytes[0] & 0xf0) == 0xe0) return true;
  return ip.bytes[0] == 255 && ip.bytes[1] == 255 && ip.bytes[2] == 255 && ip.bytes[3] == 255;
}

ParseResult parsePacket(std::span<const uint8_t> bytes) {
  ParseResult r;
  if (bytes.empty()) {
    r.error = ParseError::Truncated;
    return r;
  }
  const uint8_t version = bytes[0] >> 4;
  if (version == 4)
    r.error = parseIpv4(bytes, r.packet);
  else if (version == 6)
    r.error = parseIpv6(bytes, r.packet);
  else
    r.error = ParseError::BadVersion;
  // The transport header is parsed only once the IP header is accepted.
  if (r.error == ParseError::None) r.error = parseTransport(bytes, r.packet);
  return r;
}

// For UDP, len is the UDP length because parseTransport trimmed p.length. A right checksum makes
// pseudo header plus segment fold to 0xffff.
bool transportChecksumValid(std::span<const uint8_t> bytes, const Packet& p) {
  const size_t off = p.transportOffset;
  const size_t len = p.length - off;
  if (p.isUdp() && p.version == 4 && be16(&bytes[off + 6]) == 0) return true;
  const uint64_t acc = pseudoHeaderSum(p.src, p.dst, p.protocol, len);
  return fold(sumBytes(&bytes[off], len, acc)) == 0xffff;
}

// Expects p parsed from these same bytes, a TCP or UDP packet, and new addresses of its family.
// For each changed word the delta adds ~old + new. A word going from 0x0a00 to 0x0a01 adds 0xf5ff
// + 0x0a01 = 0x10000, which folds to 1, so the checksum drops by one. Address deltas go into both
// the IPv4 header and the transport checksum; port deltas go only into the latter.
void rewriteEndpoints(std::span<uint8_t> bytes, const Packet& p, const IpAddr& src, uint16_t srcPort,
                      const IpAddr& dst, uint16_t dstPort) {
  const size_t alen = addressLength(p.version);
  const size_t srcAt = p.version == 4 ? 12 : 8;
  const size_t dstAt = srcAt + alen;
  const size_t off = p.transportOffset;
  uint8_t* csum = &bytes[off + checksumOffset(p.protocol)];
  // Read before anything changes; such a datagram keeps its zero checksum.
  const bool udpWithoutChecksum = p.isUdp() && p.version == 4 && be16(csum) == 0;

  // RFC 1624: HC' = ~(~HC + ~m + m') over every changed 16-bit word. The
  // addresses are in both the IPv4 header and the pseudo header; the ports
  // only in the transport header.
  uint64_t addressDelta = 0;
  auto replace = [&](uint8_t* at, const uint8_t* with, size_t n) {
    for (size_t i = 0; i < n; i += 2) {
      addressDelta += uint16_t(~be16(at + i)) + be16(with + i);
      std::memcpy(at + i, with + i, 2);
    }
  };
  replace(&bytes[srcAt], src.bytes.data(), alen);
  replace(&bytes[dstAt], dst.bytes.data(), alen);
  uint64_t portDelta = 0;
  uint8_t ports[4];
  put16(ports, srcPort);
  put16(ports + 2, dstPort);
  for (size_t i = 0; i < 4; i += 2) {
    portDelta += uint16_t(~be16(&bytes[off + i])) + be16(ports + i);
    std::memcpy(&bytes[off + i], ports + i, 2);
  }
  if (p.version == 4) {
    const uint16_t hc = be16(&bytes[10]);
    put16(&bytes[10], static_cast<uint16_t>(~fold(uint16_t(~hc) + addressDelta)));
  }
  if (!udpWithoutChecksum) {
    uint16_t c = static_cast<uint16_t>(~fold(uint16_t(~be16(csum)) + addressDelta + portDelta));
    // Zero would read as "no checksum" for UDP.
    if (p.isUdp() && c == 0) c = 0xffff;
    put16(csum, c);
  }
}

std::vector<uint8_t> buildUdp(const IpAddr& src, uint16_t srcPort, const IpAddr& dst, uint16_t dstPort,
                              std::span<const uint8_t> payload) {
  std::vector<uint8_t> udp(8 + payload.size());
  put16(&udp[0], srcPort);
  put16(&udp[2], dstPort);
  put16(&udp[4], static_cast<uint16_t>(udp.size()));
  if (!payload.empty()) std::memcpy(&udp[8], payload.data(), payload.size());
  return ipPacket(src, dst, kProtoUdp, std::move(udp));
}

std::vector<uint8_t> buildTcpReset(const Packet& p) {
  if (p.tcpFlags & kTcpRst) return {};
  std::vector<uint8_t> tcp(20);
  put16(&tcp[0], p.dstPort);
  put16(&tcp[2], p.srcPort);
  // With ACK set, the reset takes the segment's ack as its own sequence number. Without ACK it
  // acknowledges everything the segment used, SYN and FIN counting one each: a bare SYN with seq
  // 1000 gets ack 1001. The window stays zero.
  if (p.tcpFlags & kTcpAck) {
    put32(&tcp[4], p.ack);
    tcp[13] = kTcpRst;
  } else {
    uint32_t consumed = static_cast<uint32_t>(p.payloadLength());
    if (p.tcpFlags & kTcpSyn) ++consumed;
    if (p.tcpFlags & kTcpFin) ++consumed;
    put32(&tcp[8], p.seq + consumed);
    tcp[13] = kTcpRst | kTcpAck;
  }
  tcp[12] = 5 << 4;
  return ipPacket(p.dst, p.src, kProtoTcp, std::move(tcp));
}

std::vector<uint8_t> buildPortUnreachable(std::span<const uint8_t> bytes, const Packet& p) {
  if (isMulticastOrBroadcast(p.dst) || isMulticastOrBroadcast(p.src) || isUnspecified(p.src)) return {};
  // As much of the datagram as fits in the minimum reassembly size (v4) or
  // the minimum MTU (v6).
  const size_t room = p.version == 4 ? 576 - 20 - 8 : 1280 - 40 - 8;
  // 548 bytes for IPv4 and 1232 for IPv6, counted from the start of the offending IP header.
  const size_t quote = std::min(p.length, room);
  std::vector<uint8_t> icmp(8 + quote);
  // ICMPv4 type 3 code 3, ICMPv6 type 1 code 4. The four unused header bytes stay zero. ipPacket
  // adds the pseudo header for ICMPv6 only.
  icmp[0] = p.version == 4 ? 3 : 1;  // destination unreachable
  icmp[1] = p.version == 4 ? 3 : 4;  // port unreachable
  std::memcpy(&icmp[8], bytes.data(), quote);
  return ipPacket(p.dst, p.src, p.version == 4 ? kProtoIcmp : kProtoIcmp6, std::move(icmp));
}

}  // namespace miraxo::refcore::tun
