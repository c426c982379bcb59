// Readers of backend records: the lenient rules that decide which value wins
// and the few places where a wrong type must make the answer unreadable.
#include <gtest/gtest.h>

#include "../../common/time_zone.h"
#include "app/api/auth_records.h"
#include "app/api/content_records.h"
#include "app/api/region_records.h"
#include "common/iso_time.h"

using namespace miraxo;
using namespace miraxo::api;

namespace {
Json J(const char* text) {
  return Json::parse(text);
}
}  // namespace

// Each case pairs a raw profile with the expected username, uid, status, member level and device
// count, and the loop checks all five.
TEST(UserProfileReader, AliasesStatusAndDevices) {
  struct Case {
    const char* json;
    std::string username, uid, status;
    std::int64_t level;
    std::size_t devices;
  };
  // Cases in order: an empty object gets status "1"; the aliases name, user_id and vip_level fill
  // username, uid and level, with "Expired" lowered; an empty username still wins over name, while
  // a null uid falls through to id; numeric state 2 reads as "expired"; "banned " keeps its
  // trailing space; " ACTIVE " reads as "1"; level 2.9 becomes 2; the non-object 5 is skipped from
  // devices; device_profiles_json text is parsed as a list, and broken text gives none.
  const Case cases[] = {
      {R"({})", "", "", "1", 0, 0},
      {R"({"name":"n","nickname":"k","user_id":7,"vip_level":"3","status":"Expired"})", "n", "7", "expired",
       3, 0},
      // first present wins even when empty; null does not count as present
      {R"({"username":"","name":"n","uid":null,"id":"x","state":2})", "", "x", "expired", 0, 0},
      {R"({"status":"banned ","level":2.9})", "", "", "banned ", 2, 0},
      {R"({"status":" ACTIVE ","devices":[{"device_id":"a"},5,{"id":"b"}]})", "", "", "1", 0, 2},
      {R"({"device_profiles_json":"[{\"device_id\":\"a\"}]"})", "", "", "1", 0, 1},
      {R"({"device_profiles_json":"[{broken"})", "", "", "1", 0, 0},
      {R"({"devices":null,"device_profiles":{"not":"a list"}})", "", "", "1", 0, 0},
  };
  // Every expectation streams the case's JSON, so a failure names the payload that produced it.
  for (const auto& c : cases) {
    const auto p = ApiUserProfile::fromJson(J(c.json));
    EXPECT_EQ(p.username, c.username) << c.json;
    EXPECT_EQ(p.uid, c.uid) << c.json;
    EXPECT_EQ(p.status, c.status) << c.json;
    EXPECT_EQ(p.memberLevel, c.level) << c.json;
    EXPECT_EQ(p.deviceProfiles.size(), c.devices) << c.json;
  }
}

// Exercises the alias keys start_at and member_expired_at for the validity window, and device
// records that are either sparse or empty.
TEST(UserProfileReader, ValidityAliasesAndDeviceDefaults) {
  const auto p = ApiUserProfile::fromJson(J(R"({
        "start_at": 1700000000, "member_expired_at": "2030-01-02 03:04:05",
        "devices": [{"machine_name":"pc","last_login_at":1700000000000,"hardware_unique_id":"hw"},{}]})"));
  // ASSERT rather than EXPECT, so the dereferences below never run on an empty optional.
  ASSERT_TRUE(p.validFromAt && p.validUntilAt);
  EXPECT_EQ(*p.validFromAt, *fromEpochNumber(1700000000));
  // The space-separated date reads the same as its "T" form, parsed as local time.
  EXPECT_EQ(*p.validUntilAt, *parseIsoLocal("2030-01-02T03:04:05"));
  ASSERT_EQ(p.deviceProfiles.size(), 2u);
  const auto& d = p.deviceProfiles[0];
  EXPECT_EQ(d.name, "pc");
  EXPECT_EQ(d.lastSeenAt, d.lastLoginAt) << "last seen falls back to the last login";
  EXPECT_EQ(d.hardwareUniqueId, "hw");
  // An empty device object is still kept and gets placeholder texts for name and system and "-"
  // for id.
  const auto& empty = p.deviceProfiles[1];
  EXPECT_EQ(empty.name, "未知设备");
  EXPECT_EQ(empty.id, "-");
  EXPECT_EQ(empty.system, "未知系统");
  // Serialising the empty device yields exactly these three keys, so unset device fields are left
  // out rather than written as null.
  EXPECT_EQ(empty.toJson(), J(R"({"name":"未知设备","id":"-","system":"未知系统"})"));

  // hardware_unique_id must be text. A number or boolean throws ApiError, and nested inside a
  // profile's device list it makes the whole profile unreadable.
  EXPECT_THROW(DeviceProfile::fromJson(J(R"({"hardware_unique_id":12})")), ApiError);
  EXPECT_THROW(ApiUserProfile::fromJson(J(R"({"devices":[{"hardware_unique_id":true}]})")), ApiError);
}

// Builds a fully populated session, then checks stored key order, a lossless round trip, partial
// copies and reading a record that lacks a user object.
TEST(AuthSessionRecord, RoundTripsAndCopies) {
  AuthSession s;
  s.username = "alice";
  s.password = "secret";
  s.accessToken = "tok";
  s.deviceId = "windows-0123456789ab";
  s.expiresAt = *fromEpochNumber(1800000000);
  s.user = ApiUserProfile::fromJson(J(R"({"username":"alice","uid":"9","status":"0","member_level":2,
        "valid_until_at":"2031-05-06T07:08:09","devices":[{"device_id":"d1","hardware_unique_id":"h"}]})"));
  s.deviceLimitExceeded = true;
  s.deviceLimitMessages = J(R"({"zh-CN":"太多","en":"too many"})");

  const Json json = s.toJson();
  // Collects keys in the order items() yields them, so the vector comparison pins down both the
  // set and the order of stored keys.
  std::vector<std::string> keys;
  for (const auto& [k, _] : json.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"username", "password", "access_token", "device_id", "expires_at",
                                            "last_heartbeat_at", "server_time", "user",
                                            "device_limit_exceeded", "device_limit_messages"}));
  // An unset heartbeat is written as an explicit null, unlike unset device fields, which are
  // omitted.
  EXPECT_TRUE(json["last_heartbeat_at"].is_null());
  EXPECT_EQ(AuthSession::fromJson(json), s);

  // Only deviceId and lastHeartbeatAt are set in the changes. The checks below show that every
  // other field, including password and the nested user, carries over unchanged.
  AuthSession::Changes changes;
  changes.deviceId = "windows-ffffffffffff";
  changes.lastHeartbeatAt = std::optional<TimePoint>{};
  const auto copy = s.copyWith(changes);
  EXPECT_EQ(copy.deviceId, "windows-ffffffffffff");
  EXPECT_EQ(copy.accessToken, "tok");
  EXPECT_EQ(copy.password, "secret");
  EXPECT_EQ(copy.user, s.user);

  // A stored session from an older build without a user object.
  const auto old = AuthSession::fromJson(J(R"({"username":"bob","device_limit_exceeded":"yes"})"));
  // A missing user yields the default profile, whose status is "1", and the text "yes" reads as a
  // true limit flag.
  EXPECT_EQ(old.user.status, "1");
  EXPECT_TRUE(old.deviceLimitExceeded);
}

// Both instants of the hour that repeats when the clocks go back read back
// as themselves: dates are stored in UTC with "Z". Older local forms still read.
TEST(AuthSessionRecord, DatesAreStoredInUtc) {
  // Pins the process zone to US Eastern for this scope, so local-time parsing hits the November
  // daylight-saving fold.
  const test::ScopedTimeZone zone(test::kUsEastern);
  // The two UTC instants an hour apart both show 01:30 on local clocks. Storing local time would
  // merge them.
  const TimePoint firstPass = *parseIsoLocal("2025-11-02T05:30:00Z");   // 01:30 EDT
  const TimePoint secondPass = *parseIsoLocal("2025-11-02T06:30:00Z");  // 01:30 EST
  AuthSession s;
  s.expiresAt = firstPass;
  s.lastHeartbeatAt = secondPass;
  s.user.validUntilAt = secondPass;
  s.user.deviceProfiles.push_back(DeviceProfile::fromJson(J(R"({"last_login_at":"2025-11-02T05:30:00Z"})")));
  const Json json = s.toJson();
  // Output is UTC with milliseconds and "Z", which keeps the two instants distinct after writing.
  EXPECT_EQ(json["expires_at"], "2025-11-02T05:30:00.000Z");
  EXPECT_EQ(json["user"]["valid_until_at"], "2025-11-02T06:30:00.000Z");
  EXPECT_EQ(json["user"]["device_profiles"][0]["last_login_at"], "2025-11-02T05:30:00.000Z");
  const AuthSession back = AuthSession::fromJson(json);
  EXPECT_EQ(back.expiresAt, firstPass);
  EXPECT_EQ(back.lastHeartbeatAt, secondPass);
  EXPECT_EQ(back, s);

  // A stored form without "Z" is read as local time. 08:00 in July Eastern, at UTC−4, is 12:00
  // UTC.
  const auto old = AuthSession::fromJson(J(R"({"expires_at":"2025-07-01T08:00:00.000"})"));
  EXPECT_EQ(old.expiresAt, parseIsoLocal("2025-07-01T12:00:00Z"));
}

TEST(DeviceLimit, MessageForFallsBackInOrder) {
  const Json raw = J(R"({"zh_CN":"中文","EN-us":"english","ja":"日本語"})");
  // collectMessages normalises locale keys: zh_CN becomes zh-CN, EN-us becomes en, and ja is
  // dropped.
  const Json collected = collectMessages({&raw});
  EXPECT_EQ(collected, J(R"({"zh-CN":"中文","en":"english"})"));

  struct Case {
    const char* messages;
    const char* tag;
    std::string expected;
  };
  // Fallbacks in order: zh-Hant with only en gives english; no messages gives the built-in default
  // text; EN_gb matches en; a blank en is skipped in favour of zh-CN; fr, with neither en nor
  // zh-CN present, falls to another available message, here the ru one.
  const Case cases[] = {
      {R"({"en":"english"})", "zh-Hant", "english"},
      {R"({})", "en", "超出设备数量限制"},
      {R"({"zh-CN":"中文","en":"english"})", "EN_gb", "english"},
      {R"({"zh-CN":"中文","en":"  "})", "en", "中文"},
      {R"({"ru":"русский","zh-TW":"繁體"})", "fr", "русский"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DeviceLimitExceededException(3, J(c.messages)).messageFor(c.tag), c.expected) << c.messages;
}

// code falls back to region_name when absent. localizedName uses name_en for en; ru and
// followSystem have no field of their own and return name.
TEST(RegionReader, FieldsDefaultsAndLocalizedNames) {
  const auto r =
      ApiRegion::fromJson(J(R"({"id":4,"region_name":"日本","continent":"亚洲","name_en":"Japan"})"));
  EXPECT_EQ(r.code, "日本") << "a region without a code uses its name";
  EXPECT_EQ(r.localizedName(AppLanguage::en), "Japan");
  EXPECT_EQ(r.localizedName(AppLanguage::ru), "日本");
  EXPECT_EQ(r.localizedName(AppLanguage::followSystem), "日本");
  EXPECT_EQ(ApiRegion::fromJson(r.toJson()), r);

  // A present empty code is kept, the text "12" reads as id 12, and missing name and continent get
  // placeholders.
  const auto empty = ApiRegion::fromJson(J(R"({"code":"","region_id":"12"})"));
  EXPECT_EQ(empty.code, "") << "a present empty text does not fall back";
  EXPECT_EQ(empty.name, "未命名地区");
  EXPECT_EQ(empty.continent, "其他");
  EXPECT_EQ(empty.id, 12);
}

TEST(RegionReader, ExtractsFromEveryShape) {
  struct Case {
    const char* data;
    std::vector<std::string> codes;
    std::vector<std::string> continents;
  };
  // Shapes: in a continent list, the group name (continent_name or name) overrides the region's
  // own continent, the non-object 7 is skipped, and a nameless group gets the placeholder; list
  // and page.rows are read; an empty continents list falls through to regions; an entry with only
  // code yields no region, while one with only region_code does; a top-level array uses its first
  // non-empty list, so b is ignored; plain text yields nothing.
  const Case cases[] = {
      {R"({"continents":[{"continent_name":"亚洲","regions":[{"code":"jp","name":"日本","continent":"x"}]},
                           {"name":"欧洲","regions":[{"region_code":"de"},7]},
                           {"regions":[{"region_code":"br"}]}]})",
       {"jp", "de", "br"},
       {"亚洲", "欧洲", "其他"}},
      {R"({"list":[{"code":"us","title":"美国"}]})", {"us"}, {"其他"}},
      {R"({"page":{"rows":[{"region_name":"韩国","region_code":"kr"}]}})", {"kr"}, {"其他"}},
      {R"({"continents":[],"regions":[{"region_code":"sg"}]})", {"sg"}, {"其他"}},
      {R"({"list":[{"code":"only-code"}]})", {}, {}},
      {R"([[],[{"region_code":"a"}],[{"region_code":"b"}]])", {"a"}, {"其他"}},
      {R"("nothing")", {}, {}},
  };
  for (const auto& c : cases) {
    const auto regions = extractRegions(J(c.data));
    std::vector<std::string> codes, continents;
    for (const auto& r : regions) {
      codes.push_back(r.code);
      continents.push_back(r.continent);
    }
    EXPECT_EQ(codes, c.codes) << c.data;
    EXPECT_EQ(continents, c.continents) << c.data;
  }
}

// session_id text "42" reads as 42. The string "true" leaves insecure false, a nameless node gets
// a placeholder, and the fingerprint comes from the URI's fp parameter.
TEST(ConnectReader, ReadsNodesAndVlessParameters) {
  const auto r = ConnectResponse::fromAnswer(J(R"({"ok":true,"data":{
        "session_id":"42","device_id":"dev",
        "region":{"region_code":"jp"},
        "node":{"node_name":"Tokyo 1","connection":{"host":"","port":0,"protocol":"hysteria2","insecure":"true"},
                "vless_reality":{"uuid":"u","public_key":"pk","short_id":"s","server_name":"sn",
                                  "uri":"vless://u@h:443?security=reality&fp=chrome#x","host":"10.0.0.1","port":8443,"flow":"f"}},
        "nodes":[{"name":"a"},{}]}})"));
  EXPECT_EQ(r.sessionId, 42);
  EXPECT_EQ(r.deviceId, "dev");
  EXPECT_EQ(r.region.code, "jp");
  EXPECT_EQ(r.node.name, "Tokyo 1");
  EXPECT_FALSE(r.node.connection.insecure) << "only the JSON boolean true counts";
  ASSERT_EQ(r.nodes.size(), 2u);
  EXPECT_EQ(r.nodes[1].name, "未命名节点");
  ASSERT_TRUE(r.vlessReality);
  EXPECT_EQ(r.vlessReality->clientFingerprint, "chrome");

  const Json profile = r.node.toRuntimeProfile("smart", true, r.vlessReality);
  EXPECT_EQ(profile.dump(),
            J(R"({"name":"Tokyo 1","node":{"name":"Tokyo 1","protocol":"vless","server":"10.0.0.1",
        "port":8443,"vless_reality":{"uuid":"u","public_key":"pk","short_id":"s","server_name":"sn",
        "client_fingerprint":"chrome","flow":"f"}},"network_mode":"smart","tun_mode":true})")
                .dump());

  // Certificate checks stay on unless the backend says true.
  for (const char* insecure : {R"()", R"(,"insecure":null)", R"(,"insecure":false)", R"(,"insecure":1)"}) {
    // Absence, null, false and the integer 1 all leave insecure false, and the runtime profile
    // still writes insecure explicitly.
    const ApiNode node = ApiNode::fromJson(
        Json::parse(std::string(R"({"connection":{"host":"h","port":1)") + insecure + "}}"));
    EXPECT_FALSE(node.connection.insecure) << insecure;
    EXPECT_EQ(node.toRuntimeProfile("smart", false, std::nullopt)["node"]["insecure"], false) << insecure;
  }

  // Without reality parameters, the port text "443" becomes 443, and password, sni and insecure
  // pass into the profile.
  ApiNode plain =
      ApiNode::fromJson(J(R"({"name":"n","connection":{"host":"h","port":"443","protocol":"hysteria2",
        "sni":"s","insecure":true,"password":"p"}})"));
  EXPECT_EQ(plain.toRuntimeProfile("global", false, std::nullopt).dump(),
            J(R"({"name":"n","node":{"name":"n","protocol":"hysteria2","server":"h","port":443,"password":"p",
                   "sni":"s","insecure":true},"network_mode":"global","tun_mode":false})")
                .dump());

  // Parameters outside the node, fingerprint given explicitly (even empty) beats the URI.
  const auto outer = ConnectResponse::fromAnswer(J(R"({"data":{"node":{"connection":{"host":" h ","port":1}},
        "vless_reality":{"fingerprint":"","uri":"x://h?fp=safari","host":"other","port":9}}})"));
  // Reality parameters beside the node are used, and an explicit empty fingerprint beats fp=safari
  // in the URI.
  ASSERT_TRUE(outer.vlessReality);
  EXPECT_EQ(outer.vlessReality->clientFingerprint, "");
  // Here server and port stay the connection's own " h " and 1, untrimmed, rather than the
  // parameters' other host and port 9.
  const Json node = outer.node.toRuntimeProfile("smart", false, outer.vlessReality)["node"];
  EXPECT_EQ(node["server"], " h ");
  EXPECT_EQ(node["port"], 1);
  // With no reality parameters anywhere, vlessReality is empty, and an answer without data still
  // reads.
  EXPECT_FALSE(ConnectResponse::fromAnswer(J(R"({"ok":true})")).vlessReality);
}

TEST(ConnectReader, WrongShapesAreUnreadable) {
  // Each payload has a wrong type: a non-object data, text region, numeric node, text connection,
  // object nodes, a non-object inside nodes (unlike devices and regions, where such items are
  // skipped), or a list or text for vless_reality.
  for (const char* bad : {R"({"data":[]})", R"({"data":{"region":"jp"}})", R"({"data":{"node":1}})",
                          R"({"data":{"node":{"connection":"x"}}})", R"({"data":{"nodes":{}}})",
                          R"({"data":{"nodes":[{},"x"]}})", R"({"data":{"vless_reality":[]}})",
                          R"({"data":{"node":{"vless_reality":"x"}}})"})
    EXPECT_THROW(ConnectResponse::fromAnswer(J(bad)), ApiError) << bad;
  // Blank text or a URI without fp gives an empty fingerprint.
  EXPECT_EQ(extractVlessFingerprintFromUri("  "), "");
  EXPECT_EQ(extractVlessFingerprintFromUri("vless://a@b:1?type=tcp"), "");
}

TEST(ContentReaders, BlogsSearchAndDefaults) {
  struct Case {
    const char* payload;
    std::vector<std::int64_t> ids;
  };
  // Shapes: list; blogs with text blog_id "3"; a top-level array whose nested items yield post 4
  // while {"x":1} yields none; a single object read as one post; an empty list.
  const Case cases[] = {
      {R"({"list":[{"id":1,"title":"a"},{"id":2,"summary":"b"}]})", {1, 2}},
      {R"({"ok":true,"blogs":[{"blog_id":"3","title":"c"}]})", {3}},
      {R"([{"x":1},{"items":[{"article_id":4,"excerpt":"d"}]}])", {4}},
      {R"({"title":"single","id":5})", {5}},
      {R"({"total":0,"list":[]})", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::int64_t> ids;
    for (const auto& p : extractBlogPosts(J(c.payload))) ids.push_back(p.id);
    EXPECT_EQ(ids, c.ids) << c.payload;
  }
  // A missing title gets a placeholder, and en uses title_en. ru has only an empty content_ru, so
  // it falls to summary; with neither content nor summary, a fixed default text is used.
  const auto p = ApiBlogPost::fromJson(J(R"({"summary":"s","title_en":"T","content_ru":""})"));
  EXPECT_EQ(p.title, "未命名消息");
  EXPECT_EQ(p.localizedTitle(AppLanguage::en), "T");
  EXPECT_EQ(p.localizedContent(AppLanguage::ru), "s");
  EXPECT_EQ(ApiBlogPost::fromJson(J("{}")).content, "暂无内容摘要。");
  EXPECT_EQ(ApiBlogPost::fromJson(p.toJson()), p);
}

TEST(ContentReaders, SupportMessagesStrictNumbersAndDedupe) {
  const TimePoint now = *fromEpochNumber(1700000000);
  // id 7.9 truncates to 7 and numeric content becomes "3". sender_type and msg_type default to 2
  // and 1, and created_at reads as local time.
  const auto m =
      SupportChatMessage::fromJson(J(R"({"id":7.9,"content":3,"created_at":"2025-01-02T03:04:05"})"), now);
  EXPECT_EQ(m.id, 7);
  EXPECT_EQ(m.content, "3");
  EXPECT_EQ(m.senderType, 2);
  EXPECT_EQ(m.msgType, 1);
  EXPECT_EQ(m.sentAt, *parseIsoLocal("2025-01-02T03:04:05"));
  // Without a date, sentAt takes the now passed in.
  EXPECT_EQ(SupportChatMessage::fromJson(J("{}"), now).sentAt, now);
  EXPECT_EQ(SupportChatMessage::fromJson(m.toJson(), now), m);
  // Numeric fields are strict: text "7" for id throws even though 7.9 is accepted.
  for (const char* bad : {R"({"id":"7"})", R"({"sender_type":true})", R"({"msg_type":[]})"})
    EXPECT_THROW(SupportChatMessage::fromJson(J(bad), now), ApiError) << bad;

  auto msg = [&](std::int64_t id, const char* content) {
    SupportChatMessage x;
    x.id = id;
    x.content = content;
    x.sentAt = now;
    return x;
  };
  // One message is kept per id, the later duplicate wins ("new" over "old"), and the result is
  // ordered by ascending id.
  const auto merged = dedupeSupportMessages({msg(5, "old"), msg(2, "b"), msg(9, "c"), msg(5, "new")});
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0].id, 2);
  EXPECT_EQ(merged[1].content, "new");
  EXPECT_EQ(merged[2].id, 9);
}

TEST(ContentReaders, AppVersionTypesAndFallbacks) {
  // Reads the alias keys latest_version and min_required_version. The text "true" does not force
  // an update, and an empty update_title falls to the placeholder, unlike a present empty region
  // code.
  const auto v = AppVersionInfo::fromJson(J(R"({"latest_version":"2.0.1","min_required_version":"1.0",
        "force_update":"true","update_title":"","update_title_en":"New","download_url":"u","latest_build":12})"));
  EXPECT_EQ(v.version, "2.0.1");
  EXPECT_EQ(v.minVersion, "1.0");
  EXPECT_FALSE(v.forceUpdate);
  EXPECT_EQ(v.updateTitle, "发现新版本");
  EXPECT_EQ(v.localizedTitle(AppLanguage::en), "New");
  // zhTw has no title of its own here, so it returns updateTitle.
  EXPECT_EQ(v.localizedTitle(AppLanguage::zhTw), "发现新版本");
  EXPECT_EQ(v.downloadUrl, "u");
  EXPECT_TRUE(AppVersionInfo::fromJson(J(R"({"force_update":true})")).forceUpdate);
  // Text fields given a number, boolean or object, and latest_build given as text, throw ApiError.
  for (const char* bad : {R"({"version":2})", R"({"download_url_mac":false})", R"({"update_channel":{}})",
                          R"({"latest_build":"12"})"})
    EXPECT_THROW(AppVersionInfo::fromJson(J(bad)), ApiError) << bad;
}
