// Bad envelopes, bad payloads, fault injection, restarts, TLS, the SOCKS node
// and the access log.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "devserver_process.h"
#include "envelope/envelope.h"

namespace miraxo::devserver::test {
namespace {

// The sealed endpoints; the tests below send each bad input to every one of them.
const char* const kEncryptedPaths[] = {
    "/api/user/auth/login",
    "/api/user/auth/register",
    "/api/user/auth/change-password",
    "/api/user/heartbeat",
    "/api/user/devices/remove",
    "/api/user/regions",
    "/api/user/connect",
    "/api/blogs",
    "/api/user/support/messages",
    "/api/user/support/send",
    "/api/user/lucky-draw",
    "/api/user/lucky-draw/stats",
};

// One demo-seeded server serves the suite; TearDown clears injected faults after each test so none
// leaks into the next, while a clock offset is reset by the test that sets it.
class RobustnessTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new DevServerProcess(freshDir("robust"), {"--seed", "demo"}); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void TearDown() override { server->admin("/admin/faults/clear"); }
  static DevServerProcess* server;
};
DevServerProcess* RobustnessTest::server = nullptr;

TEST_F(RobustnessTest, UnopenableEnvelopesGetPlainBusinessErrors) {
  auto sealed = envelope::sealRequest(R"({"access_token":"x"})", std::time(nullptr), server->publicKey());
  auto tampered = sealed.envelope;
  auto cipher = tampered["payload"].get<std::string>();
  // Swaps the third ciphertext character, A to B and anything else to A, so the payload always
  // differs from what was sealed.
  cipher[2] = cipher[2] == 'A' ? 'B' : 'A';
  tampered["payload"] = cipher;
  auto noTs = sealed.envelope;
  noTs.erase("ts");
  // Empty, non-JSON, a JSON array, an object lacking the sealed fields, a tampered payload, a
  // missing ts, and an epk that is no valid base64 with empty iv and payload.
  const std::string cases[] = {"",
                               "not json",
                               "[1,2]",
                               R"({"v":1})",
                               tampered.dump(),
                               noTs.dump(),
                               R"({"v":1,"ts":1,"epk":"%%%","iv":"","payload":""})"};
  for (const auto& path : kEncryptedPaths) {
    for (const auto& body : cases) {
      const auto answer = server->postRaw(path, body);
      ASSERT_TRUE(answer.is_object()) << path << " " << body;
      EXPECT_EQ(answer["ok"], false) << path << " " << body;
      EXPECT_FALSE(answer["message"].get<std::string>().empty());
      // No iv means the answer is plain: an error for a request that could not be opened is never
      // sealed.
      EXPECT_FALSE(answer.contains("iv"));
    }
  }
}

TEST_F(RobustnessTest, TimestampOutsideReplayWindowIsRefused) {
  // Requests 301 s off in either direction or 100000 s ahead are refused while one 200 s old
  // passes.
  for (const auto offset : {-301, 301, 100000}) {
    const auto answer = server->call("/api/blogs", Json::object(), offset);
    EXPECT_EQ(answer["ok"], false) << offset;
    EXPECT_NE(answer["message"].get<std::string>().find("时间戳"), std::string::npos);
  }
  EXPECT_TRUE(server->call("/api/blogs", Json::object(), -200)["ok"].get<bool>());

  // Moving the server's clock moves the window with it.
  server->admin("/admin/clock", {{"offset_seconds", 3600}});
  EXPECT_EQ(server->call("/api/blogs", Json::object())["ok"], false);
  const auto shifted = server->call("/api/blogs", Json::object(), 3600);
  EXPECT_TRUE(shifted["ok"].get<bool>());
  server->admin("/admin/clock", {{"offset_seconds", 0}});
}

TEST_F(RobustnessTest, WrongPayloadTypesAreBusinessErrorsOnEveryEndpoint) {
  const auto token = server->login("vip", "vip12345");
  // Three payloads that are no usable request, then an object with the real token but every other
  // field of a wrong type or out of range.
  const Json payloads[] = {
      Json::array({1, 2}),
      Json("text"),
      Json{{"access_token", 42}},
      Json{{"access_token", token},
           {"device_id", Json::array()},
           {"username", 5},
           {"password", true},
           {"before_id", "abc"},
           {"after_id", Json::object()},
           {"content", 7},
           {"msg_type", "1"},
           {"region_code", 3},
           {"old_password", 1},
           {"new_password", nullptr},
           {"limit", -4}},
  };
  for (const auto& path : kEncryptedPaths) {
    for (const auto& payload : payloads) {
      const auto answer = server->call(path, payload);
      ASSERT_TRUE(answer.is_object()) << path;
      // These read nothing but the token, so only a payload that is no object must fail.
      const std::string p = path;
      if (p == "/api/user/regions" || p == "/api/blogs" || p == "/api/user/lucky-draw" ||
          p == "/api/user/lucky-draw/stats") {
        if (!payload.is_object()) {
          EXPECT_EQ(answer["ok"], false) << path;
        }
        continue;
      }
      EXPECT_EQ(answer["ok"], false) << path << " " << payload.dump();
      EXPECT_TRUE(answer["message"].is_string());
    }
  }
  // After all the bad calls the token and device still pass a heartbeat, so a refused payload
  // leaves the session intact.
  EXPECT_TRUE(
      server->call("/api/user/heartbeat", {{"access_token", token}, {"device_id", "linux-test01"}})["ok"]
          .get<bool>());
}

TEST_F(RobustnessTest, OversizedBodiesAreRefusedAndServerKeepsServing) {
  // 11 MiB is over the body limit on sealed, upload and plain endpoints alike; each answers 413
  // with a JSON error body.
  const std::string huge(11 * 1024 * 1024, 'a');
  for (const char* path : {"/api/user/heartbeat", "/api/user/upload-image", "/api/app-version"}) {
    auto res = server->client()->Post(path, huge, "application/json");
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 413) << path;
    EXPECT_EQ(Json::parse(res->body)["ok"], false);
  }
  auto res = server->client()->Post("/api/app-version", "{not json", "application/json");
  EXPECT_EQ(Json::parse(res->body)["ok"], false);
  // A sealed call afterwards shows the server still serves after the refusals.
  EXPECT_TRUE(server->call("/api/blogs", Json::object())["ok"].get<bool>());
}

TEST_F(RobustnessTest, FaultInjectionPerPath) {
  struct Case {
    Json fault;
    int status;
    std::string body;
  } cases[] = {
      {{{"status", 503}}, 503, "503 injected"},
      {{{"status", 502}, {"body", "bad gateway"}}, 502, "bad gateway"},
      {{{"mode", "empty"}}, 200, ""},
      {{{"mode", "non_json"}}, 200, "<html><body>502 Bad Gateway</body></html>"},
  };
  // Each one-shot fault targets regions with times 1; a raw POST gets exactly the injected status
  // and body, where "empty" and "non_json" keep status 200, and the next sealed call is served
  // normally.
  for (auto& c : cases) {
    c.fault["path"] = "/api/user/regions";
    c.fault["times"] = 1;
    ASSERT_TRUE(server->admin("/admin/faults", c.fault)["ok"].get<bool>());
    auto res = server->client()->Post("/api/user/regions", "{}", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body, c.body);
    // One use only: the next request is served normally.
    EXPECT_TRUE(server->call("/api/user/regions", Json::object())["ok"].get<bool>());
  }

  // No times is given, so the business error stays for both calls below until TearDown clears it,
  // and its message still reaches the caller through call.
  server->admin("/admin/faults", {{"path", "/api/blogs"}, {"mode", "business_error"}, {"message", "维护中"}});
  for (int i = 0; i < 2; ++i) {
    const auto answer = server->call("/api/blogs", Json::object());
    EXPECT_EQ(answer["ok"], false);
    EXPECT_EQ(answer["message"], "维护中");
  }
  // A business error on the plain endpoint is plain.
  server->admin("/admin/faults",
                {{"path", "/api/app-version"}, {"mode", "business_error"}, {"message", "停机"}});
  EXPECT_EQ(server->postRaw("/api/app-version", "{}")["message"], "停机");

  // drop leaves the client with no response at all.
  server->admin("/admin/faults", {{"path", "/api/user/heartbeat"}, {"mode", "drop"}});
  auto dropped = server->client()->Post("/api/user/heartbeat", "{}", "application/json");
  EXPECT_FALSE(dropped);

  // Path "*" matches any path; the single use goes to the next request, which must then take at
  // least 300 ms.
  server->admin("/admin/faults", {{"path", "*"}, {"delay_ms", 300}, {"times", 1}});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(server->call("/api/user/regions", Json::object())["ok"].get<bool>());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));

  // An unknown mode is refused when the fault is registered.
  EXPECT_EQ(server->admin("/admin/faults", {{"path", "/x"}, {"mode", "bogus"}})["ok"], false);
}

TEST_F(RobustnessTest, AccessLogMasksSecrets) {
  // Signs in under a device id used nowhere else and waits until it shows in the log, so the entry
  // checked below is already written.
  server->call("/api/user/auth/login", devicePayload("demo", "demo12345", "linux-demo09"));
  ASSERT_TRUE(server->waitForOutput("linux-demo09"));
  const auto log = server->output();
  EXPECT_EQ(log.find("demo12345"), std::string::npos);
  // The logged password keeps its first and last characters: "demo12345" has nine, so d, seven
  // stars, 5.
  EXPECT_NE(log.find(R"("password":"d*******5")"), std::string::npos);
  EXPECT_NE(log.find(R"("path":"/api/user/auth/login")"), std::string::npos);
}

TEST(DevServerLifecycle, DataSurvivesRestartAndStopIsClean) {
  const auto dir = freshDir("restart");
  std::string publicKey;
  {
    // Inner scope so the first server is destroyed before a second one opens the same data dir.
    DevServerProcess server(dir, {"--seed", "demo"});
    publicKey = server.publicKey();
    auto reg = devicePayload("keeper", "keeper123", "dev-keep");
    ASSERT_TRUE(server.call("/api/user/auth/register", reg)["ok"].get<bool>());
    const auto token = server.login("keeper", "keeper123", "dev-keep");
    server.call("/api/user/support/send", {{"access_token", token}, {"content", "remember me"}});
    // A clean stop exits 0; the SQLite database and its WAL file are then read raw to show neither
    // the token nor the password text is in them.
    EXPECT_EQ(server.stop(), 0);
    // Neither the password nor the token is stored as it was sent.
    for (const char* file : {"devserver.sqlite3", "devserver.sqlite3-wal"}) {
      std::ifstream in(dir / file, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(bytes.find(token), std::string::npos) << file;
      EXPECT_EQ(bytes.find("keeper123"), std::string::npos) << file;
    }
  }
  // Same data dir: the public key comes back unchanged, the account still signs in and the earlier
  // support message is still listed.
  DevServerProcess again(dir, {"--seed", "demo"});
  EXPECT_EQ(again.publicKey(), publicKey);
  const auto token = again.login("keeper", "keeper123", "dev-keep");
  const auto messages = again.call("/api/user/support/messages", {{"access_token", token}});
  bool found = false;
  for (const auto& m : messages["data"]["messages"]) found = found || m["content"] == "remember me";
  EXPECT_TRUE(found);
  // Seeding twice does not duplicate the demo data.
  EXPECT_EQ(again.call("/api/user/regions", Json::object())["data"]["continents"].size(), 3u);
}

TEST(DevServerLifecycle, StopIsNotHeldUpByAnInjectedDelay) {
  DevServerProcess server(freshDir("slow"));
  // A ten-minute one-use delay on /ip; the thread's request hangs in it.
  server.admin("/admin/faults", {{"path", "/ip"}, {"delay_ms", 600000}, {"times", 1}});
  std::thread waiting([&server] {
    auto client = server.client();
    client->Get("/ip");  // answered or cut off when the server stops
  });
  // The one-use fault leaves the table when the request takes it.
  auto client = server.client();
  bool taken = false;
  // Polls the fault table, up to 5000 times, until it is empty, proving the hanging request holds
  // the fault before stop is tried.
  for (int i = 0; i < 5000 && !taken; ++i) {
    auto res = client->Get("/admin/faults", {{"X-Admin-Token", server.adminToken()}});
    taken = res && Json::parse(res->body)["data"].empty();
  }
  ASSERT_TRUE(taken);
  // stop must still return 0, so the server exits on SIGTERM within the 10 s bound while a request
  // sleeps; the thread is joined only after, once its request has ended.
  EXPECT_EQ(server.stop(), 0);
  waiting.join();
}

TEST(DevServerLifecycle, TlsWithSelfSignedCertificate) {
  DevServerProcess server(freshDir("tls"), {"--seed", "demo", "--tls"});
  // With --tls the ready URL is https; login and call then go through clients with verification
  // off.
  ASSERT_EQ(server.url().rfind("https://127.0.0.1:", 0), 0u);
  const auto token = server.login("demo", "demo12345");
  EXPECT_TRUE(
      server.call("/api/user/heartbeat", {{"access_token", token}, {"device_id", "linux-test01"}})["ok"]
          .get<bool>());
  // A direct-IP style request names another host in the Host header.
  httplib::SSLClient client("127.0.0.1", server.port());
  client.enable_server_certificate_verification(false);
  // The foreign Host header and a non-multipart body still reach the upload handler, which answers
  // with a JSON error.
  auto res = client.Post("/api/user/upload-image", {{"Host", "api.example.test"}}, "x", "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(Json::parse(res->body)["ok"], false);
}

TEST(DevServerLifecycle, SocksNodeCarriesTraffic) {
  DevServerProcess server(freshDir("socks"), {"--seed", "demo", "--node-socks", "127.0.0.1:0"});
  // The ready line names the SOCKS listener; connecting to HK then hands back a socks5 node on
  // that port.
  const auto socks = server.ready()["socks_node"].get<std::string>();
  const int socksPort = std::stoi(socks.substr(socks.rfind(':') + 1));
  const auto token = server.login("demo", "demo12345");
  const auto connect = server.call(
      "/api/user/connect", {{"access_token", token}, {"device_id", "linux-test01"}, {"region_code", "HK"}});
  EXPECT_EQ(connect["data"]["node"]["connection"]["protocol"], "socks5");
  EXPECT_EQ(connect["data"]["node"]["connection"]["port"], socksPort);

  // SOCKS5 CONNECT to the devserver itself, then ask /ip through the tunnel.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(socksPort));
  inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  // SOCKS5 greeting: version 5 offering one method, 0 for no authentication; the two-byte reply
  // must pick method 0.
  const unsigned char hello[] = {5, 1, 0};
  ASSERT_EQ(write(fd, hello, 3), 3);
  unsigned char buf[512];
  ASSERT_EQ(read(fd, buf, 2), 2);
  EXPECT_EQ(buf[1], 0);
  const auto port = static_cast<uint16_t>(server.port());
  const unsigned char req[] = {5,
                               1,
                               0,
                               1,
                               127,
                               0,
                               0,
                               1,
                               static_cast<unsigned char>(port >> 8),
                               static_cast<unsigned char>(port & 0xFF)};
  ASSERT_EQ(write(fd, req, sizeof req), static_cast<ssize_t>(sizeof req));
  ASSERT_EQ(read(fd, buf, 10), 10);
  EXPECT_EQ(buf[1], 0);
  // Connection: close makes the server end the stream after answering, which ends the read loop
  // below.
  const std::string get = "GET /ip HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(write(fd, get.data(), get.size()), static_cast<ssize_t>(get.size()));
  std::string response;
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0)
    response.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
  close(fd);
  EXPECT_NE(response.find("200 OK"), std::string::npos);
  // The tunnelled /ip answer shows the loopback address the SOCKS node connected from.
  EXPECT_NE(response.find("127.0.0.1"), std::string::npos);
}

}  // namespace
}  // namespace miraxo::devserver::test
