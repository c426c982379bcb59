// The TUN inbound's tables and its per-packet decisions, driven with built
// packets (no device needed).
#include "tun_stack.h"

#include <gtest/gtest.h>

#include <random>

#include "dns_message.h"
#include "fake_ip_pool.h"
#include "tcp_nat.h"
#include "tun_packets.h"

using namespace miraxo::refcore;
using namespace tun_test;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;
const Clock::time_point t0 = Clock::time_point{} + 1h;

FakeIpPool makePool(size_t capacity = 65536, std::chrono::seconds idle = 30min) {
  return FakeIpPool(*Cidr::parse("198.18.0.1/16"), ip("fdb5:9c41:7e02:f::"), capacity, idle);
}

tun::Packet parsedPacket(const Bytes& b) {
  auto r = tun::parsePacket(b);
  EXPECT_TRUE(r.ok());
  return r.packet;
}

// The answer record's address (the last 4 or 16 bytes), or "" without one.
std::string answeredAddress(const std::vector<uint8_t>& answer) {
  if (answer.size() < 12 || answer[7] == 0) return "";
  IpAddr a;
  a.v6 = answer[answer.size() - 17] == 16;
  const size_t n = a.v6 ? 16 : 4;
  std::copy(answer.end() - static_cast<long>(n), answer.end(), a.bytes.begin());
  return a.toString();
}

struct Recorder : TunStack::Output {
  std::vector<Bytes> written;
  std::vector<std::string> forwarded;
  void write(std::span<const uint8_t> p) override { written.emplace_back(p.begin(), p.end()); }
  void forwardDns(const tun::Packet& q, std::span<const uint8_t>) override {
    forwarded.push_back(q.dst.toString());
  }
};

struct StackFixture {
  TcpNat nat{20000};
  FakeIpPool pool = makePool();
  std::string ownName;
  TunStack stack;
  Recorder out;

  explicit StackFixture(int icmpPerSecond = 100)
      : stack(
            [this, icmpPerSecond] {
              TunStack::Options o;
              o.addressing = {ip("198.19.0.1"),
                              ip("198.19.0.2"),
                              ip("fdb5:9c41:7e02::1"),
                              ip("fdb5:9c41:7e02::2"),
                              true,
                              40507,
                              40508};
              o.hijack = {DnsHijack{}};
              o.icmpPerSecond = icmpPerSecond;
              o.ownLookup = [this](const std::string& n) { return n == ownName; };
              return o;
            }(),
            nat, pool) {}

  // Runs one packet; returns what came out of the core.
  std::vector<Bytes> feed(Bytes packet, Clock::time_point now = t0) {
    out.written.clear();
    stack.handle(packet, now, out);
    return out.written;
  }
};

}  // namespace

TEST(TunDns, AnswersFromThePool) {
  auto pool = makePool();
  struct Case {
    const char* what;
    Bytes query;
    bool aaaa;
    uint8_t rcode;
    std::string address;
  };
  const Case cases[] = {
      {"A", dnsQuery(7, "web.test", dns::kTypeA), true, dns::kNoError, "198.18.0.2"},
      {"A again: same address", dnsQuery(8, "WEB.test", dns::kTypeA), true, dns::kNoError, "198.18.0.2"},
      {"AAAA: the same slot in the IPv6 pool", dnsQuery(9, "web.test", dns::kTypeAaaa), true, dns::kNoError,
       "fdb5:9c41:7e02:f::2"},
      {"AAAA without IPv6: no record", dnsQuery(9, "web.test", dns::kTypeAaaa), false, dns::kNoError, ""},
      {"another name", dnsQuery(10, "other.test", dns::kTypeA), true, dns::kNoError, "198.18.0.3"},
      {"MX: no record", dnsQuery(11, "web.test", 15), true, dns::kNoError, ""},
      {"a name no proxy can dial", dnsQuery(12, "a b.test", dns::kTypeA), true, dns::kRefused, ""},
      {"two questions", dnsQuery(13, "web.test", dns::kTypeA, 0x0100, 2), true, dns::kFormatError, ""},
      {"inverse query", dnsQuery(14, "web.test", dns::kTypeA, 0x0800), true, dns::kNotImplemented, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto answer = answerDnsQuery(c.query, pool, c.aaaa, 1, t0);
    ASSERT_GE(answer.size(), 12u);
    EXPECT_EQ(answer[0], c.query[0]);
    EXPECT_EQ(answer[1], c.query[1]);
    EXPECT_TRUE(answer[2] & 0x80) << "a response";
    EXPECT_EQ(answer[3] & 0x0f, c.rcode);
    EXPECT_EQ(answeredAddress(answer), c.address);
    if (!c.address.empty()) {
      // TTL 1: programs come back for every new connection.
      const size_t rdata = c.address.find(':') != std::string::npos ? 16 : 4;
      EXPECT_EQ(answer[answer.size() - rdata - 3], 1);
    }
  }
  EXPECT_TRUE(answerDnsQuery(Bytes(5, 0), pool, true, 1, t0).empty());
  EXPECT_EQ(pool.lookup(ip("198.18.0.2"), t0), "web.test");
  EXPECT_EQ(pool.lookup(ip("fdb5:9c41:7e02:f::3"), t0), "other.test");
}

TEST(TunFakeIpPool, StaysBoundedAndForgetsIdleNames) {
  auto pool = makePool(3, 60s);
  const auto a = pool.assign("a.test", t0).v4;
  const auto b = pool.assign("b.test", t0 + 1s).v4;
  pool.assign("c.test", t0 + 2s);
  pool.lookup(a, t0 + 3s);  // a is used again, b is now the oldest
  const auto d = pool.assign("d.test", t0 + 4s).v4;
  EXPECT_EQ(pool.size(), 3u);
  EXPECT_EQ(pool.lookup(a, t0 + 5s), "a.test");
  EXPECT_FALSE(pool.lookup(b, t0 + 5s).has_value());
  // The slot b gave up is not handed out again first: programs may still hold it.
  EXPECT_NE(d, b);

  EXPECT_TRUE(pool.contains(ip("198.18.255.1")));
  EXPECT_FALSE(pool.contains(ip("198.19.0.1")));
  EXPECT_FALSE(pool.lookup(ip("198.18.200.200"), t0).has_value());
  EXPECT_FALSE(pool.lookup(ip("198.18.0.1"), t0).has_value()) << "the range's own gateway is never a name";

  pool.expire(t0 + 61s);  // the oldest use (c) is 59 s ago
  EXPECT_EQ(pool.size(), 3u);
  pool.expire(t0 + 65s);
  EXPECT_EQ(pool.size(), 0u);
  EXPECT_FALSE(pool.lookup(a, t0 + 70s).has_value());
}

TEST(TunTcpNat, MapsFlowsBothWaysAndLetsThemGo) {
  TcpNat nat(65533, {30s, 7200s, 10s});
  const auto syn = parsedPacket(tcp({"198.19.0.1", 40000}, {"93.184.216.34", 443}, tun::kTcpSyn));
  const uint16_t port = nat.fromApp(syn, t0);
  ASSERT_EQ(port, 65533);
  EXPECT_EQ(nat.fromApp(syn, t0), port) << "a retransmitted SYN keeps its port";
  const auto orig = nat.original(false, port);
  ASSERT_TRUE(orig);
  EXPECT_EQ(orig->dst.toString(), "93.184.216.34");
  EXPECT_EQ(orig->dstPort, 443);
  EXPECT_EQ(orig->srcPort, 40000);
  EXPECT_FALSE(nat.original(true, port)) << "the families have separate ports";

  // Segments of unknown flows open nothing.
  EXPECT_EQ(nat.fromApp(parsedPacket(tcp({"198.19.0.1", 40001}, {"93.184.216.34", 443}, tun::kTcpAck)), t0),
            0);
  EXPECT_EQ(
      nat.fromApp(
          parsedPacket(tcp({"198.19.0.1", 40001}, {"93.184.216.34", 443}, tun::kTcpSyn | tun::kTcpRst)), t0),
      0);
  EXPECT_FALSE(nat.fromListener(false, 1234, tun::kTcpAck, t0));

  // Three ports in [65533, 65535]: the fourth flow finds none.
  for (uint16_t p = 40001; p <= 40002; ++p)
    EXPECT_NE(nat.fromApp(parsedPacket(tcp({"198.19.0.1", p}, {"93.184.216.34", 443}, tun::kTcpSyn)), t0), 0);
  EXPECT_EQ(nat.fromApp(parsedPacket(tcp({"198.19.0.1", 40003}, {"93.184.216.34", 443}, tun::kTcpSyn)), t0),
            0);

  // The first flow closes in both directions and goes after the closing time;
  // unanswered SYNs go after the opening time.
  nat.fromListener(false, port, tun::kTcpSyn | tun::kTcpAck, t0);
  nat.fromApp(parsedPacket(tcp({"198.19.0.1", 40000}, {"93.184.216.34", 443}, tun::kTcpAck | tun::kTcpFin)),
              t0 + 1s);
  nat.fromListener(false, port, tun::kTcpAck | tun::kTcpFin, t0 + 1s);
  nat.expire(t0 + 10s);
  EXPECT_EQ(nat.size(), 3u);
  nat.expire(t0 + 11s);
  EXPECT_EQ(nat.size(), 2u);
  EXPECT_FALSE(nat.original(false, port));
  nat.expire(t0 + 30s);
  EXPECT_EQ(nat.size(), 0u);
}

TEST(TunTcpNat, EstablishedFlowsLiveUntilIdleAndPortsComeBackLast) {
  TcpNat nat(60000, {30s, 100s, 10s});
  const Bytes syn = tcp({"198.19.0.1", 40000}, {"192.0.2.1", 80}, tun::kTcpSyn);
  const uint16_t first = nat.fromApp(parsedPacket(syn), t0);
  nat.fromApp(parsedPacket(tcp({"198.19.0.1", 40000}, {"192.0.2.1", 80}, tun::kTcpAck)), t0);
  nat.expire(t0 + 99s);
  EXPECT_EQ(nat.size(), 1u);
  nat.expire(t0 + 100s);
  EXPECT_EQ(nat.size(), 0u);
  // The same four-tuple again gets the next port, not the one just freed:
  // the listener may still hold the old connection in TIME_WAIT.
  EXPECT_EQ(nat.fromApp(parsedPacket(syn), t0 + 101s), first + 1);
  // A reset closes it; a new SYN on the tuple then starts a fresh flow.
  nat.fromApp(parsedPacket(tcp({"198.19.0.1", 40000}, {"192.0.2.1", 80}, tun::kTcpRst)), t0 + 102s);
  EXPECT_EQ(nat.fromApp(parsedPacket(syn), t0 + 102s), first + 2);
}

TEST(TunStack, RewritesTcpToTheListenerAndBack) {
  struct Case {
    Endpoint app, far, local, peer;
    uint16_t listen;
  };
  const Case cases[] = {
      {{"198.19.0.1", 40000}, {"93.184.216.34", 443}, {"198.19.0.1", 0}, {"198.19.0.2", 0}, 40507},
      {{"fdb5:9c41:7e02::1", 40000},
       {"2001:db8::80", 80},
       {"fdb5:9c41:7e02::1", 0},
       {"fdb5:9c41:7e02::2", 0},
       40508},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.far.address);
    StackFixture f;
    auto out = f.feed(tcp(c.app, c.far, tun::kTcpSyn, 100));
    ASSERT_EQ(out.size(), 1u);
    auto in = parsedPacket(out[0]);
    EXPECT_EQ(in.src.toString(), c.peer.address);
    EXPECT_EQ(in.dst.toString(), c.local.address);
    EXPECT_EQ(in.dstPort, c.listen);
    EXPECT_TRUE(transportChecksumOk(out[0]) && headerChecksumOk(out[0]));
    const uint16_t natPort = in.srcPort;
    const auto orig = f.nat.original(in.version == 6, natPort);
    ASSERT_TRUE(orig);
    EXPECT_EQ(orig->dst.toString(), c.far.address);

    // The listener's SYN-ACK goes back to the program as from the far end.
    out = f.feed(
        tcp({c.local.address, c.listen}, {c.peer.address, natPort}, tun::kTcpSyn | tun::kTcpAck, 9, 101));
    ASSERT_EQ(out.size(), 1u);
    auto back = parsedPacket(out[0]);
    EXPECT_EQ(back.src.toString(), c.far.address);
    EXPECT_EQ(back.srcPort, c.far.port);
    EXPECT_EQ(back.dst.toString(), c.app.address);
    EXPECT_EQ(back.dstPort, c.app.port);
    EXPECT_TRUE(transportChecksumOk(out[0]) && headerChecksumOk(out[0]));

    // An answer for a port nobody uses goes nowhere.
    EXPECT_TRUE(f.feed(tcp({c.local.address, c.listen}, {c.peer.address, 1}, tun::kTcpAck)).empty());
  }
}

TEST(TunStack, ResetsWhatItCannotCarry) {
  StackFixture f;
  // A segment of a connection the core does not know (say, from before a restart).
  auto out = f.feed(tcp({"198.19.0.1", 40000}, {"93.184.216.34", 443}, tun::kTcpAck, 5, 77));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(parsedPacket(out[0]).tcpFlags, tun::kTcpRst);
  // Nothing lives at the pseudo peer or on the device's own networks (such as
  // an idle address parked on it): a connection there would loop.
  f.stack.setDeviceNetworks({*Cidr::parse("169.254.0.1/24")});
  for (const char* nowhere : {"198.19.0.2", "169.254.0.9"}) {
    out = f.feed(tcp({"198.19.0.1", 40001}, {nowhere, 80}, tun::kTcpSyn));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(parsedPacket(out[0]).tcpFlags, tun::kTcpRst | tun::kTcpAck);
  }
  EXPECT_EQ(f.nat.size(), 0u);
}

TEST(TunStack, AnswersDnsAndRefusesOtherUdp) {
  StackFixture f(2);
  const Endpoint app{"198.19.0.1", 5353};
  // Any server address: the question is answered as if from it.
  auto out = f.feed(udp(app, {"8.8.8.8", 53}, dnsQuery(1, "web.test", dns::kTypeA)));
  ASSERT_EQ(out.size(), 1u);
  auto a = parsedPacket(out[0]);
  EXPECT_EQ(a.src.toString(), "8.8.8.8");
  EXPECT_EQ(a.srcPort, 53);
  EXPECT_EQ(a.dstPort, 5353);
  EXPECT_TRUE(transportChecksumOk(out[0]));
  EXPECT_EQ(answeredAddress({out[0].begin() + static_cast<long>(a.payloadOffset), out[0].end()}),
            "198.18.0.2");
  out =
      f.feed(udp({"fdb5:9c41:7e02::1", 5353}, {"2001:db8::53", 53}, dnsQuery(2, "web.test", dns::kTypeAaaa)));
  ASSERT_EQ(out.size(), 1u);
  a = parsedPacket(out[0]);
  EXPECT_EQ(answeredAddress({out[0].begin() + static_cast<long>(a.payloadOffset), out[0].end()}),
            "fdb5:9c41:7e02:f::2");

  // A damaged query is not answered.
  Bytes damaged = udp(app, {"8.8.8.8", 53}, dnsQuery(3, "web.test", dns::kTypeA));
  damaged.back() ^= 0x40;
  EXPECT_TRUE(f.feed(damaged).empty());

  // The core's own lookups go to the real server.
  f.ownName = "node.example";
  EXPECT_TRUE(f.feed(udp(app, {"10.0.0.53", 53}, dnsQuery(4, "node.example", dns::kTypeA))).empty());
  EXPECT_EQ(f.out.forwarded, std::vector<std::string>{"10.0.0.53"});

  // Other UDP: port unreachable, at most icmpPerSecond per second.
  const Bytes quic = udp(app, {"93.184.216.34", 443}, Bytes(1200, 'q'));
  EXPECT_EQ(f.feed(quic).size(), 1u);
  EXPECT_EQ(f.feed(quic, t0 + 100ms).size(), 1u);
  EXPECT_TRUE(f.feed(quic, t0 + 200ms).empty());
  EXPECT_EQ(f.feed(quic, t0 + 1100ms).size(), 1u);
  EXPECT_EQ(f.stack.counters().unreachable, 3u);
}

TEST(TunStack, SurvivesAStreamOfGarbage) {
  StackFixture f;
  std::mt19937 rng(11);
  const std::vector<Bytes> seeds = {
      tcp({"198.19.0.1", 40000}, {"93.184.216.34", 443}, tun::kTcpSyn),
      tcp({"198.19.0.1", 40507}, {"198.19.0.2", 20000}, tun::kTcpAck),
      udp({"198.19.0.1", 5353}, {"8.8.8.8", 53}, dnsQuery(1, "web.test", dns::kTypeA)),
      udp({"fdb5:9c41:7e02::1", 5353}, {"2001:db8::1", 443}, Bytes(40, 'x')),
  };
  for (int i = 0; i < 100000; ++i) {
    Bytes b = seeds[(i / 4) % seeds.size()];
    const int mode = i % 4;
    if (mode == 0) b.resize(rng() % 96);
    for (auto& x : b)
      if (mode == 0 || rng() % 24 == 0) x = static_cast<uint8_t>(rng());
    if (mode == 2) b.resize(rng() % (b.size() + 1));
    Bytes heap(b);  // exact size, so ASan sees any read past the end
    f.feed(heap, t0 + std::chrono::milliseconds(i));
  }
  const auto& c = f.stack.counters();
  EXPECT_GT(c.malformed, 0u);
  EXPECT_GT(c.tcp, 0u);
  EXPECT_GT(c.dns, 0u);
}
