// The core serving real loopback clients: HTTP and SOCKS5 inbound, direct
// and chained outbounds, rules, bad input and the controller.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <random>

#include "test_support.h"

using namespace refcore_test;

namespace {

// The shared config for tests that need only DIRECT and a controller.
std::string directConfig() {
  return "mixed-port: 7890\nexternal-controller: 127.0.0.1:9090\nrules:\n  - MATCH,DIRECT\n";
}

// An absolute-form GET carrying proxy headers, which the core must strip before the origin sees
// them.
std::string getVia(uint16_t port, uint16_t origin, const std::string& path) {
  return "GET http://127.0.0.1:" + std::to_string(origin) + path +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nProxy-Connection: keep-alive\r\nProxy-Authorization: Basic "
         "eDp5\r\n\r\n";
  (void)port;
}

// A port that was just free: nothing listens there.
int unusedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port field is zero, so the kernel assigns one; closing the socket leaves that port with no
  // listener.
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

std::string bigPattern(size_t n) {
  std::string s(n, '\0');
  // The i / 1000 term shifts the letter sequence every 1000 bytes, so misplaced blocks do not
  // match; for example i = 1 gives 'h' and i = 1000 gives (7000 + 1) % 26 = 7, also 'h'.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 1000) % 26);
  return s;
}

}  // namespace

TEST(RefcoreProxy, HttpForwardConnectAndSocks5ThroughDirect) {
  HttpOrigin origin;
  RunningCore core(directConfig());

  // Absolute-form request: forwarded in origin form, proxy headers stripped.
  HttpAnswer a = httpRequest(core.port(), getVia(core.port(), origin.port(), "/echo-headers"));
  EXPECT_EQ(a.status, 200);
  // The origin echoes the request it got, which must start with the path alone, not the absolute
  // URL.
  EXPECT_EQ(a.body.rfind("GET /echo-headers HTTP/1.1\r\n", 0), 0u) << a.body;
  EXPECT_EQ(a.body.find("Proxy-"), std::string::npos) << a.body;
  // A forwarded plain request gets Connection: close added.
  EXPECT_NE(a.body.find("Connection: close"), std::string::npos);
  // An upgrade keeps its Connection header so the origin can switch protocols.
  a = httpRequest(core.port(),
                  "GET http://127.0.0.1:" + std::to_string(origin.port()) +
                      "/echo-headers HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n");
  // The expected order puts the core's Host after the client's Upgrade header and the kept
  // Connection header last.
  EXPECT_NE(a.body.find("Upgrade: websocket\r\nHost: 127.0.0.1:" + std::to_string(origin.port()) +
                        "\r\nConnection: Upgrade\r\n"),
            std::string::npos)
      << a.body;

  // CONNECT, with the first tunnel bytes sent right behind the request.
  {
    Conn c(core.port());
    c.send("CONNECT 127.0.0.1:" + std::to_string(origin.port()) +
           " HTTP/1.1\r\nHost: x\r\n\r\nGET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
    // The exact reply text is checked, then the pipelined GET behind the CONNECT must still reach
    // the origin.
    EXPECT_EQ(c.recvUntil("\r\n\r\n"), "HTTP/1.1 200 Connection established\r\n\r\n");
    std::string rest = c.recvAll();
    EXPECT_NE(rest.find("hello from origin"), std::string::npos) << rest;
  }
  // SOCKS5 by name, greeting and request in one write.
  {
    Conn c(core.port());
    c.send(socksConnectRequest("localhost", origin.port()));
    // Two bytes of method selection come first, then a ten-byte connect reply whose second byte is
    // 0 on success.
    EXPECT_EQ(c.recvExactly(2), std::string("\x05\x00", 2));
    std::string reply = c.recvExactly(10);
    ASSERT_EQ(reply.size(), 10u);
    EXPECT_EQ(reply[1], 0);
    c.send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_NE(c.recvAll().find("hello from origin"), std::string::npos);
  }
  // Clients that close their sending side right after the request still
  // get the answer (the half-close travels on to the origin).
  for (const std::string& request :
       {getVia(core.port(), origin.port(), "/hello"),
        socksConnectRequest("127.0.0.1", origin.port()) + "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n"}) {
    Conn c(core.port());
    c.send(request);
    // Half-closing here checks that the core passes the end of stream on instead of dropping the
    // connection.
    c.shutdownWrite();
    EXPECT_NE(c.recvAll().find("hello from origin"), std::string::npos);
  }
  std::string log = core.log();
  EXPECT_NE(log.find("info [HTTP] 127.0.0.1:"), std::string::npos) << log;
  EXPECT_NE(log.find("[HTTPConnect]"), std::string::npos);
  EXPECT_NE(log.find("[Socks5] 127.0.0.1:"), std::string::npos);
  // One access line per connection names the target, the matching rule, the outbound and the
  // result.
  EXPECT_NE(log.find("--> localhost:" + std::to_string(origin.port()) +
                     " rule=MATCH,DIRECT outbound=DIRECT result=ok"),
            std::string::npos)
      << log;
}

TEST(RefcoreProxy, LargeTransfersArriveIntactBothWays) {
  HttpOrigin origin;
  RunningCore core(directConfig());
  // 4 MiB each way: the download compares every byte, the upload is checked by the origin's own
  // count.
  const size_t n = 4 * 1024 * 1024;
  HttpAnswer down = httpRequest(core.port(), getVia(core.port(), origin.port(), "/big/" + std::to_string(n)));
  EXPECT_EQ(down.body.size(), n);
  EXPECT_TRUE(down.body == bigPattern(n));

  Conn c(core.port());
  c.send("CONNECT 127.0.0.1:" + std::to_string(origin.port()) + " HTTP/1.1\r\n\r\n");
  c.recvUntil("\r\n\r\n");
  c.send("POST /sink HTTP/1.1\r\nContent-Length: " + std::to_string(n) + "\r\n\r\n" + bigPattern(n));
  EXPECT_NE(c.recvAll().find(std::to_string(n) + " intact"), std::string::npos);

  nlohmann::json t = nlohmann::json::parse(controllerGet(core.controllerPort(), "/traffic").body);
  // The counters include request and response heads on top of the payload, so both exceed n.
  EXPECT_GT(t["up"].get<uint64_t>(), n);
  EXPECT_GT(t["down"].get<uint64_t>(), n);
}

TEST(RefcoreProxy, ChainsThroughUpstreamSocks5AndHttpProxies) {
  HttpOrigin origin;
  Socks5Upstream socks("alice", "s3cret");
  HttpConnectUpstream http;
  std::string op = std::to_string(origin.port());
  // localhost targets match the DOMAIN-SUFFIX rule and go to H; everything else falls to MATCH and
  // S.
  RunningCore core(
      "mixed-port: 1\nproxies:\n"
      "  - {name: S, type: socks5, server: 127.0.0.1, port: " +
      std::to_string(socks.port()) +
      ", username: alice, password: s3cret}\n"
      "  - {name: H, type: http, server: 127.0.0.1, port: " +
      std::to_string(http.port()) +
      "}\n"
      "rules:\n  - DOMAIN-SUFFIX,localhost,H\n  - MATCH,S\n");
  HttpAnswer a = httpRequest(core.port(), getVia(core.port(), origin.port(), "/hello"));
  EXPECT_EQ(a.body, "hello from origin");
  ASSERT_EQ(socks.targets().size(), 1u);
  EXPECT_EQ(socks.targets()[0], "127.0.0.1:" + op);

  Conn c(core.port());
  c.send(socksConnectRequest("localhost", origin.port()));
  // 2 bytes of method selection plus the 10-byte connect reply.
  c.recvExactly(12);
  c.send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(c.recvAll().find("hello from origin"), std::string::npos);
  ASSERT_EQ(http.heads().size(), 1u);
  EXPECT_EQ(http.heads()[0].rfind("CONNECT localhost:" + op + " HTTP/1.1\r\n", 0), 0u);
  EXPECT_EQ(socks.targets().size(), 1u) << "the DOMAIN-SUFFIX rule must not reach the SOCKS upstream";
}

TEST(RefcoreProxy, RefusalsGetTheirProtocolAnswer) {
  Socks5Upstream wrongPassword("alice", "other");
  Socks5Upstream refusing({}, {}, 5);
  HttpConnectUpstream forbidden(407);
  HttpOrigin origin;
  std::string sp = std::to_string(wrongPassword.port());
  RunningCore core(
      "mixed-port: 1\nproxies:\n"
      "  - {name: W, type: socks5, server: 127.0.0.1, port: " +
      sp +
      ", username: alice, password: s3cret}\n"
      "  - {name: R, type: socks5, server: 127.0.0.1, port: " +
      std::to_string(refusing.port()) +
      "}\n"
      "  - {name: F, type: http, server: 127.0.0.1, port: " +
      std::to_string(forbidden.port()) +
      "}\n"
      "rules:\n  - DOMAIN,w.test,W\n  - DOMAIN,r.test,R\n  - DOMAIN,f.test,F\n  - DOMAIN,ads.test,REJECT\n"
      "  - MATCH,DIRECT\n");
  // Taken before the loop so the direct-refusal case hits a port with no listener.
  const int closedPort = unusedPort();

  struct Case {
    const char* host;
    int port;
    int httpStatus;
    uint8_t socksCode;
  };
  // Upstream failures of any kind map to 502 and SOCKS code 1, REJECT to 403 and code 2 (not
  // allowed by ruleset), and a refused direct connect to 502 and code 5.
  const Case cases[] = {
      {"w.test", 80, 502, 1},
      {"r.test", 80, 502, 1},
      {"f.test", 80, 502, 1},
      {"ads.test", 80, 403, 2},
      {"127.0.0.1", closedPort, 502, 5},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.host);
    HttpAnswer a = httpRequest(
        core.port(), "CONNECT " + std::string(k.host) + ":" + std::to_string(k.port) + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(a.status, k.httpStatus);
    Conn c(core.port());
    c.send(socksConnectRequest(k.host, static_cast<uint16_t>(k.port)));
    std::string r = c.recvAll();
    // 12 bytes: the 2-byte method selection, then the 10-byte reply, after which the core closes.
    ASSERT_EQ(r.size(), 12u);
    // Index 3 is the reply-code byte: 2 bytes of method selection plus offset 1 inside the reply.
    EXPECT_EQ(static_cast<uint8_t>(r[3]), k.socksCode);
  }
  // Still serving.
  EXPECT_EQ(httpRequest(core.port(), getVia(core.port(), origin.port(), "/hello")).body, "hello from origin");
}

TEST(RefcoreProxy, BadInputIsAnsweredAndOthersKeepBeingServed) {
  HttpOrigin origin;
  RunningCore core(directConfig());

  struct Case {
    std::string data;
    std::string expectStart;  // empty: the connection is just closed
  };
  std::string udpAssociate("\x05\x01\x00\x05\x03\x00\x01\x00\x00\x00\x00\x00\x00", 13);
  std::string bind("\x05\x01\x00\x05\x02\x00\x01\x7f\x00\x00\x01\x00\x50", 13);
  // HTTP cases without an absolute http target, with userinfo or without a port give 400, and
  // heads over 70 KiB give 431; SOCKS cases answer unsupported commands with code 7, a greeting
  // without no-auth with 0xff, an unknown address type with code 8 and a request with the wrong
  // version with only the method selection.
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 "},
      {"GARBAGE\r\n\r\n", "HTTP/1.1 400 "},
      {"GET https://a.test/ HTTP/1.1\r\n\r\n", "HTTP/1.1 400 "},
      {"CONNECT nohost HTTP/1.1\r\n\r\n", "HTTP/1.1 400 "},
      {"GET http://u:p@a.test/ HTTP/1.1\r\n\r\n", "HTTP/1.1 400 "},
      {"GET http://a.test/" + std::string(70 * 1024, 'x') + " HTTP/1.1\r\n\r\n", "HTTP/1.1 431 "},
      {"GET http://a.test/ HTTP/1.1\r\nX: " + std::string(70 * 1024, 'x') + "\r\n\r\n", "HTTP/1.1 431 "},
      {udpAssociate, std::string("\x05\x00\x05\x07", 4)},
      {bind, std::string("\x05\x00\x05\x07", 4)},
      {std::string("\x05\x01\x02", 3), std::string("\x05\xff", 2)},
      {std::string("\x05\x01\x00\x05\x01\x00\x07\x00\x00", 9), std::string("\x05\x00\x05\x08", 4)},
      {std::string("\x05\x01\x00\x04\x01\x00\x01", 7), std::string("\x05\x00", 2)},
      {std::string("\x05\x00", 2), ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::PrintToString(k.data.substr(0, 40)));
    Conn c(core.port());
    c.send(k.data);
    std::string got = c.recvAll();
    // Only the start is compared, so extra bytes before the close do not fail the case.
    EXPECT_EQ(got.substr(0, k.expectStart.size()), k.expectStart);
    if (k.expectStart.empty()) {
      EXPECT_TRUE(got.empty());
    }
  }

  // A client that stops in the middle of its head (slowloris) gets 408
  // after the head deadline, while another one is served meanwhile.
  Conn slow(core.port());
  // The head has no blank line, so it never completes and the head deadline must end it.
  slow.send("GET http://127.0.0.1/ HTTP/1.1\r\nHost: x\r\n");
  Conn silentSocks(core.port());
  silentSocks.send(std::string("\x05", 1));
  EXPECT_EQ(httpRequest(core.port(), getVia(core.port(), origin.port(), "/hello")).body, "hello from origin");
  EXPECT_EQ(slow.recvAll().rfind("HTTP/1.1 408 ", 0), 0u);
  // A SOCKS client that sends only the version byte is closed without any reply.
  EXPECT_EQ(silentSocks.recvAll(), "");
}

TEST(RefcoreProxy, RandomBytesOnTheWireDoNotStopTheCore) {
  HttpOrigin origin;
  RunningCore core(directConfig());
  std::mt19937 rng(7);
  for (int i = 0; i < 200; ++i) {
    Conn c(core.port());
    // Lengths run from 1 to 2000 bytes, so every connection sends something.
    std::string junk(1 + rng() % 2000, '\0');
    for (auto& ch : junk) ch = static_cast<char>(rng());
    // Every third connection starts like a SOCKS greeting, so the SOCKS path gets junk too, not
    // only the HTTP path.
    if (i % 3 == 0) junk[0] = 5;
    c.send(junk);
    // Half-closing and draining makes each connection finish before the next, so a crash shows in
    // the final request.
    c.shutdownWrite();
    c.recvAll();
  }
  EXPECT_EQ(httpRequest(core.port(), getVia(core.port(), origin.port(), "/hello")).body, "hello from origin");
}

TEST(RefcoreController, AuthOriginAndEndpoints) {
  HttpOrigin origin;
  // The secret holds a space, the dead proxy points at port 1, and interval 0 leaves the url-test
  // group's choice to the delay tests below.
  RunningCore core(
      "mixed-port: 1\nexternal-controller: 127.0.0.1:9090\nsecret: 'pa ss'\n"
      "proxies:\n  - {name: dead, type: socks5, server: 127.0.0.1, port: 1}\n"
      "proxy-groups:\n  - {name: auto, type: url-test, proxies: [dead, DIRECT], url: 'http://127.0.0.1:" +
      std::to_string(origin.port()) +
      "/', interval: 0}\n"
      "rules:\n  - MATCH,auto\n");
  const std::string auth = "Authorization: Bearer pa ss\r\n";
  uint16_t cp = core.controllerPort();

  struct Case {
    std::string path;
    std::string headers;
    int status;
  };
  // Missing, wrong or non-Bearer credentials give 401; a foreign Origin or a non-loopback Host
  // gives 403 even with the right token; delay tests without a url or with a non-http url give
  // 400.
  const Case cases[] = {
      {"/version", "", 401},
      {"/version", "Authorization: Bearer wrong\r\n", 401},
      {"/version", "Authorization: pa ss\r\n", 401},
      {"/version", auth + "Origin: http://evil.test\r\n", 403},
      {"/version", auth + "Host: rebound.evil.test:9090\r\n", 403},
      {"/version", auth + "Host: localhost:9090\r\n", 200},
      {"/version", auth, 200},
      {"/proxies", auth, 200},
      {"/proxies/dead", auth, 200},
      {"/proxies/nothing", auth, 404},
      {"/proxies/DIRECT/delay?timeout=1000", auth, 400},
      {"/proxies/DIRECT/delay?url=ftp%3A%2F%2Fx&timeout=1000", auth, 400},
      {"/traffic", auth, 200},
      {"/connections", auth, 200},
      {"/nope", auth, 404},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.path + " / " + k.headers);
    HttpAnswer a = controllerGet(cp, k.path, k.headers);
    EXPECT_EQ(a.status, k.status);
    EXPECT_EQ(a.head.find("Access-Control"), std::string::npos);
    // Every answer, errors included, must carry a JSON body.
    EXPECT_TRUE(nlohmann::json::accept(a.body)) << a.body;
  }
  // No CORS preflight either.
  HttpAnswer pre = httpRequest(cp,
                               "OPTIONS /proxies HTTP/1.1\r\nOrigin: http://evil.test\r\n"
                               "Access-Control-Request-Method: GET\r\n\r\n");
  // The preflight has no token, yet must get 403 and no CORS headers.
  EXPECT_EQ(pre.status, 403);
  EXPECT_EQ(pre.head.find("Access-Control"), std::string::npos);

  EXPECT_EQ(nlohmann::json::parse(controllerGet(cp, "/version", auth).body)["version"], ZURAZOZUROR_VERSION);

  // Delay tests are real requests through the named outbound; results feed
  // the url-test group, which then carries traffic through the live member.
  std::string url = "url=http%3A%2F%2F127.0.0.1%3A" + std::to_string(origin.port()) + "%2Fhello&timeout=3000";
  int before = origin.requests;
  HttpAnswer ok = controllerGet(cp, "/proxies/DIRECT/delay?" + url, auth);
  EXPECT_EQ(ok.status, 200);
  EXPECT_GT(nlohmann::json::parse(ok.body)["delay"].get<int>(), 0);
  // The origin's request count rising shows the delay was measured by a real request.
  EXPECT_GT(origin.requests.load(), before);
  HttpAnswer bad = controllerGet(cp, "/proxies/dead/delay?" + url, auth);
  EXPECT_EQ(bad.status, 503);
  EXPECT_TRUE(nlohmann::json::parse(bad.body).contains("message"));

  auto group = nlohmann::json::parse(controllerGet(cp, "/proxies/auto", auth).body);
  EXPECT_EQ(group["type"], "URLTest");
  // After dead failed its delay test, the group picks DIRECT.
  EXPECT_EQ(group["now"], "DIRECT");
  EXPECT_EQ(group["all"], nlohmann::json::array({"dead", "DIRECT"}));
  auto all = nlohmann::json::parse(controllerGet(cp, "/proxies", auth).body);
  // A failed test is recorded in history with delay 0.
  EXPECT_EQ(all["proxies"]["dead"]["history"].back()["delay"], 0);
  EXPECT_EQ(all["proxies"]["dead"]["type"], "Socks5");

  // An open tunnel shows up in /connections.
  Conn tunnel(core.port());
  tunnel.send("CONNECT 127.0.0.1:" + std::to_string(origin.port()) + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(tunnel.recvUntil("\r\n\r\n"), "HTTP/1.1 200 Connection established\r\n\r\n");
  auto conns = nlohmann::json::parse(controllerGet(cp, "/connections", auth).body);
  EXPECT_EQ(conns["count"], 1);
  // The chain shows the group name with its chosen member in brackets.
  EXPECT_EQ(conns["connections"][0]["chains"][0], "auto[DIRECT]");
  EXPECT_EQ(conns["connections"][0]["metadata"]["type"], "HTTPConnect");
}

TEST(RefcoreController, DelayTimeoutAndNoSecret) {
  // A server that accepts and never answers: the delay test times out.
  struct Mute : TcpServer {
    Mute() { startAccepting(); }
    ~Mute() override { stop(); }
    // MSG_WAITALL with a 64 KiB buffer blocks until the peer closes, so this server never answers.
    void handle(int fd) override {
      // Reads without answering until the test ends.
      std::string buf(65536, '\0');
      (void)recv(fd, buf.data(), buf.size(), MSG_WAITALL);
    }
  } mute;
  // No secret is set, so the controller requests below need no Authorization header.
  RunningCore core("mixed-port: 1\nexternal-controller: 127.0.0.1:9090\n");
  HttpAnswer a = controllerGet(core.controllerPort(), "/proxies/DIRECT/delay?url=http%3A%2F%2F127.0.0.1%3A" +
                                                          std::to_string(mute.port()) + "%2F&timeout=200");
  // The 200 ms timeout passes without an answer, giving 408 with the message Timeout.
  EXPECT_EQ(a.status, 408);
  EXPECT_EQ(nlohmann::json::parse(a.body)["message"], "Timeout");
}
