// Envelopes, encrypted requests and the effective configuration, through the
// library's C interface.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "core_api.h"
#include "envelope/envelope.h"

using namespace coretest;
namespace fs = std::filesystem;
namespace env = miraxo::envelope;

namespace {

// A loopback backend that opens envelopes with its own key pair and answers
// per path: sealed echo, plain business error, gateway failure, slow answer.
class FakeBackend {
 public:
  // The key pair is created first, because the /api/echo and /api/wrong-key handlers use it
  // through `this`. The server binds an ephemeral loopback port and then listens on its own
  // thread.
  FakeBackend() : keys(env::generateKeyPair()) {
    server.Post("/api/echo", [this](const httplib::Request& req, httplib::Response& res) {
      // Opens the sealed request with the backend's key pair and records its timestamp for the
      // timestamp test. It then seals the reply under the request's shared key and ephemeral
      // public key, binding the reply to this request. Any failure is answered with a plain
      // ok:false body carrying the exception text.
      try {
        const env::OpenedRequest opened = env::openRequestText(req.body, keys);
        lastTimestamp = opened.timestamp;
        json business = {{"ok", true}, {"echo", json::parse(opened.payload)}};
        res.set_content(env::sealResponse(business.dump(), opened.key, opened.epk).dump(),
                        "application/json");
      } catch (const std::exception& e) {
        res.set_content(json({{"ok", false}, {"message", e.what()}}).dump(), "application/json");
      }
    });
    server.Post("/api/refuse", [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;  // a business answer stays a business answer whatever the status
      res.set_content(R"({"ok":false,"message":"密码错误 timeout 500"})", "application/json");
    });
    server.Post("/api/gateway", [](const httplib::Request&, httplib::Response& res) {
      res.status = 502;
      res.set_content("<html>Bad Gateway</html>", "text/html");
    });
    server.Post("/api/garbage", [](const httplib::Request&, httplib::Response& res) {
      // Fields in the shape of a sealed answer that cannot be opened, which the client reports as
      // envelope_decrypt_failed.
      res.set_content(R"({"payload":"AAAA","iv":"AAAA","epk":"AAAA"})", "application/json");
    });
    // Someone answering in the backend's place: plainly, or sealed under a
    // key of its own.
    server.Post("/api/plain-ok", [](const httplib::Request&, httplib::Response& res) {
      // A plain success answer carrying a token. The client must refuse it because it is not
      // sealed with the request's key.
      res.set_content(R"({"ok":true,"data":{"access_token":"forged"}})", "application/json");
    });
    server.Post("/api/wrong-key", [this](const httplib::Request& req, httplib::Response& res) {
      const env::OpenedRequest opened = env::openRequestText(req.body, keys);
      // A default-constructed SharedKey stands in for the request's key. The answer therefore
      // names the right epk but fails authentication.
      env::SharedKey other;
      res.set_content(env::sealResponse(R"({"ok":true})", other, opened.epk).dump(), "application/json");
    });
    server.Post("/api/deep", [](const httplib::Request&, httplib::Response& res) {
      // 100,000 levels of nesting, far past the bound, which the client reports as
      // invalid_response.
      res.set_content(std::string(100000, '[') + std::string(100000, ']'), "application/json");
    });
    // bind_to_any_port chooses a free port and returns it, so parallel runs do not clash on a
    // fixed port.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    // A stop() before the loop runs would be lost and leave the thread listening.
    waitFor([this] { return server.is_running(); });
  }
  // The constructor waited until the server was running, so this stop() reaches the listen loop
  // and join() returns.
  ~FakeBackend() {
    server.stop();
    thread.join();
  }
  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port); }

  env::KeyPair keys;
  httplib::Server server;
  int port = 0;
  std::thread thread;
  // Atomic because the server thread writes it while the test thread reads it.
  std::atomic<std::int64_t> lastTimestamp{0};
};

// SetUp writes a configuration with the fake backend's public key, its base URL and a 5-second
// timeout, so each test starts from settings that reach this backend. Tests that need other
// settings rewrite the file.
class CoreApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeConfig("api_envelope_public_key: \"" + env::publicKeyBase64(backend.keys) + "\"\n" +
                "base_url: " + backend.baseUrl() + "\nrequest_timeout_seconds: 5\n");
  }
  // A reference from CoreApi::get(); the configuration it reads is replaced by each test's SetUp.
  CoreApi& api = CoreApi::get();
  FakeBackend backend;
};

}  // namespace

// Seals through the encrypt export and opens the envelope with the backend's keys, as the server
// would. It then seals an answer with the request's key and opens it through decrypt, which must
// find that key again from the answer's epk.
TEST_F(CoreApiTest, EnvelopeRoundTripWithTheBackendSide) {
  const json sealed =
      api.callJson(api.encrypt, R"({"payload":{"username":"u","password":"p@ss"},"timestamp":1765000000})");
  ASSERT_EQ(sealed["ok"], true) << sealed.dump();
  const json envelope = sealed["envelope"];
  EXPECT_EQ(envelope["v"], 1);
  EXPECT_EQ(envelope["ts"], 1765000000);
  for (const char* key : {"epk", "iv", "payload"}) EXPECT_TRUE(envelope[key].is_string()) << key;

  const env::OpenedRequest opened = env::openRequest(envelope, backend.keys);
  EXPECT_EQ(json::parse(opened.payload), json::parse(R"({"username":"u","password":"p@ss"})"));
  EXPECT_EQ(opened.timestamp, 1765000000);

  const json answer = env::sealResponse(R"({"ok":true,"data":{"n":1}})", opened.key, opened.epk);
  const json opened2 = api.callJson(api.decrypt, answer.dump());
  ASSERT_EQ(opened2["ok"], true) << opened2.dump();
  EXPECT_EQ(opened2["payload"], json::parse(R"({"ok":true,"data":{"n":1}})"));
}

// Each bad input must give ok:false with an error containing the expected phrase. Flipping one bit
// of the ciphertext breaks the authentication check. Swapping in a fresh public key as epk names a
// key decrypt never issued.
TEST_F(CoreApiTest, DecryptRejectsWhatItCannotTrust) {
  const auto sealFor = [&](const std::string& payload) {
    const json sealed = api.callJson(api.encrypt, R"({"payload":{},"timestamp":1})");
    const env::OpenedRequest opened = env::openRequest(sealed["envelope"], backend.keys);
    return env::sealResponse(payload, opened.key, opened.epk);
  };
  json tampered = sealFor(R"({"ok":true})");
  std::string cipher = *env::fromBase64(tampered["payload"].get<std::string>());
  // XOR with 1 changes only the lowest bit of the first ciphertext byte.
  cipher[0] = static_cast<char>(cipher[0] ^ 1);
  tampered["payload"] = env::toBase64(cipher);

  json unknown = sealFor(R"({"ok":true})");
  unknown["epk"] = env::publicKeyBase64(env::generateKeyPair());

  const struct {
    const char* name;
    std::string input;
    const char* expected;
  } cases[] = {
      {"bad tag", tampered.dump(), "authentication failed"},
      {"unknown epk", unknown.dump(), "unknown, expired or already used"},
      {"payload not an object", sealFor("[1,2]").dump(), "not a JSON object"},
      {"not JSON", "nonsense", "not a JSON object"},
      {"epk wrong type", R"({"epk":5,"iv":"","payload":""})", "no epk"},
      {"empty text", "", "not a JSON object"},
  };
  for (const auto& c : cases) {
    const json result = api.callJson(api.decrypt, c.input);
    EXPECT_EQ(result["ok"], false) << c.name;
    EXPECT_NE(result["error"].get<std::string>().find(c.expected), std::string::npos)
        << c.name << ": " << result["error"];
  }
  // A null argument is an error result, not a crash.
  EXPECT_EQ(json::parse(api.take(api.decrypt(nullptr)))["ok"], false);
  EXPECT_EQ(json::parse(api.take(api.encrypt(nullptr)))["ok"], false);
  // freeText must accept null without effect.
  api.freeText(nullptr);
}

TEST_F(CoreApiTest, EncryptedPostOutcomes) {
  // Sealed answer: opened into `business`, with the HTTP details.
  json result = api.callJson(api.post, R"({"path":"/api/echo","payload":{"a":1},"timeout_seconds":5})");
  ASSERT_EQ(result["ok"], true) << result.dump();
  EXPECT_EQ(result["business"]["echo"], json::parse(R"({"a":1})"));
  EXPECT_EQ(result["status_code"], 200);
  EXPECT_EQ(result["reason_phrase"], "OK");
  // The timing field must be an integer count of milliseconds.
  EXPECT_TRUE(result["elapsed_ms"].is_number_integer());

  // Only an answer sealed with this request's key counts as the backend's.
  // A plain refusal keeps its message, but as a failure.
  // A failure says whether a JSON answer came back at all, whatever its words.
  const struct {
    const char* path;
    bool ok;
    const char* error;
    bool answered;
  } answers[] = {
      {"/api/echo", true, nullptr, true},
      {"/api/plain-ok", false, "unsealed_response: the backend answer is not sealed with this request's key",
       true},
      {"/api/refuse", false, "密码错误 timeout 500", true},
      {"/api/wrong-key", false, "envelope_decrypt_failed: envelope authentication failed", true},
      {"/api/deep", false, "invalid_response", false},
      {"/api/gateway", false, "request failed: HTTP 502", false},
  };
  // The base URL ends with '/' and every path starts with one, so joining must cope with a slash
  // on both sides.
  for (const auto& a : answers) {
    result = api.callJson(api.postWithUrl, json({{"base_url", backend.baseUrl() + "/"},
                                                 {"path", a.path},
                                                 {"payload", json::object()},
                                                 {"timeout_seconds", 5}})
                                               .dump());
    EXPECT_EQ(result["ok"], a.ok) << a.path << ": " << result.dump();
    if (a.ok) {
      EXPECT_TRUE(result["business"].is_object()) << a.path;
    } else {
      // rfind with position 0 matches only at the start, so this checks that the error begins with
      // the expected text.
      EXPECT_EQ(result["error"].get<std::string>().rfind(a.error, 0), 0u)
          << a.path << ": " << result["error"];
      // No failure exposes a business field, not even the plain refusal whose message is kept in
      // the error.
      EXPECT_FALSE(result.contains("business")) << a.path;
    }
  }

  // A URL on the port returned by freePort(), which the test expects to refuse connections.
  const std::string refused = "http://127.0.0.1:" + std::to_string(freePort());
  // A listener that never accepts: the connection opens, no answer comes.
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  // The zeroed address has port 0, so the kernel picks a free port, and getsockname below reads it
  // back. Nothing ever calls accept, so the connection completes but no HTTP answer arrives, and
  // the 1-second timeout case must report a timeout.
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(silent, 8), 0);
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &size);
  const std::string silentUrl = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  const struct {
    const char* name;
    std::string base;
    const char* path;
    int timeout;
    const char* expected;
  } failures[] = {
      {"gateway HTML", backend.baseUrl(), "/api/gateway", 5, "request failed: HTTP 502"},
      {"refused", refused, "/api/echo", 5, "dial tcp 127.0.0.1:"},
      {"no answer", silentUrl, "/api/echo", 1, "timeout"},
      {"garbled envelope", backend.baseUrl(), "/api/garbage", 5, "envelope_decrypt_failed"},
      {"bad path", backend.baseUrl(), "api/echo", 5, "invalid_request"},
      {"bad base url", "ftp://x", "/api/echo", 5, "invalid_request"},
  };
  // Each failure must give ok:false with an error containing its expected phrase. A path without a
  // leading slash and a non-HTTP base URL are refused before any request is sent, as
  // invalid_request.
  for (const auto& f : failures) {
    result = api.callJson(api.postWithUrl, json({{"base_url", f.base},
                                                 {"path", f.path},
                                                 {"payload", json::object()},
                                                 {"timeout_seconds", f.timeout}})
                                               .dump());
    EXPECT_EQ(result["ok"], false) << f.name;
    EXPECT_NE(result["error"].get<std::string>().find(f.expected), std::string::npos)
        << f.name << ": " << result["error"];
  }
  // Refused connections read as transport failures to the app.
  result = api.callJson(api.postWithUrl, json({{"base_url", refused}, {"path", "/x"}}).dump());
  EXPECT_NE(result["error"].get<std::string>().find("connection refused"), std::string::npos);
  // A refused connection counts as no answer from the backend, unlike the JSON answers above.
  EXPECT_EQ(result["backend_answered"], false);
  ::close(silent);
}

// Out-of-range or unrecognised values keep their defaults: timeout 0 leaves 15, "yes" leaves the
// boolean false, and 2.5 days leaves 7. Some values are taken as given: the quoted "45" becomes
// the integer 45, a retry count of 0 is accepted, and the renew plan list is read as written.
TEST_F(CoreApiTest, EffectiveConfigurationMergesTheFileOverTheDefaults) {
  writeConfig("api_envelope_public_key: \"" + env::publicKeyBase64(backend.keys) +
              "\"\n"
              "base_url: https://api.example.test\n"
              "request_timeout_seconds: 0\n"          // out of range: default stays
              "heartbeat_interval_seconds: \"45\"\n"  // quoted number is taken
              "connect_node_timeout_retry_count: 0\n"
              "mihomo_url_test_lazy: yes\n"  // not a boolean word we accept
              "region_cache_days: 2.5\n"
              "renew_plans:\n  - duration_label: 月\n    days: 30\n    usd_price: 9.9\n");
  const json config = api.callJson(api.config);
  const json defaults = json::parse(R"({"request_timeout_seconds":15})");
  EXPECT_FALSE(config.contains("error"));
  EXPECT_EQ(config["base_url"], "https://api.example.test");
  EXPECT_EQ(config["request_timeout_seconds"], defaults["request_timeout_seconds"]);
  EXPECT_EQ(config["heartbeat_interval_seconds"], 45);
  EXPECT_EQ(config["connect_node_timeout_retry_count"], 0);
  EXPECT_EQ(config["mihomo_url_test_lazy"], false);
  EXPECT_EQ(config["region_cache_days"], 7);
  EXPECT_EQ(config["renew_plans"][0]["days"], 30);
  EXPECT_EQ(config["api_envelope_public_key"], env::publicKeyBase64(backend.keys));

  // Every listed key must be present whether or not the file sets it.
  for (const char* key : {"base_url",
                          "heartbeat_interval_seconds",
                          "support_chat_poll_interval_seconds",
                          "heartbeat_failure_disconnect_threshold",
                          "mihomo_url_test_interval_seconds",
                          "mihomo_url_test_tolerance",
                          "mihomo_url_test_lazy",
                          "mihomo_url_test_url",
                          "mihomo_url_test_failure_reconnect_threshold",
                          "mihomo_url_test_result_stale_seconds",
                          "connect_node_timeout_seconds",
                          "connect_node_timeout_retry_count",
                          "auto_protocol_fallback_timeout_seconds",
                          "region_cache_days",
                          "request_timeout_seconds",
                          "invite_base_url",
                          "official_website_url",
                          "development_mode",
                          "dev_unlock_password",
                          "app_version",
                          "app_name",
                          "app_display_name",
                          "renew_plans"})
    EXPECT_TRUE(config.contains(key)) << key;
  EXPECT_EQ(config["dev_unlock_password"], "");  // no secret is built in

  // A broken file is ignored as a whole; the defaults remain.
  writeConfig("- just\n- a list\n");
  const json fallback = api.callJson(api.config);
  // The default base URL is empty, which is why a post fails until a file supplies one.
  EXPECT_EQ(fallback["base_url"], "");
  EXPECT_EQ(fallback["request_timeout_seconds"], 15);
}

// The backend's recorded timestamp must be within 5 seconds of now, so post stamps each request
// with the current time. With an empty base_url the post fails, and the error names that key.
TEST_F(CoreApiTest, PostUsesTheConfiguredBaseUrlAndTimestamp) {
  const json result =
      api.callJson(api.post, R"({"path":"/api/echo","payload":{"k":"v"},"timeout_seconds":5})");
  ASSERT_EQ(result["ok"], true) << result.dump();
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  EXPECT_NEAR(static_cast<double>(backend.lastTimestamp.load()), static_cast<double>(now), 5.0);

  writeConfig("api_envelope_public_key: \"" + env::publicKeyBase64(backend.keys) + "\"\nbase_url: \"\"\n");
  const json missing = api.callJson(api.post, R"({"path":"/api/echo","payload":{}})");
  EXPECT_EQ(missing["ok"], false);
  EXPECT_NE(missing["error"].get<std::string>().find("base_url"), std::string::npos);
}

// encrypt needs an object payload and an integer timestamp. 18446744073709551615 is the largest
// unsigned 64-bit value, so it cannot fit a signed 64-bit timestamp. Every refusal is prefixed
// with envelope_encrypt_failed and carries no envelope.
TEST_F(CoreApiTest, EnvelopeRequestsMustSayWhatAndWhen) {
  const struct {
    const char* request;
    const char* error;  // nullptr: sealed
  } cases[] = {
      {R"({"payload":{"a":1},"timestamp":1765000000})", nullptr},
      {R"({"timestamp":1765000000})", "payload must be a JSON object"},
      {R"({"payload":null,"timestamp":1765000000})", "payload must be a JSON object"},
      {R"({"payload":[1],"timestamp":1765000000})", "payload must be a JSON object"},
      {R"({"payload":{}})", "timestamp must be an integer"},
      {R"({"payload":{},"timestamp":null})", "timestamp must be an integer"},
      {R"({"payload":{},"timestamp":1.5})", "timestamp must be an integer"},
      {R"({"payload":{},"timestamp":"1765000000"})", "timestamp must be an integer"},
      {R"({"payload":{},"timestamp":18446744073709551615})", "timestamp is out of range"},
  };
  for (const auto& c : cases) {
    const json result = api.callJson(api.encrypt, c.request);
    if (!c.error) {
      EXPECT_EQ(result["ok"], true) << c.request << ": " << result.dump();
      continue;
    }
    EXPECT_EQ(result["ok"], false) << c.request;
    EXPECT_EQ(result["error"], std::string("envelope_encrypt_failed: ") + c.error) << c.request;
    EXPECT_FALSE(result.contains("envelope")) << c.request;
  }
}

TEST_F(CoreApiTest, OutsideTextCannotCrashTheLibrary) {
  // Nested 100,000 deep: each JSON-taking export answers with an error.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string deepObject = "{\"payload\":" + deep + ",\"path\":\"/api/echo\",\"timestamp\":1}";
  for (const auto fn : {api.encrypt, api.decrypt, api.post, api.postWithUrl}) {
    for (const std::string& input : {deep, deepObject}) {
      const json result = api.callJson(fn, input);
      EXPECT_EQ(result["ok"], false);
      EXPECT_NE(result["error"].get<std::string>().find("nests too deeply"), std::string::npos)
          << result.dump();
    }
  }
  // The start export answers the deep object with invalid_profile instead of a JSON error.
  EXPECT_NE(api.call(api.start, deepObject).find("invalid_profile"), std::string::npos);

  // A 2 MiB line beyond the read bound, half a MiB of msg=" pieces and a
  // 20 KB line of the kind that used to overflow the stack: the snapshot
  // comes back with every line cut to a few KiB.
  const fs::path log = fs::path(std::getenv("XDG_DATA_HOME")) / "miraxovpn" / "log" / "zurazozuror.log";
  fs::create_directories(log.parent_path());
  {
    std::ofstream out(log, std::ios::trunc);
    out << std::string(2 * 1024 * 1024, 'x') << "\n";
    std::string pieces;
    while (pieces.size() < 512 * 1024) pieces += "msg=\"\\\\ level=warn ";
    out << pieces << "\n";
    out << "time=1 level=error msg=\"" << std::string(20000, 'x') << "\"\n";
    out << "time=2 level=info msg=\"short \\\"quoted\\\" text\" extra=1\n";
  }
  const json logs = api.callJson(api.logs);
  ASSERT_TRUE(logs["entries"].is_array()) << logs.dump().substr(0, 200);
  std::size_t coreLines = 0;
  for (const auto& entry : logs["entries"]) {
    // Entries with a timestamp are skipped so that only the lines written here are counted.
    if (entry.contains("timestamp")) continue;  // the library's own events
    ++coreLines;
    EXPECT_LE(entry["raw"].get<std::string>().size(), 4096u);
  }
  // The three counted lines are the pieces line, the 20,000-character error line and the short
  // info line.
  EXPECT_EQ(coreLines, 3u) << "the 2 MiB line lies beyond the read bound";
  EXPECT_EQ(logs["entries"][0]["level"], "WARN");
  const json& last = logs["entries"][coreLines - 1];
  EXPECT_EQ(last["level"], "INFO");
  // The message keeps the backslashes before its quotes as they appear in the file.
  EXPECT_EQ(last["message"], R"(short \"quoted\" text)");
  EXPECT_EQ(logs["entries"][coreLines - 2]["level"], "ERROR");
  // clearLogs returns an empty string on success.
  EXPECT_EQ(api.call(api.clearLogs), "");
  fs::remove(log);
}
