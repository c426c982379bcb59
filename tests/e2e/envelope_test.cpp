// Encrypted backend requests from the real core library to the real backend:
// sign-in and heartbeat answers come back opened, and injected backend faults
// reach the caller in the library's transport and business shapes.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>

#include <chrono>

#include "support.h"

using namespace e2e;

namespace {

// Builds the sign-in body with fixed device fields. Its device_id matches the one heartbeat()
// sends, so each heartbeat names the device that signed in.
json loginPayload(const std::string& user, const std::string& password) {
  return {{"username", user},
          {"password", password},
          {"device_id", "e2e-device-1"},
          {"device_name", "e2e-host"},
          {"device_model", "x86_64"},
          {"os_name", "Linux"},
          {"os_version", "6.1"},
          {"app_version", "1.0.0"},
          {"platform", "linux"},
          {"hardware_unique_id", "hw-e2e-1"},
          {"mac_address", "02:00:00:00:00:01"},
          {"language", "en"}};
}

// One DevServer is shared by every test in the suite. Each test first rewrites the library's
// config and clears any backend faults, so state left by an earlier test does not carry over.
class EnvelopeE2E : public ::testing::Test {
 protected:
  // The server lives in a static pointer, so it is created once before the first test and deleted
  // after the last.
  static void SetUpTestSuite() { server = new DevServer(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  // The config is rewritten for each test. The wrong-key test overwrites it with a stranger's key,
  // and without this reset every later test would seal its requests with that key.
  void SetUp() override {
    writeConfig("base_url: " + server->url + "\napi_envelope_public_key: \"" + server->publicKey +
                "\"\nrequest_timeout_seconds: 5\n");
    // Clearing faults here protects a test from any fault an earlier test left set but never used.
    server->admin("/admin/faults/clear", json::object());
  }

  // Signs in as demo and returns the access token.
  std::string signIn() {
    // lib.post takes the base URL from the written config. heartbeat() passes it explicitly
    // through postWithUrl, so both paths get exercised.
    const json result = lib.call(lib.post, {{"path", "/api/user/auth/login"},
                                            {"payload", loginPayload("demo", "demo12345")},
                                            {"timeout_seconds", 5}});
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // On failure the token comes back empty, and callers assert that it is non-empty.
    EXPECT_EQ(result["ok"], true) << result.dump();
    EXPECT_EQ(result["business"]["ok"], true) << result.dump();
    return result["business"]["data"].value("access_token", "");
  }

  // The 3-second timeout here is what the fault table's "timeout after 3000 ms" expects. Changing
  // one means changing the other.
  json heartbeat(const std::string& token) {
    return lib.call(lib.postWithUrl, {{"base_url", server->url},
                                      {"path", "/api/user/heartbeat"},
                                      {"payload", {{"access_token", token}, {"device_id", "e2e-device-1"}}},
                                      {"timeout_seconds", 3}});
  }

  static inline DevServer* server = nullptr;
  CoreLib& lib = CoreLib::get();
};

}  // namespace

TEST_F(EnvelopeE2E, SignInAndHeartbeatComeBackOpened) {
  // Checks first that the library read the config written in SetUp. Otherwise every later failure
  // would point at the wrong cause.
  const json config = lib.call(lib.config);
  ASSERT_EQ(config.value("base_url", ""), server->url)
      << "the library did not pick up config/api.yaml: " << config.dump();

  const json login = lib.call(lib.post, {{"path", "/api/user/auth/login"},
                                         {"payload", loginPayload("demo", "demo12345")},
                                         {"timeout_seconds", 5}});
  // "ok" reports transport success, and "business" holds the opened answer with its own "ok",
  // "data" and "server_time".
  ASSERT_EQ(login["ok"], true) << login.dump();
  EXPECT_EQ(login["status_code"], 200);
  const json& business = login["business"];
  EXPECT_EQ(business["ok"], true) << business.dump();
  EXPECT_TRUE(business["server_time"].is_string());
  const std::string token = business["data"].value("access_token", "");
  ASSERT_FALSE(token.empty()) << business.dump();
  EXPECT_EQ(business["data"]["user"]["username"], "demo") << business.dump();

  const json beat = heartbeat(token);
  ASSERT_EQ(beat["ok"], true) << beat.dump();
  EXPECT_EQ(beat["business"]["ok"], true) << beat.dump();
  EXPECT_EQ(beat["business"]["data"]["device_removed"], false);
  EXPECT_EQ(beat["business"]["data"]["user"]["username"], "demo");

  // Business refusals are answers, not failures: a wrong password and a dead token.
  const json wrong = lib.call(lib.post, {{"path", "/api/user/auth/login"},
                                         {"payload", loginPayload("demo", "not-the-password")},
                                         {"timeout_seconds", 5}});
  // A wrong password still counts as transport success: the backend answered, so the refusal
  // appears only in business.ok and carries a non-empty message.
  ASSERT_EQ(wrong["ok"], true) << wrong.dump();
  EXPECT_EQ(wrong["business"]["ok"], false);
  EXPECT_FALSE(wrong["business"].value("message", "").empty()) << wrong.dump();

  // The admin call kills the token on the server side. The same heartbeat then comes back
  // delivered, but as a business refusal.
  server->admin("/admin/users/expire-token", {{"username", "demo"}});
  const json expired = heartbeat(token);
  ASSERT_EQ(expired["ok"], true) << expired.dump();
  EXPECT_EQ(expired["business"]["ok"], false) << expired.dump();
}

TEST_F(EnvelopeE2E, InjectedFaultsReachTheCallerInTheDocumentedShapes) {
  const std::string token = signIn();
  ASSERT_FALSE(token.empty());

  // Each case injects one fault. A case with ok false expects `error` to contain `error` and no
  // business part. A case with ok true expects a refused business answer carrying `message`.
  const struct {
    const char* name;
    json fault;
    bool ok;              // transport success
    const char* error;    // substring of `error` when !ok
    const char* message;  // business message when ok
  } cases[] = {
      {"service unavailable", {{"status", 503}}, false, "request failed: HTTP 503", nullptr},
      {"dropped connection", {{"mode", "drop"}}, false, "EOF", nullptr},
      {"empty answer", {{"mode", "empty"}}, false, "invalid_response", nullptr},
      {"HTML instead of JSON", {{"mode", "non_json"}}, false, "invalid_response", nullptr},
      {"slower than the timeout", {{"delay_ms", 5000}}, false, "timeout after 3000 ms", nullptr},
      {"sealed business error",
       {{"mode", "business_error"}, {"message", "维护中 maintenance"}},
       true,
       nullptr,
       "维护中 maintenance"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fault is copied because the case is const. It is aimed at the heartbeat path with times
    // 1, so it hits only the next heartbeat.
    json fault = c.fault;
    fault["path"] = "/api/user/heartbeat";
    fault["times"] = 1;
    const json set = server->admin("/admin/faults", fault);
    ASSERT_EQ(set["ok"], true) << set.dump();

    const json result = heartbeat(token);
    EXPECT_EQ(result["ok"], c.ok) << result.dump();
    // A sealed business error arrives as transport success. The non-ASCII message must come back
    // unchanged after opening.
    if (c.ok) {
      EXPECT_EQ(result["business"]["ok"], false) << result.dump();
      EXPECT_EQ(result["business"]["message"], c.message) << result.dump();
    } else {
      ASSERT_TRUE(result["error"].is_string()) << result.dump();
      EXPECT_NE(result["error"].get<std::string>().find(c.error), std::string::npos) << result.dump();
      // A transport failure carries no business part at all, so callers cannot mistake it for an
      // answer.
      EXPECT_FALSE(result.contains("business")) << result.dump();
    }
    // Clearing after each case keeps an unused fault from hitting the next case.
    server->admin("/admin/faults/clear", json::object());
  }

  // Once the faults are gone the same call succeeds again.
  const json healed = heartbeat(token);
  EXPECT_EQ(healed["ok"], true) << healed.dump();
  EXPECT_EQ(healed["business"]["ok"], true) << healed.dump();
}

TEST_F(EnvelopeE2E, AWrongEnvelopeKeyIsRefusedByTheBackend) {
  // A public key that is not the backend's: the backend cannot open the envelope and
  // answers in plain JSON. That answer is not sealed, so the library hands back its
  // message as a failure, never as a business answer.
  ASSERT_GE(sodium_init(), 0);
  // A fresh key pair, so the backend cannot hold the matching secret key. Only the public half is
  // used.
  unsigned char publicKey[crypto_box_PUBLICKEYBYTES], secretKey[crypto_box_SECRETKEYBYTES];
  crypto_box_keypair(publicKey, secretKey);
  // The encoded-length macro includes the terminating NUL, which sodium_bin2base64 writes.
  char base64[sodium_base64_ENCODED_LEN(sizeof publicKey, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(base64, sizeof base64, publicKey, sizeof publicKey, sodium_base64_VARIANT_ORIGINAL);
  // This config stays in place until the next test's SetUp rewrites it.
  writeConfig("base_url: " + server->url + "\napi_envelope_public_key: \"" + base64 +
              "\"\nrequest_timeout_seconds: 5\n");
  const json result = lib.call(lib.post, {{"path", "/api/user/auth/login"},
                                          {"payload", loginPayload("demo", "demo12345")},
                                          {"timeout_seconds", 5}});
  EXPECT_EQ(result["ok"], false) << result.dump();
  ASSERT_TRUE(result["error"].is_string()) << result.dump();
  EXPECT_FALSE(result["error"].get<std::string>().empty());
  EXPECT_EQ(result["error"].get<std::string>().find("unsealed_response"), std::string::npos)
      << "the backend's own refusal stays readable: " << result.dump();
  EXPECT_FALSE(result.contains("business")) << result.dump();
}

TEST_F(EnvelopeE2E, ASealedAnswerOpensOnlyOnce) {
  // The app's own HTTP path: the library seals, the backend answers, the library opens.
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const json sealed =
      lib.call(lib.encrypt, {{"payload", loginPayload("demo", "demo12345")}, {"timestamp", now}});
  ASSERT_EQ(sealed["ok"], true) << sealed.dump();
  // A plain HTTP client posts the envelope, so only the sealing and opening go through the
  // library.
  httplib::Client client(server->url);
  const auto reply = client.Post("/api/user/auth/login", sealed["envelope"].dump(), "application/json");
  ASSERT_TRUE(reply) << httplib::to_string(reply.error());
  const json answer = json::parse(reply->body);
  // A sealed answer is recognised by its "payload" and "iv" fields.
  ASSERT_TRUE(answer.contains("payload") && answer.contains("iv")) << reply->body;

  // Decrypt returns the opened body under "payload". Here that body is the backend's own answer
  // with its "ok".
  const json opened = lib.call(lib.decrypt, answer);
  ASSERT_EQ(opened["ok"], true) << opened.dump();
  EXPECT_EQ(opened["payload"]["ok"], true) << opened.dump();
  // The same answer again, as a replay would bring it: refused.
  const json replayed = lib.call(lib.decrypt, answer);
  EXPECT_EQ(replayed["ok"], false) << replayed.dump();
  // The exact error text is part of the library's contract for a second opening of the same
  // answer.
  EXPECT_EQ(replayed["error"], "envelope_decrypt_failed: unknown, expired or already used request key");
  EXPECT_FALSE(replayed.contains("payload"));
}
