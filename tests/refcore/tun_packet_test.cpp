// Packet parsing, rewriting and the packets the core writes itself, and the
// DNS messages it answers.
#include "tun_packet.h"

#include <gtest/gtest.h>

#include <random>

#include "dns_message.h"
#include "tun_packets.h"

using namespace miraxo::refcore;
using namespace tun_test;

namespace {

// A failed parse is reported with its error code, but the default packet is still returned so the
// test carries on.
tun::Packet parsed(const Bytes& b) {
  auto r = tun::parsePacket(b);
  EXPECT_TRUE(r.ok()) << static_cast<int>(r.error);
  return r.packet;
}

// Hop-by-hop options header (8 bytes) in front of the UDP datagram.
Bytes withHopByHop(Bytes p) {
  // The IPv6 next-header field (byte 6) becomes 0, meaning Hop-by-Hop. The inserted header carries
  // the old value, length 0 (8 bytes), and a PadN option of type 1 with 4 zero bytes, filling
  // 2+2+4 = 8.
  const uint8_t next = p[6];
  p[6] = 0;
  Bytes ext = {next, 0, 1, 4, 0, 0, 0, 0};  // PadN filling the rest
  p.insert(p.begin() + 40, ext.begin(), ext.end());
  // The payload length in bytes 4-5 grows by the 8 inserted bytes, so the fixed header still
  // covers everything after it.
  const uint16_t len = static_cast<uint16_t>(((p[4] << 8) | p[5]) + 8);
  p[4] = static_cast<uint8_t>(len >> 8);
  p[5] = static_cast<uint8_t>(len);
  return p;
}

}  // namespace

TEST(TunPacket, ReadsTcpAndUdpOfBothFamilies) {
  const Bytes v4 = tcp({"10.1.2.3", 40000}, {"93.184.216.34", 443}, tun::kTcpSyn, 77, 0, "hi");
  auto p = parsed(v4);
  EXPECT_EQ(p.version, 4);
  EXPECT_TRUE(p.isTcp());
  EXPECT_EQ(p.src.toString(), "10.1.2.3");
  EXPECT_EQ(p.dst.toString(), "93.184.216.34");
  EXPECT_EQ(p.srcPort, 40000);
  EXPECT_EQ(p.dstPort, 443);
  EXPECT_EQ(p.seq, 77u);
  EXPECT_EQ(p.tcpFlags, tun::kTcpSyn);
  EXPECT_EQ(p.payloadLength(), 2u);

  // Padding behind the packet (as some links add) is not part of it.
  Bytes padded = v4;
  // Trailing bytes are cut off by the IPv4 total length, so the parsed length stays at the
  // original size.
  padded.resize(v4.size() + 6, 0xee);
  EXPECT_EQ(parsed(padded).length, v4.size());

  const Bytes v6 = withHopByHop(udp({"2001:db8::1", 5353}, {"2001:db8::53", 53}, Bytes(10, 'x')));
  p = parsed(v6);
  EXPECT_EQ(p.version, 6);
  EXPECT_TRUE(p.isUdp());
  // 48 is the 40-byte fixed IPv6 header plus the 8-byte Hop-by-Hop header.
  EXPECT_EQ(p.transportOffset, 48u);
  EXPECT_EQ(p.dst.toString(), "2001:db8::53");
  EXPECT_EQ(p.dstPort, 53);
  EXPECT_EQ(p.payloadLength(), 10u);
}

TEST(TunPacket, RefusesMalformedPackets) {
  // good4 is 40 bytes (20 IPv4 + 20 TCP). good6 is 52 bytes: 40 IPv6, 8 UDP, 4 payload. The
  // offsets below are counted in these packets.
  const Bytes good4 = tcp({"10.0.0.1", 1}, {"10.0.0.2", 2}, tun::kTcpSyn);
  const Bytes good6 = udp({"2001:db8::1", 1}, {"2001:db8::2", 2}, Bytes(4, 0));
  struct Case {
    const char* what;
    Bytes bytes;
    tun::ParseError error;
  };
  auto edit = [](Bytes b, size_t at, uint8_t v) {
    b[at] = v;
    return b;
  };
  auto cut = [](Bytes b, size_t n) {
    b.resize(n);
    return b;
  };
  // A changed IPv4 header with its checksum made right again.
  auto resum = [](Bytes b) {
    // The IPv4 header checksum sits at bytes 10-11. It is zeroed, summed over the 20-byte header
    // and stored complemented, so the edits below fail only for the reason each case names.
    b[10] = b[11] = 0;
    const uint16_t c = static_cast<uint16_t>(~checksum(b, 0, 20));
    b[10] = static_cast<uint8_t>(c >> 8);
    b[11] = static_cast<uint8_t>(c);
    return b;
  };
  // Notes on the edits: 0x44 means IHL 4, a 16-byte header; 0x4f means a 60-byte header; byte 6
  // value 0x20 is More Fragments; byte 7 value 0x10 is fragment offset 16; byte 32 is the TCP data
  // offset (0x40 is 16 bytes, 0xf0 is 60); byte 45 is the low UDP length byte; byte 41 value 9
  // makes the Hop-by-Hop header (9+1)*8 = 80 bytes.
  const Case cases[] = {
      {"empty", {}, tun::ParseError::Truncated},
      {"version 5", edit(good4, 0, 0x55), tun::ParseError::BadVersion},
      {"header length 16", edit(good4, 0, 0x44), tun::ParseError::BadHeader},
      {"header longer than the bytes", cut(edit(good4, 0, 0x4f), 30), tun::ParseError::Truncated},
      {"total length beyond the bytes", cut(good4, 39), tun::ParseError::Truncated},
      {"bad header checksum", edit(good4, 8, 1), tun::ParseError::BadChecksum},
      {"v4 first fragment", resum(edit(good4, 6, 0x20)), tun::ParseError::Fragment},
      {"v4 later fragment", resum(edit(good4, 7, 0x10)), tun::ParseError::Fragment},
      {"tcp data offset 4", edit(good4, 32, 0x40), tun::ParseError::BadHeader},
      {"tcp options beyond the packet", edit(good4, 32, 0xf0), tun::ParseError::Truncated},
      {"v6 shorter than its header", cut(good6, 39), tun::ParseError::Truncated},
      {"v6 payload beyond the bytes", cut(good6, 47), tun::ParseError::Truncated},
      {"v6 fragment header", edit(good6, 6, 44), tun::ParseError::Fragment},
      {"udp length 7", edit(good6, 45, 7), tun::ParseError::BadHeader},
      {"udp length beyond the packet", edit(good6, 45, 200), tun::ParseError::Truncated},
      {"extension header overruns", edit(withHopByHop(good6), 41, 9), tun::ParseError::Truncated},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(tun::parsePacket(c.bytes).error, c.error);
  }
}

TEST(TunPacket, RewritingKeepsChecksumsRight) {
  const Bytes packets[] = {
      tcp({"10.1.2.3", 40000}, {"93.184.216.34", 443}, tun::kTcpAck, 5, 9, "payload"),
      tcp({"2001:db8::7", 40000}, {"2001:db8:1::1", 443}, tun::kTcpSyn, 5, 0, "odd"),
      udp({"10.1.2.3", 999}, {"192.0.2.1", 53}, Bytes(33, 'q')),
      udp({"2001:db8::7", 999}, {"2001:db8::53", 53}, Bytes(4, 'q')),
  };
  for (const auto& original : packets) {
    Bytes b = original;
    const auto p = parsed(b);
    const bool v6 = p.version == 6;
    const IpAddr src = ip(v6 ? "fdb5:9c41:7e02::2" : "198.19.0.2");
    const IpAddr dst = ip(v6 ? "fdb5:9c41:7e02::1" : "198.19.0.1");
    tun::rewriteEndpoints(b, p, src, 12345, dst, 40507);
    SCOPED_TRACE(p.src.toString());
    // Both checksums are recomputed by the independent helpers, not by the parser, so a rewrite
    // that only fools the parser would fail here.
    EXPECT_TRUE(headerChecksumOk(b));
    EXPECT_TRUE(transportChecksumOk(b));
    const auto q = parsed(b);
    EXPECT_EQ(q.src, src);
    EXPECT_EQ(q.dst, dst);
    EXPECT_EQ(q.srcPort, 12345);
    EXPECT_EQ(q.dstPort, 40507);
    EXPECT_TRUE(tun::transportChecksumValid(b, q));
  }
  // A segment that arrived damaged stays damaged: the receiver must still drop it.
  Bytes damaged = packets[0];
  // Flipping one payload bit breaks the TCP checksum. The rewrite must carry that error over
  // instead of producing a freshly valid sum.
  damaged.back() ^= 0x01;
  tun::rewriteEndpoints(damaged, parsed(damaged), ip("198.19.0.2"), 1, ip("198.19.0.1"), 2);
  EXPECT_FALSE(transportChecksumOk(damaged));
}

TEST(TunPacket, AnswersWithResetsAndUnreachables) {
  const Endpoint app{"10.1.2.3", 40000}, far{"93.184.216.34", 443};
  // A SYN to nowhere: reset with the SYN acknowledged.
  Bytes rst = tun::buildTcpReset(parsed(tcp(app, far, tun::kTcpSyn, 100)));
  auto r = parsed(rst);
  EXPECT_EQ(r.src.toString(), "93.184.216.34");
  EXPECT_EQ(r.dstPort, 40000);
  EXPECT_EQ(r.tcpFlags, tun::kTcpRst | tun::kTcpAck);
  // A SYN takes one sequence number, so the reset acknowledges 100 + 1 = 101.
  EXPECT_EQ(r.ack, 101u);
  EXPECT_TRUE(transportChecksumOk(rst) && headerChecksumOk(rst));
  // A segment with an ACK: the reset takes its sequence number from it.
  r = parsed(tun::buildTcpReset(parsed(tcp(app, far, tun::kTcpAck, 100, 5555, "abc"))));
  EXPECT_EQ(r.tcpFlags, tun::kTcpRst);
  EXPECT_EQ(r.seq, 5555u);
  // A reset is never answered with another reset.
  EXPECT_TRUE(tun::buildTcpReset(parsed(tcp(app, far, tun::kTcpRst))).empty());

  struct Case {
    Bytes datagram;
    uint8_t protocol, type, code;
  };
  // ICMPv4 type 3 code 3 and ICMPv6 type 1 code 4 are port unreachable. The 1400 and 2000 byte
  // payloads exceed 576 and 1280, so the quote must be cut short.
  const Case cases[] = {
      {udp(app, {"192.0.2.9", 443}, Bytes(1400, 'x')), tun::kProtoIcmp, 3, 3},
      {udp({"2001:db8::7", 5000}, {"2001:db8::9", 443}, Bytes(2000, 'x')), tun::kProtoIcmp6, 1, 4},
  };
  for (const auto& c : cases) {
    const auto d = parsed(c.datagram);
    const Bytes icmp = tun::buildPortUnreachable(c.datagram, d);
    const auto i = parsed(icmp);
    EXPECT_EQ(i.protocol, c.protocol);
    EXPECT_EQ(i.src, d.dst);
    EXPECT_EQ(i.dst, d.src);
    EXPECT_EQ(icmp[i.transportOffset], c.type);
    EXPECT_EQ(icmp[i.transportOffset + 1], c.code);
    // The quote starts with the datagram and stays within the minimum MTU.
    EXPECT_TRUE(
        std::equal(icmp.begin() + static_cast<long>(i.transportOffset) + 8, icmp.end(), c.datagram.begin()));
    EXPECT_LE(icmp.size(), d.version == 4 ? 576u : 1280u);
    EXPECT_TRUE(transportChecksumOk(icmp) && headerChecksumOk(icmp));
  }
  // Never an error about a datagram to a group or from nowhere.
  EXPECT_TRUE(tun::buildPortUnreachable(udp(app, {"224.0.0.251", 5353}, {}),
                                        parsed(udp(app, {"224.0.0.251", 5353}, {})))
                  .empty());
  const Bytes fromNowhere = udp({"0.0.0.0", 68}, {"192.0.2.9", 67}, {});
  EXPECT_TRUE(tun::buildPortUnreachable(fromNowhere, parsed(fromNowhere)).empty());
}

TEST(TunPacket, NeverReadsOutsideItsInput) {
  // Every prefix of valid packets and a storm of random and mutated bytes:
  // the parser must answer each without touching memory beyond it (ASan).
  std::vector<Bytes> seeds = {
      tcp({"10.0.0.1", 1}, {"10.0.0.2", 2}, tun::kTcpSyn, 1, 0, "data"),
      withHopByHop(udp({"2001:db8::1", 1}, {"2001:db8::2", 53}, dnsQuery(1, "a.test", 1))),
  };
  for (const auto& s : seeds)
    for (size_t n = 0; n <= s.size(); ++n) {
      // Each prefix is copied into a vector of exactly that size, so reading one byte past it
      // lands outside the heap block, where ASan can catch it.
      std::vector<uint8_t> heap(s.begin(), s.begin() + static_cast<long>(n));
      (void)tun::parsePacket(heap);
    }
  // The fixed seed makes every run mutate the same way, so a failure can be reproduced.
  std::mt19937 rng(7);
  for (int i = 0; i < 50000; ++i) {
    Bytes b = seeds[i % seeds.size()];
    // Every third round randomizes every byte of a prefix shorter than 120 bytes. The other rounds
    // replace about one byte in 16.
    if (i % 3 == 0) b.resize(rng() % 120);
    for (auto& x : b)
      if (i % 3 == 0 || rng() % 16 == 0) x = static_cast<uint8_t>(rng());
    b.resize(std::min(b.size(), size_t(rng() % 200)));
    auto r = tun::parsePacket(b);
    if (r.ok()) {
      // An accepted packet must fit the given bytes, and its payload must start within its own
      // length.
      ASSERT_LE(r.packet.length, b.size());
      ASSERT_LE(r.packet.payloadOffset, r.packet.length);
      if (r.packet.isTcp() || r.packet.isUdp()) (void)tun::transportChecksumValid(b, r.packet);
    }
  }
}

// ---- DNS -------------------------------------------------------------------

TEST(TunDns, ReadsQuestionsAndRefusesTheRest) {
  struct Case {
    const char* what;
    Bytes query;
    dns::QueryStatus status;
  };
  Bytes compressed = dnsQuery(1, "a.test", 1);
  // 0xc0 in the first label-length byte marks a compression pointer, which a question may not use.
  compressed[12] = 0xc0;
  Bytes cutName = dnsQuery(1, "abcdef.test", 1);
  // 16 bytes keep the 12-byte header and only 4 bytes of the name.
  cutName.resize(16);
  // Flags 0x8100 set the response bit and recursion desired. 0x1000 below is opcode 2, status.
  // 0x0100 is a plain query with recursion desired.
  Bytes response = dnsQuery(1, "a.test", 1, 0x8100);
  const Case cases[] = {
      {"plain A", dnsQuery(1, "WWW.Example.Test", 1), dns::QueryStatus::Ok},
      {"underscore and digits", dnsQuery(1, "_srv.4chan-x.test", 33), dns::QueryStatus::Ok},
      {"short", Bytes(11, 0), dns::QueryStatus::Ignore},
      {"a response", response, dns::QueryStatus::Ignore},
      {"status opcode", dnsQuery(1, "a.test", 1, 0x1000), dns::QueryStatus::NotImplemented},
      {"two questions", dnsQuery(1, "a.test", 1, 0x0100, 2), dns::QueryStatus::FormatError},
      {"compression in the question", compressed, dns::QueryStatus::FormatError},
      {"cut in the name", cutName, dns::QueryStatus::FormatError},
      {"a space in the name", dnsQuery(1, "a b.test", 1), dns::QueryStatus::Refused},
      {"a line break in the name", dnsQuery(1, "a\r\nb.test", 1), dns::QueryStatus::Refused},
      {"the root", dnsQuery(1, "", 1), dns::QueryStatus::Refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dns::Question q;
    EXPECT_EQ(dns::parseQuery(c.query, q), c.status);
  }
  dns::Question q;
  ASSERT_EQ(dns::parseQuery(dnsQuery(0xabcd, "WWW.Example.Test", 28), q), dns::QueryStatus::Ok);
  // Names come back lower-cased, and type 28 is AAAA.
  EXPECT_EQ(q.name, "www.example.test");
  EXPECT_EQ(q.type, dns::kTypeAaaa);
  EXPECT_EQ(q.id, 0xabcd);
}
