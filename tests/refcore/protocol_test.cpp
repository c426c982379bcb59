/*
 * Unit tests for the inbound parsers and the outbound handshakes, fed plain byte strings with no
 * sockets. parseRequestHead and the socks5 parse functions take the bytes seen so far and report
 * need-more, done, error or too-large, plus how many bytes a finished frame used. A handshake from
 * makeHandshake is driven by calling begin() once for its first bytes to send, then feed() with
 * the received buffer; each step says send these bytes, wait for more, done or failed. On Done,
 * feed leaves only the bytes after the reply in the buffer, which become the first tunnel data. A
 * fuzz loop closes the file by checking that no parser crashes or reports more bytes used than it
 * was given.
 */
#include <gtest/gtest.h>

#include <random>

#include "http_head.h"
#include "socks5.h"
#include "upstream_handshake.h"

using namespace miraxo::refcore;

TEST(RefcoreHttpHead, RequestHeads) {
  struct Case {
    std::string data;
    HeadStatus status;
  };
  // Trailing bytes after the blank line still give Complete; the last case has no line end yet is
  // longer than kMaxHeadBytes, so TooLarge wins over NeedMore.
  const Case cases[] = {
      {"GET http://a.test/x HTTP/1.1\r\nHost: a.test\r\n\r\nBODY", HeadStatus::Complete},
      {"CONNECT a.test:443 HTTP/1.1\r\n\r\n", HeadStatus::Complete},
      {"GET http://a.test/ HTTP/1.1\r\nHost: a", HeadStatus::NeedMore},
      {"GE", HeadStatus::NeedMore},
      {"G(T / HTTP/1.1\r\n\r\n", HeadStatus::Malformed},
      {"\x16\x03\x01 tls hello", HeadStatus::Malformed},
      {"GET / HTTP/2.0\r\n\r\n", HeadStatus::Malformed},
      {"GET  / HTTP/1.1\r\n\r\n", HeadStatus::Malformed},
      {"GET / HTTP/1.1\r\nNo colon here\r\n\r\n", HeadStatus::Malformed},
      {"GET / HTTP/1.1\r\n folded: x\r\n\r\n", HeadStatus::Malformed},
      {"GET / HTTP/1.1\r\nX: a\x01z\r\n\r\n", HeadStatus::Malformed},
      {"GET /" + std::string(kMaxHeadBytes, 'a') + " HTTP/1.1\r\n\r\n", HeadStatus::TooLarge},
  };
  for (const auto& c : cases) {
    HttpRequestHead h;
    // A fresh head per case, so fields left by an earlier parse cannot hide a failure.
    EXPECT_EQ(parseRequestHead(c.data, h), c.status) << c.data.substr(0, 60);
  }
  HttpRequestHead h;
  // The Host value has spaces on both sides; the checks below expect them trimmed and the header
  // lookup to ignore case.
  ASSERT_EQ(parseRequestHead("GET http://a.test/x HTTP/1.1\r\nHost:  a.test \r\nX-Y: 1\r\n\r\nBODY", h),
            HeadStatus::Complete);
  EXPECT_EQ(h.method, "GET");
  EXPECT_EQ(h.target, "http://a.test/x");
  ASSERT_NE(h.header("host"), nullptr);
  EXPECT_EQ(*h.header("HOST"), "a.test");
  // headBytes ends at the blank line, so BODY is left for the caller to treat as request body.
  EXPECT_EQ(h.headBytes,
            std::string("GET http://a.test/x HTTP/1.1\r\nHost:  a.test \r\nX-Y: 1\r\n\r\n").size());
}

TEST(RefcoreSocks5, ServerSideFrames) {
  using namespace socks5;
  Greeting g;
  size_t used = 0;
  // A greeting offering two methods, one of them no-auth, is fully used: all 4 bytes.
  EXPECT_EQ(parseGreeting(std::string("\x05\x02\x02\x00", 4), g, used), Status::Done);
  EXPECT_TRUE(g.noAuthOffered);
  EXPECT_EQ(used, 4u);
  // A well-formed greeting without no-auth is still Done; the flag records the lack, and refusing
  // is left to the caller.
  EXPECT_EQ(parseGreeting(std::string("\x05\x01\x02", 3), g, used), Status::Done);
  EXPECT_FALSE(g.noAuthOffered);
  // The method count promises more bytes than are present, so the parser waits rather than
  // failing.
  EXPECT_EQ(parseGreeting(std::string("\x05\x02\x00", 3), g, used), Status::NeedMore);
  EXPECT_EQ(parseGreeting(std::string("\x04\x01\x00", 3), g, used), Status::Error);
  // A greeting offering zero methods is an error rather than an empty success.
  EXPECT_EQ(parseGreeting(std::string("\x05\x00", 2), g, used), Status::Error);

  struct Case {
    std::string data;
    Status status;
    const char* host;
    uint16_t port;
    uint8_t command;
  };
  // Done cases cover IPv4, domain and IPv6 targets and a non-connect command; cut-short frames
  // need more, while a wrong version, a nonzero reserved byte, an empty domain or a domain with
  // '/' are errors.
  const Case cases[] = {
      {std::string("\x05\x01\x00\x01\x7f\x00\x00\x01\x00\x50", 10), Status::Done, "127.0.0.1", 80, 1},
      {std::string("\x05\x01\x00\x03\x06"
                   "a.test"
                   "\x01\xbb",
                   13),
       Status::Done, "a.test", 443, 1},
      {std::string("\x05\x03\x00\x01\x00\x00\x00\x00\x00\x00", 10), Status::Done, "0.0.0.0", 0, 3},
      {std::string("\x05\x01\x00\x04", 4) + std::string(15, '\0') + std::string("\x01\x00\x16", 3),
       Status::Done, "::1", 22, 1},
      {std::string("\x05\x01\x00\x03\x06"
                   "a.te",
                   9),
       Status::NeedMore, "", 0, 0},
      {std::string("\x05\x01\x00\x01\x7f\x00", 6), Status::NeedMore, "", 0, 0},
      {std::string("\x04\x01\x00\x01\x7f\x00\x00\x01\x00\x50", 10), Status::Error, "", 0, 0},
      {std::string("\x05\x01\x01\x01\x7f\x00\x00\x01\x00\x50", 10), Status::Error, "", 0, 0},
      {std::string("\x05\x01\x00\x03\x00\x00\x50", 7), Status::Error, "", 0, 0},
      {std::string("\x05\x01\x00\x03\x03"
                   "a/b"
                   "\x00\x50",
                   10),
       Status::Error, "", 0, 0},
  };
  for (const auto& c : cases) {
    Request r;
    ASSERT_EQ(parseRequest(c.data, r, used), c.status) << testing::PrintToString(c.data);
    // Only finished frames fill the request, so the other cases stop at the status check.
    if (c.status != Status::Done) continue;
    EXPECT_EQ(r.host, c.host);
    EXPECT_EQ(r.port, c.port);
    EXPECT_EQ(r.command, c.command);
    // A finished request uses the whole frame, which matters when tunnel bytes follow it in the
    // same read.
    EXPECT_EQ(used, c.data.size());
  }
  Request r;
  // An unknown address type still parses as Done with the type kept, so the server can answer with
  // the matching SOCKS error.
  EXPECT_EQ(parseRequest(std::string("\x05\x01\x00\x09zzz", 7), r, used), Status::Done);
  EXPECT_EQ(r.addressType, 9) << "unknown address types are reported, not guessed";
}

TEST(RefcoreUpstreamHandshake, Socks5WithPasswordAndDomain) {
  ProxySpec p;
  p.kind = ProxyKind::Socks5;
  p.username = "user";
  p.password = "pw";
  auto hs = makeHandshake(p, "target.test", 8443);
  // With a username set, the opening greeting offers username/password as well as no-auth.
  EXPECT_EQ(hs->begin(), std::string("\x05\x02\x00\x02", 4));
  std::string in("\x05\x02", 2);
  // The server picked username/password, so the next step is the credentials sub-negotiation.
  HandshakeStep s = hs->feed(in);
  ASSERT_EQ(s.kind, HandshakeStep::Send);
  EXPECT_EQ(s.data, std::string("\x01\x04user\x02pw", 9));
  in = std::string("\x01\x00", 2);
  s = hs->feed(in);
  ASSERT_EQ(s.kind, HandshakeStep::Send);
  // After auth succeeds the connect request names the target by domain; the port bytes 0x20 0xfb
  // give 32 × 256 + 251 = 8443.
  EXPECT_EQ(s.data, std::string("\x05\x01\x00\x03\x0btarget.test\x20\xfb", 18));
  // The reply arrives in pieces, followed by the first tunnel bytes.
  in = std::string("\x05\x00\x00\x03", 4);
  // The test appends to the same buffer afterwards, so NeedMore must leave it untouched.
  EXPECT_EQ(hs->feed(in).kind, HandshakeStep::NeedMore);
  in += std::string("\x03srv\x00\x01", 6) + "early";
  EXPECT_EQ(hs->feed(in).kind, HandshakeStep::Done);
  // Done removes exactly the reply, including its domain-form bound address, and leaves the early
  // tunnel bytes.
  EXPECT_EQ(in, "early");
}

TEST(RefcoreUpstreamHandshake, Failures) {
  ProxySpec socks;
  socks.kind = ProxyKind::Socks5;
  ProxySpec http;
  http.kind = ProxyKind::Http;
  http.username = "a";
  http.password = "b";
  {
    auto hs = makeHandshake(socks, "1.2.3.4", 80);
    hs->begin();
    std::string in("\x05\xff", 2);
    // A method reply of 0xff means no offered method is acceptable, so the handshake fails at
    // once.
    EXPECT_EQ(hs->feed(in).kind, HandshakeStep::Fail);
  }
  {
    auto hs = makeHandshake(socks, "1.2.3.4", 80);
    hs->begin();
    std::string in("\x05\x00", 2);
    // A dotted-quad target is sent as an IPv4 address, not a domain, with port 80 as 0x00 0x50.
    EXPECT_EQ(hs->feed(in).data, std::string("\x05\x01\x00\x01\x01\x02\x03\x04\x00\x50", 10));
    in = std::string("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10);
    HandshakeStep s = hs->feed(in);
    EXPECT_EQ(s.kind, HandshakeStep::Fail);
    // Failure text for reply code 5 uses the standard SOCKS meaning.
    EXPECT_NE(s.data.find("connection refused"), std::string::npos);
  }
  {
    auto hs = makeHandshake(http, "t.test", 443);
    // The credentials go into a Proxy-Authorization header on the CONNECT, and Host repeats the
    // target.
    EXPECT_EQ(hs->begin(),
              "CONNECT t.test:443 HTTP/1.1\r\nHost: t.test:443\r\nProxy-Authorization: Basic YTpi\r\n\r\n");
    std::string in = "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n";
    HandshakeStep s = hs->feed(in);
    EXPECT_EQ(s.kind, HandshakeStep::Fail);
    EXPECT_NE(s.data.find("407"), std::string::npos);
  }
  {
    auto hs = makeHandshake(http, "t.test", 443);
    hs->begin();
    std::string in = "HTTP/1.1 200 OK\r\n\r\nhello";
    // A 200 reply finishes the handshake, and bytes after the reply head stay in the buffer.
    EXPECT_EQ(hs->feed(in).kind, HandshakeStep::Done);
    EXPECT_EQ(in, "hello");
  }
}

// Random and mutated input must never crash the parsers or make them claim
// more bytes than they were given.
TEST(RefcoreFuzz, InboundParsersSurviveRandomBytes) {
  // A fixed seed makes every run feed the same inputs, so a failure can be repeated.
  std::mt19937 rng(20261216);
  const std::string seeds[] = {
      "GET http://a.test/ HTTP/1.1\r\nHost: a.test\r\n\r\n",
      "CONNECT a.test:443 HTTP/1.1\r\n\r\n",
      std::string("\x05\x01\x00\x03\x06"
                  "a.test"
                  "\x01\xbb",
                  13),
      std::string("\x05\x02\x00\x02", 4),
  };
  for (int i = 0; i < 50000; ++i) {
    std::string data;
    if (i % 2 == 0) {
      data.resize(rng() % 300);
      for (auto& c : data) c = static_cast<char>(rng());
      // Every fourth input starts with the SOCKS version byte, so the SOCKS parsers get past their
      // first check.
      if (i % 4 == 0 && !data.empty()) data[0] = 5;
    } else {
      data = seeds[rng() % 4];
      int flips = 1 + static_cast<int>(rng() % 4);
      // Mutated seeds keep most of a valid frame, reaching deeper states than pure noise; the
      // truncation that follows yields every prefix length from 0 to the full size.
      for (int f = 0; f < flips; ++f) data[rng() % data.size()] = static_cast<char>(rng());
      data.resize(rng() % (data.size() + 1));
    }
    HttpRequestHead h;
    HeadStatus hs = parseRequestHead(data, h);
    if (hs == HeadStatus::Complete) {
      EXPECT_LE(h.headBytes, data.size());
    }
    size_t used = 0;
    socks5::Greeting g;
    if (socks5::parseGreeting(data, g, used) == socks5::Status::Done) {
      EXPECT_LE(used, data.size());
    }
    socks5::Request r;
    used = 0;
    if (socks5::parseRequest(data, r, used) == socks5::Status::Done) {
      EXPECT_LE(used, data.size());
    }
  }
}
