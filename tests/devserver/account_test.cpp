// Accounts, tokens, devices and the admin switches that change them.
#include <gtest/gtest.h>

#include "devserver_process.h"

namespace miraxo::devserver::test {
namespace {

// All tests share one server started with the demo seed. Each test creates its own users, so the
// order of tests does not matter.
class AccountTest : public ::testing::Test {
 protected:
  // The sign-in tests depend on the seeded "demo" and "banned" accounts.
  static void SetUpTestSuite() { server = new DevServerProcess(freshDir("account"), {"--seed", "demo"}); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }

  // A fresh account per test keeps the shared server's state independent.
  static std::string makeUser(const std::string& name, int level = 1, int validDays = 30) {
    // Accounts are created through the admin API, by default at level 1 for 30 days. The name is
    // returned so tests can write makeUser inline.
    const auto answer = server->admin(
        "/admin/users",
        {{"username", name}, {"password", "secret123"}, {"member_level", level}, {"valid_days", validDays}});
    EXPECT_TRUE(answer.value("ok", false)) << answer.dump();
    return name;
  }

  // The default device id is also the one the two-argument login calls are expected to register,
  // as the remove-device step in AdminSwitchesShowInHeartbeat assumes.
  static Json heartbeat(const std::string& token, const std::string& device = "linux-test01") {
    return server->call("/api/user/heartbeat", {{"access_token", token}, {"device_id", device}});
  }

  static DevServerProcess* server;
};
DevServerProcess* AccountTest::server = nullptr;

TEST_F(AccountTest, SeededUserSignsInAndHeartbeats) {
  const auto login = server->call("/api/user/auth/login", devicePayload("demo", "demo12345", "linux-demo01"));
  ASSERT_TRUE(login["ok"].get<bool>()) << login.dump();
  EXPECT_TRUE(login["server_time"].is_string());
  const auto& data = login["data"];
  // The access token is 64 characters long and status is the string "1", not a number.
  EXPECT_EQ(data["access_token"].get<std::string>().size(), 64u);
  EXPECT_EQ(data["user"]["username"], "demo");
  EXPECT_EQ(data["user"]["member_level"], 1);
  EXPECT_EQ(data["user"]["status"], "1");
  ASSERT_EQ(data["user"]["devices"].size(), 1u);
  EXPECT_EQ(data["user"]["devices"][0]["device_id"], "linux-demo01");

  const auto hb = heartbeat(data["access_token"], "linux-demo01");
  ASSERT_TRUE(hb["ok"].get<bool>()) << hb.dump();
  EXPECT_TRUE(hb["server_time"].is_string());
  EXPECT_EQ(hb["data"]["device_removed"], false);
  EXPECT_EQ(hb["data"]["device_limit_exceeded"], false);
  EXPECT_TRUE(hb["data"]["last_heartbeat_at"].is_string());
  // The messages object appears only when the device limit is exceeded.
  EXPECT_FALSE(hb["data"].contains("messages"));
}

TEST_F(AccountTest, SignInRefusals) {
  struct Case {
    const char* user;
    const char* password;
    const char* message;
  } cases[] = {
      {"demo", "wrong-password", "用户名或密码错误"},
      {"nobody-here", "demo12345", "用户名或密码错误"},
      {"banned", "banned12345", "账号已被禁用，请联系客服"},
  };
  // A wrong password and an unknown user must get the same message, and no refusal carries a data
  // field.
  for (const auto& c : cases) {
    const auto answer = server->call("/api/user/auth/login", devicePayload(c.user, c.password, "linux-x"));
    EXPECT_EQ(answer["ok"], false) << c.user;
    EXPECT_EQ(answer["message"], c.message) << c.user;
    EXPECT_FALSE(answer.contains("data")) << c.user;
  }
}

TEST_F(AccountTest, DeviceLimitByLevelWithLocalizedMessages) {
  // Level 0 allows one device. Signing in again from the same device does not use a second place.
  const auto name = makeUser("limit-user", 0);  // level 0: one device
  server->login(name, "secret123", "dev-a");
  // The same device may sign in again.
  server->login(name, "secret123", "dev-a");

  const auto refused = server->call("/api/user/auth/login", devicePayload(name, "secret123", "dev-b"));
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["device_limit_exceeded"], true);
  EXPECT_EQ(refused["data"]["device_limit_exceeded"], true);
  EXPECT_EQ(refused["data"]["device_count"], 1);
  const auto& messages = refused["data"]["messages"];
  for (const char* tag : {"zh-CN", "zh-TW", "en", "ru"}) {
    ASSERT_TRUE(messages.contains(tag)) << tag;
    EXPECT_FALSE(messages[tag].get<std::string>().empty()) << tag;
  }
  // The English text includes the limit, which here reads "1 devices".
  EXPECT_NE(messages["en"].get<std::string>().find("1 devices"), std::string::npos);

  // Removing the first device frees the place.
  const auto token = server->login(name, "secret123", "dev-a");
  const auto removed =
      server->call("/api/user/devices/remove",
                   {{"access_token", token}, {"device_id", "dev-a"}, {"hardware_unique_id", "dev-a"}});
  ASSERT_TRUE(removed["ok"].get<bool>()) << removed.dump();
  // After removal, the old token's heartbeat from dev-a reports device_removed, and the last
  // sign-in from dev-b must now be accepted.
  EXPECT_TRUE(heartbeat(token, "dev-a")["data"]["device_removed"].get<bool>());
  server->login(name, "secret123", "dev-b");
}

TEST_F(AccountTest, HeartbeatAtTheDeviceLimitIsFineAndOneOverIsNot) {
  struct Case {
    int level;       // while signing in
    int devices;     // signed in, one after another
    int levelAfter;  // the membership level then changed to (limit 1, 2, 3, 5 for 0-3)
    bool overLimit;
  };
  // Worked case {2, 3, 1, true}: three devices sign in at level 2 (limit 3), then the level drops
  // to 1 (limit 2), and 3 > 2 makes the heartbeat over the limit.
  const Case cases[] = {
      {0, 1, 0, false},  // the only device of a level-0 account
      {1, 2, 1, false},  // the second of two at level 1
      {1, 2, 0, true},   // two devices once the level drops to 0
      {2, 3, 1, true},
  };
  // The serial gives every case its own username, because users persist on the shared server.
  int serial = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("level " + std::to_string(c.level) + " -> " + std::to_string(c.levelAfter) + ", " +
                 std::to_string(c.devices) + " devices");
    const auto name = makeUser("at-limit-" + std::to_string(++serial), c.level);
    std::string token;
    // Only the last device's token is kept, and the heartbeat is sent from that same device.
    for (int d = 0; d < c.devices; ++d) token = server->login(name, "secret123", "dev-" + std::to_string(d));
    if (c.levelAfter != c.level)
      server->admin("/admin/users/membership", {{"username", name}, {"member_level", c.levelAfter}});
    const auto hb = heartbeat(token, "dev-" + std::to_string(c.devices - 1));
    ASSERT_TRUE(hb["ok"].get<bool>()) << hb.dump();
    EXPECT_EQ(hb["data"]["device_limit_exceeded"], c.overLimit);
    EXPECT_EQ(hb["data"]["device_count"], c.devices);
    // Messages are present exactly when the account is over its limit.
    EXPECT_EQ(hb["data"].contains("messages"), c.overLimit);
  }
}

TEST_F(AccountTest, RegisterThenDuplicateAndInvalidInput) {
  auto payload = devicePayload("newcomer", "pass1234", "dev-new");
  payload["region_id"] = 1;
  payload["invite_code"] = "demo";
  const auto answer = server->call("/api/user/auth/register", payload);
  ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
  EXPECT_FALSE(answer["data"]["access_token"].get<std::string>().empty());
  EXPECT_EQ(answer["data"]["user"]["status"], "1");
  // A new registration starts at level 0, whatever the seeded accounts have.
  EXPECT_EQ(answer["data"]["user"]["member_level"], 0);

  EXPECT_EQ(server->call("/api/user/auth/register", payload)["message"], "用户名已被注册");
  auto shortName = devicePayload("ab", "pass1234", "dev-new");
  // A two-letter username is refused, and a five-character password gets the password-length
  // message.
  EXPECT_EQ(server->call("/api/user/auth/register", shortName)["ok"], false);
  auto weak = devicePayload("weakling", "12345", "dev-new");
  EXPECT_EQ(server->call("/api/user/auth/register", weak)["message"], "密码长度需为 6 到 64 位");
}

TEST_F(AccountTest, ChangePasswordRevokesOldTokens) {
  const auto name = makeUser("changer");
  const auto token = server->login(name, "secret123");
  const auto wrong =
      server->call("/api/user/auth/change-password",
                   {{"access_token", token}, {"old_password", "nope-nope"}, {"new_password", "another1"}});
  EXPECT_EQ(wrong["message"], "原密码错误");

  const auto changed = server->call("/api/user/auth/change-password", {{"access_token", token},
                                                                       {"old_password", "secret123"},
                                                                       {"new_password", "another1"},
                                                                       {"device_id", "linux-test01"}});
  ASSERT_TRUE(changed["ok"].get<bool>()) << changed.dump();
  const auto fresh = changed["data"]["access_token"].get<std::string>();
  EXPECT_NE(fresh, token);
  // The old token now gets the invalid-token message, which differs from the expired-token message
  // seen later.
  EXPECT_EQ(heartbeat(token)["message"], "access_token 无效，请重新登录");
  EXPECT_TRUE(heartbeat(fresh)["ok"].get<bool>());
  server->login(name, "another1");
}

TEST_F(AccountTest, AdminSwitchesShowInHeartbeat) {
  const auto name = makeUser("switched", 2);
  const auto token = server->login(name, "secret123");

  // Forcing the device limit is switched back off right away, so the later steps are not flagged
  // over the limit.
  server->admin("/admin/users/force-device-limit", {{"username", name}});
  auto hb = heartbeat(token);
  EXPECT_EQ(hb["data"]["device_limit_exceeded"], true);
  EXPECT_TRUE(hb["data"]["messages"].contains("ru"));
  server->admin("/admin/users/force-device-limit", {{"username", name}, {"enabled", false}});

  server->admin("/admin/users/expire-membership", {{"username", name}});
  hb = heartbeat(token);
  EXPECT_EQ(hb["data"]["user"]["status"], "expired");

  server->admin("/admin/users/ban", {{"username", name}});
  EXPECT_EQ(heartbeat(token)["data"]["user"]["status"], "banned");

  // The removed device id is the one the two-argument login registered.
  server->admin("/admin/users/remove-device", {{"username", name}, {"device_id", "linux-test01"}});
  EXPECT_EQ(heartbeat(token)["data"]["device_removed"], true);

  // Only the expired token makes the heartbeat itself fail. The earlier switches still answer ok,
  // with changed data.
  server->admin("/admin/users/expire-token", {{"username", name}});
  hb = heartbeat(token);
  EXPECT_EQ(hb["ok"], false);
  EXPECT_EQ(hb["message"], "access_token 已过期，请重新登录");
}

TEST_F(AccountTest, TokensExpireWithTheServerClock) {
  const auto token = server->login(makeUser("ageing"), "secret123");
  constexpr std::int64_t kEightDays = 8 * 86400;  // tokens live seven
  // Eight days is past the seven-day token life. The same offset is passed as the call's third
  // argument.
  server->admin("/admin/clock", {{"offset_seconds", kEightDays}});
  const auto hb = server->call("/api/user/heartbeat",
                               {{"access_token", token}, {"device_id", "linux-test01"}}, kEightDays);
  // The clock is reset before the checks, so a failing expectation cannot leave the shared server
  // shifted.
  server->admin("/admin/clock", {{"offset_seconds", 0}});
  EXPECT_EQ(hb["ok"], false);
  EXPECT_EQ(hb["message"], "access_token 已过期，请重新登录");
  // At real time the same token works again, so expiry follows the server clock and nothing is
  // stored.
  EXPECT_TRUE(heartbeat(token)["ok"].get<bool>());
}

TEST_F(AccountTest, HeartbeatCarriesConfiguredAddressLists) {
  const auto token = server->login(makeUser("lists"), "secret123");
  // The address lists appear only once an admin has configured them.
  EXPECT_FALSE(heartbeat(token)["data"].contains("base_urls"));
  server->admin("/admin/failover-lists", {{"base_urls", {"http://127.0.0.1:1"}},
                                          {"ip_list", {"http://127.0.0.1:2"}},
                                          {"invite_base_urls", {"http://127.0.0.1:3/invite/"}},
                                          {"official_website_urls", {"http://127.0.0.1:4"}}});
  const auto data = heartbeat(token)["data"];
  EXPECT_EQ(data["base_urls"][0], "http://127.0.0.1:1");
  EXPECT_EQ(data["ip_list"][0], "http://127.0.0.1:2");
  EXPECT_EQ(data["invite_base_urls"][0], "http://127.0.0.1:3/invite/");
  EXPECT_EQ(data["official_website_urls"][0], "http://127.0.0.1:4");
  // An empty object clears the lists again for the other tests on the shared server.
  server->admin("/admin/failover-lists", Json::object());
}

TEST_F(AccountTest, AdminApiNeedsItsToken) {
  auto client = server->client();
  auto res = client->Post("/admin/users/ban", R"({"username":"demo"})", "application/json");
  ASSERT_TRUE(res);
  // A request with no admin token and one with a wrong token both get 401.
  EXPECT_EQ(res->status, 401);
  res = client->Post("/admin/users/ban", {{"X-Admin-Token", "wrong-token-value-000000000000000"}},
                     R"({"username":"demo"})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
  // Demo can still sign in afterwards, which shows the refused ban did not take effect.
  EXPECT_EQ(server->call("/api/user/auth/login", devicePayload("demo", "demo12345", "linux-demo01"))["ok"],
            true);
}

}  // namespace
}  // namespace miraxo::devserver::test
