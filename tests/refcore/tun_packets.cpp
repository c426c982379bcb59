/*
 * Builds IPv4 and IPv6 TCP and UDP packets and DNS queries byte by byte, and checks checksums
 * independently of the code under test. wrap puts the IP header in front of a transport header,
 * then fills the transport checksum using the pseudo-header sum. The checksum routines return the
 * folded ones' complement sum without inverting it, so valid data sums to 0xffff.
 */
#include "tun_packets.h"

namespace tun_test {
namespace {

void put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}

void put32(Bytes& b, size_t at, uint32_t v) {
  put16(b, at, static_cast<uint16_t>(v >> 16));
  put16(b, at + 2, static_cast<uint16_t>(v));
}

uint32_t pseudoSum(const Bytes& p, size_t transportLength, uint8_t proto) {
  const bool v6 = (p[0] >> 4) == 6;
  // The pseudo-header covers the source and destination addresses: bytes 12-20 in IPv4, 8-40 in
  // IPv6. The protocol and transport length are added to their sum.
  const size_t from = v6 ? 8 : 12, to = v6 ? 40 : 20;
  uint32_t s = 0;
  for (size_t i = from; i < to; i += 2) s += (p[i] << 8) | p[i + 1];
  return s + proto + static_cast<uint32_t>(transportLength);
}

// An IP packet around a transport header whose checksum field sits at csumAt.
Bytes wrap(const Endpoint& from, const Endpoint& to, uint8_t proto, Bytes transport, size_t csumAt) {
  const IpAddr src = ip(from.address), dst = ip(to.address);
  Bytes p;
  if (!src.v6) {
    p.assign(20, 0);
    // 0x45 is version 4 with a 20-byte header. The TTL, and the IPv6 hop limit below, is 64.
    p[0] = 0x45;
    put16(p, 2, static_cast<uint16_t>(20 + transport.size()));
    p[8] = 64;
    p[9] = proto;
    std::copy(src.bytes.begin(), src.bytes.begin() + 4, p.begin() + 12);
    std::copy(dst.bytes.begin(), dst.bytes.begin() + 4, p.begin() + 16);
    put16(p, 10, static_cast<uint16_t>(~checksum(p, 0, 20)));
  } else {
    p.assign(40, 0);
    p[0] = 0x60;
    put16(p, 4, static_cast<uint16_t>(transport.size()));
    p[6] = proto;
    p[7] = 64;
    std::copy(src.bytes.begin(), src.bytes.end(), p.begin() + 8);
    std::copy(dst.bytes.begin(), dst.bytes.end(), p.begin() + 24);
  }
  const size_t off = p.size();
  p.insert(p.end(), transport.begin(), transport.end());
  // The checksum field is still zero here, so storing the complemented sum makes the whole
  // transport segment sum to 0xffff.
  put16(p, off + csumAt,
        static_cast<uint16_t>(~checksum(p, off, p.size(), pseudoSum(p, transport.size(), proto))));
  return p;
}

}  // namespace

IpAddr ip(const std::string& text) {
  return *IpAddr::parse(text);
}

uint16_t checksum(const Bytes& b, size_t from, size_t to, uint32_t start) {
  uint64_t s = start;
  // An odd final byte is paired with a zero byte. The carries are then folded back into 16 bits.
  for (size_t i = from; i < to; i += 2) s += (b[i] << 8) | (i + 1 < to ? b[i + 1] : 0);
  while (s >> 16) s = (s & 0xffff) + (s >> 16);
  return static_cast<uint16_t>(s);
}

Bytes tcp(const Endpoint& from, const Endpoint& to, uint8_t flags, uint32_t seq, uint32_t ack,
          const std::string& payload) {
  Bytes t(20, 0);
  put16(t, 0, from.port);
  put16(t, 2, to.port);
  put32(t, 4, seq);
  put32(t, 8, ack);
  // A data offset of 5 words gives a 20-byte header without options. The window is 65535.
  t[12] = 5 << 4;
  t[13] = flags;
  put16(t, 14, 65535);
  t.insert(t.end(), payload.begin(), payload.end());
  return wrap(from, to, 6, std::move(t), 16);
}

Bytes udp(const Endpoint& from, const Endpoint& to, const Bytes& payload) {
  Bytes u(8, 0);
  put16(u, 0, from.port);
  put16(u, 2, to.port);
  put16(u, 4, static_cast<uint16_t>(8 + payload.size()));
  u.insert(u.end(), payload.begin(), payload.end());
  return wrap(from, to, 17, std::move(u), 6);
}

Bytes dnsQuery(uint16_t id, const std::string& name, uint16_t type, uint16_t flags, uint16_t questions) {
  Bytes q(12, 0);
  put16(q, 0, id);
  put16(q, 2, flags);
  put16(q, 4, questions);
  size_t start = 0;
  // Splits the name at dots into length-prefixed labels: "a.test" becomes 1 'a' 4 't' 'e' 's' 't'
  // 0. An empty name yields only the root's zero byte.
  while (start <= name.size() && !name.empty()) {
    size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    q.push_back(static_cast<uint8_t>(dot - start));
    q.insert(q.end(), name.begin() + static_cast<long>(start), name.begin() + static_cast<long>(dot));
    start = dot + 1;
  }
  q.push_back(0);
  q.push_back(static_cast<uint8_t>(type >> 8));
  q.push_back(static_cast<uint8_t>(type));
  // Class 1, IN, closes the question.
  q.push_back(0);
  q.push_back(1);
  return q;
}

bool transportChecksumOk(const Bytes& p) {
  const bool v6 = (p[0] >> 4) == 6;
  const size_t off = v6 ? 40 : size_t(p[0] & 0xf) * 4;
  const uint8_t proto = v6 ? p[6] : p[9];
  // Protocol 1, ICMPv4, has no pseudo-header. All others, ICMPv6 included, start from it.
  const uint32_t start = proto == 1 ? 0 : pseudoSum(p, p.size() - off, proto);
  return checksum(p, off, p.size(), start) == 0xffff;
}

bool headerChecksumOk(const Bytes& p) {
  // IPv6 has no header checksum, so it always passes.
  if ((p[0] >> 4) == 6) return true;
  return checksum(p, 0, size_t(p[0] & 0xf) * 4) == 0xffff;
}

}  // namespace tun_test
