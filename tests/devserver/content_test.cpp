// Regions and connect, news, support chat, lucky draw, upload and the plain files.
#include <gtest/gtest.h>

#include <set>

#include "devserver_process.h"

namespace miraxo::devserver::test {
namespace {

// One demo-seeded devserver is shared by every test in this suite, so users, chat history,
// lucky-draw settings and uploads persist from test to test; each test therefore makes its own
// user under a name no other test uses.
class ContentTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new DevServerProcess(freshDir("content"), {"--seed", "demo"}); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  // Creates the user through the admin endpoint with the given member level and days of validity,
  // then signs it in on the default device "linux-test01"; the connect and chat calls below send
  // that same device id.
  static std::string freshToken(const std::string& name, int level = 1, int validDays = 30) {
    server->admin(
        "/admin/users",
        {{"username", name}, {"password", "secret123"}, {"member_level", level}, {"valid_days", validDays}});
    return server->login(name, "secret123");
  }
  static DevServerProcess* server;
};
DevServerProcess* ContentTest::server = nullptr;

// The eight-byte PNG signature followed by 64 filler bytes, 72 bytes in all, which the upload test
// shows the server accepts as a PNG image.
const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(64, '\x01');

TEST_F(ContentTest, RegionsAreGroupedByContinentInFourLanguages) {
  const auto answer = server->call("/api/user/regions", Json::object());
  ASSERT_TRUE(answer["ok"].get<bool>());
  const auto& continents = answer["data"]["continents"];
  // The demo seed gives three continents holding six regions; the set comparison at the end checks
  // the codes regardless of order or grouping.
  ASSERT_EQ(continents.size(), 3u);
  std::set<std::string> codes;
  for (const auto& c : continents) {
    EXPECT_FALSE(c["continent_name"].get<std::string>().empty());
    EXPECT_FALSE(c["continent_name_en"].get<std::string>().empty());
    for (const auto& r : c["regions"]) {
      codes.insert(r["region_code"].get<std::string>());
      // Each region repeats its parent continent's name, and the two must match exactly.
      EXPECT_EQ(r["continent_name"], c["continent_name"]);
      for (const char* key : {"region_name", "region_name_en", "region_name_zh_tw", "region_name_ru"}) {
        EXPECT_FALSE(r[key].get<std::string>().empty()) << key;
      }
    }
  }
  EXPECT_EQ(codes, (std::set<std::string>{"HK", "JP", "SG", "US", "DE", "GB"}));
}

TEST_F(ContentTest, ConnectReturnsNodesAndRealityParameters) {
  const auto token = freshToken("connector");
  // The region code is sent padded and in lower case; the "JP" in the answer shows the server
  // trims and upper-cases it before the lookup.
  const auto answer = server->call(
      "/api/user/connect", {{"access_token", token}, {"device_id", "linux-test01"}, {"region_code", " jp "}});
  ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
  const auto& data = answer["data"];
  EXPECT_GT(data["session_id"].get<int>(), 0);
  EXPECT_EQ(data["device_id"], "linux-test01");
  EXPECT_EQ(data["region"]["region_code"], "JP");
  EXPECT_EQ(data["node"]["connection"]["protocol"], "hysteria2");
  EXPECT_EQ(data["node"]["connection"]["host"], "127.0.0.1");
  // The seeded data yields two nodes for Japan, and every VLESS Reality field must be non-empty.
  EXPECT_EQ(data["nodes"].size(), 2u);
  for (const char* key : {"uuid", "public_key", "short_id", "server_name", "client_fingerprint", "flow"}) {
    EXPECT_FALSE(data["vless_reality"][key].get<std::string>().empty()) << key;
  }

  // "ALL" lets the server pick a region, so only a non-empty code is checked; leaving region_code
  // out entirely is also accepted.
  const auto any = server->call(
      "/api/user/connect", {{"access_token", token}, {"device_id", "linux-test01"}, {"region_code", "ALL"}});
  ASSERT_TRUE(any["ok"].get<bool>());
  EXPECT_FALSE(any["data"]["region"]["region_code"].get<std::string>().empty());
  const auto none =
      server->call("/api/user/connect", {{"access_token", token}, {"device_id", "linux-test01"}});
  EXPECT_TRUE(none["ok"].get<bool>());
}

TEST_F(ContentTest, ConnectRefusals) {
  const auto token = freshToken("refused");
  // An unknown code, a device the token was not issued for, and the seeded expired member are each
  // refused with an exact message, so any change to the server's wording breaks these checks.
  EXPECT_EQ(server->call(
                "/api/user/connect",
                {{"access_token", token}, {"device_id", "linux-test01"}, {"region_code", "XX"}})["message"],
            "地区不存在");
  EXPECT_EQ(
      server->call("/api/user/connect", {{"access_token", token}, {"device_id", "other-device"}})["message"],
      "当前设备已被移除，请重新登录");
  const auto expired = server->login("expired", "expired12345");
  EXPECT_EQ(server->call("/api/user/connect",
                         {{"access_token", expired}, {"device_id", "linux-test01"}})["message"],
            "会员已过期，请续费后再连接");
}

TEST_F(ContentTest, BlogsCarryLanguageVariants) {
  const auto answer = server->call("/api/blogs", Json::object());
  ASSERT_TRUE(answer["ok"].get<bool>());
  const auto& blogs = answer["data"]["blogs"];
  // Only the first of the three seeded posts is checked; is_string also passes empty text, so a
  // blank translation would not fail here.
  ASSERT_EQ(blogs.size(), 3u);
  for (const char* key :
       {"title", "title_en", "title_zh_tw", "title_ru", "content", "content_en", "published_at"}) {
    EXPECT_TRUE(blogs[0][key].is_string()) << key;
  }
}

TEST_F(ContentTest, SupportChatPagesOlderAndNewerMessages) {
  const auto token = freshToken("chatter");
  // A first load greets the user.
  auto first = server->call("/api/user/support/messages", {{"access_token", token}});
  // A user with no history gets one greeting with sender_type 2, while the user's own messages
  // carry 1.
  ASSERT_EQ(first["data"]["messages"].size(), 1u);
  EXPECT_EQ(first["data"]["messages"][0]["sender_type"], 2);
  EXPECT_EQ(first["data"]["has_more"], false);

  // Each send draws an automatic agent reply, so twelve sends add 24 messages.
  for (int i = 0; i < 12; ++i) {
    const auto sent =
        server->call("/api/user/support/send",
                     {{"access_token", token}, {"content", "hello " + std::to_string(i)}, {"msg_type", 1}});
    ASSERT_TRUE(sent["ok"].get<bool>());
    EXPECT_EQ(sent["data"]["message"]["sender_type"], 1);
    EXPECT_EQ(sent["data"]["message"]["content"], "hello " + std::to_string(i));
  }
  // 1 greeting + 12 messages + 12 agent replies = 25
  const auto latest = server->call("/api/user/support/messages", {{"access_token", token}});
  const auto& page = latest["data"]["messages"];
  // With 25 messages the first page holds the newest 20 in ascending id order, and has_more
  // reports the five older ones.
  ASSERT_EQ(page.size(), 20u);
  EXPECT_EQ(latest["data"]["has_more"], true);
  EXPECT_LT(page[0]["id"].get<int>(), page[19]["id"].get<int>());

  // Paging back from the oldest shown id returns exactly the remaining five, with has_more false
  // because nothing is older.
  const auto older =
      server->call("/api/user/support/messages", {{"access_token", token}, {"before_id", page[0]["id"]}});
  EXPECT_EQ(older["data"]["messages"].size(), 5u);
  EXPECT_EQ(older["data"]["has_more"], false);

  // after_id is exclusive: starting after page[17] yields only page[18] and page[19], hence two.
  const auto newer =
      server->call("/api/user/support/messages", {{"access_token", token}, {"after_id", page[17]["id"]}});
  EXPECT_EQ(newer["data"]["messages"].size(), 2u);

  // msg_type 2 is refused when the content is no URL, and content of spaces alone, sent without
  // msg_type, is refused too.
  const auto image = server->call("/api/user/support/send",
                                  {{"access_token", token}, {"content", "not a url"}, {"msg_type", 2}});
  EXPECT_EQ(image["ok"], false);
  const auto blank = server->call("/api/user/support/send", {{"access_token", token}, {"content", "   "}});
  EXPECT_EQ(blank["ok"], false);
}

TEST_F(ContentTest, LuckyDrawOncePerDayWithStatistics) {
  const auto token = freshToken("lucky");
  // Forces the next draw to win six hours; the mode is set back to random afterwards so later
  // tests on the shared server do not inherit it.
  server->admin("/admin/lucky-draw", {{"mode", "win"}, {"hours", 6}});
  const auto draw = server->call("/api/user/lucky-draw", {{"access_token", token}});
  ASSERT_TRUE(draw["ok"].get<bool>()) << draw.dump();
  EXPECT_EQ(draw["data"]["won"], true);
  EXPECT_EQ(draw["data"]["awarded_hours"], 6);
  EXPECT_EQ(server->call("/api/user/lucky-draw", {{"access_token", token}})["message"],
            "今天已经抽过奖了，请明天再来");
  server->admin("/admin/lucky-draw", {{"mode", "random"}});

  // Stats need no token; the bounds use >= because other draws on the shared server add to the
  // totals, and without a token the invite count is 0.
  const auto anonymous = server->call("/api/user/lucky-draw/stats", Json::object());
  ASSERT_TRUE(anonymous["ok"].get<bool>());
  EXPECT_GE(anonymous["data"]["claim_user_count"].get<int>(), 1);
  EXPECT_GE(anonymous["data"]["awarded_hours_total"].get<int>(), 6);
  EXPECT_EQ(anonymous["data"]["invite_success_count"], 0);

  // The seeded demo account has at least two successful invites; masked names keep the first
  // character and star the second, and the first listed invite rewards 24 hours.
  const auto demo = server->call("/api/user/lucky-draw/stats",
                                 {{"access_token", server->login("demo", "demo12345", "linux-demo02")}});
  EXPECT_GE(demo["data"]["invite_success_count"].get<int>(), 2);
  const auto& users = demo["data"]["invite_success_users"];
  ASSERT_GE(users.size(), 2u);
  EXPECT_EQ(users[users.size() - 1]["masked_username"].get<std::string>().find('*'), 1u);
  EXPECT_EQ(users[0]["reward_hours"], 24);
}

// Builds a two-part multipart/form-data body, an access_token field and a file part with the given
// name, type and raw bytes; the boundary must match the one in the Content-Type header the upload
// test sends.
std::string multipart(const std::string& token, const std::string& filename, const std::string& type,
                      const std::string& bytes) {
  const std::string b = "UploadBoundary1700000000000";
  return "--" + b + "\r\nContent-Disposition: form-data; name=\"access_token\"\r\n\r\n" + token + "\r\n--" +
         b + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + filename +
         "\"\r\nContent-Type: " + type + "\r\n\r\n" + bytes + "\r\n--" + b + "--\r\n";
}

TEST_F(ContentTest, ImageUploadIsCheckedStoredAndServed) {
  const auto token = freshToken("uploader");
  const auto type = "multipart/form-data; boundary=UploadBoundary1700000000000";
  // A percent-encoded name with an upper-case extension is still accepted, and the stored file is
  // later fetched back byte for byte as image/png.
  const auto answer =
      server->postRaw("/api/user/upload-image", multipart(token, "shot%20one.PNG", "image/png", kPng), type);
  ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
  const auto url = answer["data"]["url"].get<std::string>();
  // rfind at position 0 is a prefix test: the URL must start with the server's base URL plus
  // "/uploads/"; the client is already bound to that base, so only the path is requested.
  ASSERT_EQ(url.rfind(server->url() + "/uploads/", 0), 0u) << url;
  auto res = server->client()->Get(url.substr(server->url().size()).c_str());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, kPng);
  EXPECT_EQ(res->get_header_value("Content-Type"), "image/png");

  // Each body fails for one reason: bytes of no known image format, PNG bytes under a JPEG type,
  // 72 bytes plus 5 MiB of padding which passes the 5 MB limit, and an unknown token.
  struct Case {
    std::string body;
    const char* message;
  } cases[] = {
      {multipart(token, "a.png", "image/png", "plain text, not an image"),
       "不支持的图片格式：仅支持 JPG、PNG、GIF、WEBP"},
      {multipart(token, "a.jpg", "image/jpeg", kPng), "图片类型与内容不符"},
      {multipart(token, "a.png", "image/png", kPng + std::string(5 * 1024 * 1024, 'x')),
       "图片过大：不能超过 5 MB"},
      {multipart("bogus", "a.png", "image/png", kPng), "access_token 无效，请重新登录"},
  };
  for (const auto& c : cases) {
    const auto refused = server->postRaw("/api/user/upload-image", c.body, type);
    EXPECT_EQ(refused["ok"], false);
    EXPECT_EQ(refused["message"], c.message);
  }
  // Unknown extensions are sent as octet-stream; the bytes decide.
  EXPECT_TRUE(server
                  ->postRaw("/api/user/upload-image",
                            multipart(token, "shot", "application/octet-stream", kPng), type)["ok"]
                  .get<bool>());
}

TEST_F(ContentTest, PlainEndpoints) {
  auto client = server->client();
  // The app-version endpoint takes plain JSON, not a sealed envelope, so the raw client is used.
  auto version = client->Post("/api/app-version", R"({"platform":"windows"})", "application/json");
  ASSERT_TRUE(version);
  const auto info = Json::parse(version->body);
  ASSERT_TRUE(info["ok"].get<bool>());
  for (const char* key : {"version", "min_version", "update_title", "update_title_en", "update_title_zh_tw",
                          "update_title_ru", "update_content_ru", "download_url_windows"}) {
    EXPECT_TRUE(info["data"][key].is_string()) << key;
  }
  EXPECT_EQ(info["data"]["force_update"], false);

  // Uploads a 12-byte body starting with the zip local-file signature under the admin token; the
  // name in the query becomes the download file name.
  auto archive = client->Post("/admin/update-archive?name=miraxovpn-1.2.0.zip",
                              {{"X-Admin-Token", server->adminToken()}},
                              std::string("PK\x03\x04zipbytes", 12), "application/zip");
  ASSERT_TRUE(archive);
  server->admin("/admin/app-version", {{"version", "1.2.0"}, {"force_update", true}});
  // An empty body is accepted; after the admin change the answer points at the uploaded archive,
  // with a 64-character SHA-256 and a signature that is also served as a .sig file ending in a
  // newline.
  const auto updated = Json::parse(client->Post("/api/app-version", "", "application/json")->body)["data"];
  EXPECT_EQ(updated["version"], "1.2.0");
  EXPECT_EQ(updated["force_update"], true);
  EXPECT_EQ(updated["download_url"], server->url() + "/updates/miraxovpn-1.2.0.zip");
  EXPECT_EQ(updated["download_sha256"].get<std::string>().size(), 64u);
  EXPECT_FALSE(updated["download_signature"].get<std::string>().empty());
  auto download = client->Get("/updates/miraxovpn-1.2.0.zip");
  ASSERT_TRUE(download);
  EXPECT_EQ(download->body.size(), 12u);
  auto signature = client->Get("/updates/miraxovpn-1.2.0.zip.sig");
  ASSERT_TRUE(signature);
  EXPECT_EQ(signature->body, updated["download_signature"].get<std::string>() + "\n");

  auto ip = client->Get("/ip");
  ASSERT_TRUE(ip);
  EXPECT_EQ(ip->body, "127.0.0.1\n");

  // Rescue list 1 is 404 until the admin stores it and is then served verbatim, while list 2 stays
  // 404, so each index is stored on its own.
  EXPECT_EQ(client->Get("/rescue/1.txt")->status, 404);
  server->admin("/admin/rescue", {{"index", 1}, {"content", "# list\nhttps://127.0.0.1:1\n"}});
  auto rescue = client->Get("/rescue/1.txt");
  EXPECT_EQ(rescue->status, 200);
  EXPECT_EQ(rescue->body, "# list\nhttps://127.0.0.1:1\n");
  EXPECT_EQ(client->Get("/rescue/2.txt")->status, 404);
}

}  // namespace
}  // namespace miraxo::devserver::test
