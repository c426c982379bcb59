// Account, region and content operations over a scripted core library (the
// transport itself is covered by the ladder tests).
#include <QRegularExpression>
#include <QTest>
#include <deque>

#include "app/api/api_log.h"
#include "app/api/external_api_client.h"
#include "app/async/virtual_scheduler.h"
#include "app/platform/linux/sodium_secret_protector.h"
#include "app/prefs/preference_keys.h"
#include "app/prefs/preferences_store.h"
#include "common/iso_time.h"
#include "support/api_test_support.h"

using namespace miraxo;
using namespace miraxo::api;
using namespace miraxo::test;
using namespace std::chrono_literals;
namespace keys = miraxo::prefs::keys;

namespace {
// Wraps values in QString so that QCOMPARE prints both sides when a comparison fails.
QString show(const Json& v) {
  return QString::fromStdString(v.dump());
}
QString show(const std::string& v) {
  return QString::fromStdString(v);
}
// Parses literal JSON for expected values; malformed text throws.
Json J(const char* text) {
  return Json::parse(text);
}
}  // namespace

// Each test builds a client over FakeCore. Posts are answered from _answers by request path, and
// every path and payload is recorded in _sent, so a test checks both what was sent and how the
// answer was read.
class OperationsTest : public QObject {
  Q_OBJECT

  std::filesystem::path _dir;
  std::unique_ptr<prefs::PreferencesStore> _store;
  std::unique_ptr<ApiUrlManager> _urls;
  std::unique_ptr<VirtualScheduler> _scheduler;
  std::shared_ptr<FakeCore> _core;
  std::shared_ptr<platform::SodiumSecretProtector> _secrets;
  std::map<std::string, std::deque<Json>> _answers;  // by path; the last answer repeats
  std::vector<std::pair<std::string, Json>> _sent;   // path, payload
  // Numbers the per-test folders, so each init gets a new preferences database and key file.
  int _case = 0;

  // loadConfig always returns fixed settings: a 10-second timeout and a 7-day region cache. The
  // region cache test relies on the 7 days.
  std::shared_ptr<ExternalApiClient> client(std::string baseUrl = "https://api.example.test") {
    ExternalApiClientOptions o;
    o.scheduler = _scheduler.get();
    o.core = _core;
    o.urlManager = _urls.get();
    auto* store = _store.get();
    // The store is handed over as an accessor that captures a raw pointer, so _store must outlive
    // every client built here.
    o.store = [store]() -> prefs::PreferencesStore& { return *store; };
    o.secrets = _secrets;
    o.device = DeviceInfo{"desk-01", "12"};
    o.loadConfig = [baseUrl]() -> QCoro::Task<ApiClientSettings> {
      ApiClientSettings s;
      s.baseUrl = baseUrl;
      s.requestTimeoutSeconds = 10;
      s.regionCacheDays = 7;
      co_return s;
    };
    return ExternalApiClient::create(std::move(o));
  }

  // Appends to the queue for the path; the last answer queued keeps repeating.
  void answer(const std::string& path, std::initializer_list<Json> answers) {
    for (const auto& a : answers) _answers[path].push_back(a);
  }

  std::vector<std::string> sentPaths() const {
    std::vector<std::string> out;
    for (auto& [p, _] : _sent) out.push_back(p);
    return out;
  }

  // The support test expects this uid, "AB C", to scope caches under "ab_c".
  AuthSession signedIn() {
    AuthSession s;
    s.username = "alice";
    s.password = "pw";
    s.accessToken = "tok";
    s.deviceId = "windows-0123456789ab";
    s.user.uid = "AB C";
    s.user.status = "1";
    return s;
  }

 private slots:
  void init();
  // Resets the log sink installed in init.
  void cleanup() { setApiLogSink({}); }
  void loginSendsDeviceAndStoresProtectedSession();
  void loginFailures_data();
  void loginFailures();
  void loginReportsDeviceLimit();
  void registerSendsFirstRegionOrOne();
  void heartbeatStatus_data();
  void heartbeatStatus();
  void heartbeatFlagsMessagesAndUrls();
  void heartbeatSignsInAgainOnceOnExpiredToken();
  void addressesFromAnswersMustBeHttps();
  void bootstrapRefetchesAgedRegionCache();
  void connectSendsTrimmedRegionCodeOnly();
  void supportPagingMergesAndScopes();
  void uploadIsByteExact();
  void luckyStatsCacheLastsOneDay();
  void failoverSelfTest();
  void clearAllCacheStartsOver();
  void deeplyNestedCachesReadAsNothing();
};

// Kept from moc: its tokenizer trips over some raw string literals.
#ifndef Q_MOC_RUN
void OperationsTest::init() {
  _dir = std::filesystem::path(qEnvironmentVariable("MIRAXO_TEST_TMP", "/tmp").toStdString()) /
         ("ops-" + std::to_string(++_case));
  std::filesystem::create_directories(_dir);
  _store = std::make_unique<prefs::PreferencesStore>(_dir / "prefs.sqlite3");
  auto* store = _store.get();
  _urls = ApiUrlManager::create([store]() -> prefs::PreferencesStore& { return *store; });
  _scheduler = std::make_unique<VirtualScheduler>();
  _secrets = std::make_shared<platform::SodiumSecretProtector>(_dir / "secret.key");
  _core = std::make_shared<FakeCore>();
  _answers.clear();
  _sent.clear();
  // The handler records the call first, so even an unscripted path shows up in _sent. An empty
  // queue answers with a failure. Otherwise the front answer is copied and popped only when
  // another remains, so the last one repeats.
  _core->scriptPost("", [this](const Json& args) -> std::optional<std::string> {
    const std::string path = args["path"];
    _sent.emplace_back(path, args["payload"]);
    auto& queue = _answers[path];
    if (queue.empty()) return FakeCore::failure("no scripted answer for " + path, true);
    Json a = queue.front();
    if (queue.size() > 1) queue.pop_front();
    return FakeCore::business(a);
  });
  // Discards API log output during the tests.
  setApiLogSink([](LogLevel, std::string_view, const Json&) {});
}

void OperationsTest::loginSendsDeviceAndStoresProtectedSession() {
  // The device list arrives as JSON text inside the answer.
  Json login = J(
      R"({"ok":true,"server_time":1767225600,"data":{"access_token":"tok-1","expires_at":"2030-01-01 00:00:00","user":{"username":"Alice","status":"active","vip_level":"2"}}})");
  // The devices list is sent as JSON text inside the answer, and the client parses it into one
  // device profile.
  login["data"]["user"]["devices"] = J(R"([{"device_id":"d1"}])").dump();
  answer("/api/user/auth/login", {login});
  auto c = client();
  const AuthSession s = runTask(c->login("alice", "s3cret!"));
  QCOMPARE(show(s.username), QStringLiteral("alice"));
  QCOMPARE(show(s.user.username), QStringLiteral("Alice"));
  // vip_level arrives as the text "2" and is read as member level 2.
  QCOMPARE(s.user.memberLevel, 2);
  QCOMPARE(s.user.deviceProfiles.size(), 1u);
  QCOMPARE(show(s.accessToken), QStringLiteral("tok-1"));
  QVERIFY(s.serverTime.has_value());
  // The device id is generated as "windows-" followed by 12 lowercase hex digits, and it is kept
  // in the store.
  QVERIFY(QRegularExpression("^windows-[0-9a-f]{12}$").match(QString::fromStdString(s.deviceId)).hasMatch());
  QCOMPARE(show(*_store->getText(keys::kApiDeviceId)), show(s.deviceId));

  // The expected key order is not alphabetical, so Json keeps insertion order, and the client's
  // field order is part of what the server receives.
  const Json payload = _sent.at(0).second;
  std::vector<std::string> order;
  for (const auto& [k, _] : payload.items()) order.push_back(k);
  QCOMPARE(
      show(Json(order)),
      show(J(
          R"(["username","password","device_id","hardware_unique_id","hardware_id","device_name","system","device_model","system_version","machine_name"])")));
  QCOMPARE(show(payload["hardware_id"]), show(Json(s.deviceId)));
  // DeviceInfo's second value, "12", becomes the "windows 12" system text.
  QCOMPARE(show(payload["system"]), QStringLiteral("\"windows 12\""));

  // Stored protected, read back in clear.
  const Json stored = Json::parse(*_store->getText(keys::kApiAuthSession));
  // The stored password carries the "sbx1:" prefix of protected text, while loadCachedSession
  // returns it in clear.
  QVERIFY(stored["password"].get<std::string>().rfind("sbx1:", 0) == 0);
  QCOMPARE(show(c->loadCachedSession()->password), QStringLiteral("s3cret!"));
  // A session written in clear by an older build still reads.
  Json legacy = stored;
  // A password without the prefix is returned as it is.
  legacy["password"] = "plain";
  _store->setText(keys::kApiAuthSession, legacy.dump());
  QCOMPARE(show(c->loadCachedSession()->password), QStringLiteral("plain"));
  // Logging out deletes the stored session.
  c->logout();
  QVERIFY(!c->loadCachedSession());
}

// Rows cover a server message passed through, the default login-failure text, an answer without
// access_token, and a device entry whose hardware_unique_id is a number.
void OperationsTest::loginFailures_data() {
  QTest::addColumn<QString>("answer");
  QTest::addColumn<QString>("expected");
  QTest::newRow("business") << R"({"ok":false,"message":"密码错误"})"
                            << "密码错误";
  QTest::newRow("business without message") << R"({"ok":false})"
                                            << "登录失败";
  QTest::newRow("no token") << R"({"ok":true,"data":{"user":{}}})"
                            << "接口未返回 access_token";
  QTest::newRow("bad device entry")
      << R"({"ok":true,"data":{"access_token":"t","devices":[{"hardware_unique_id":1}]}})"
      << "设备信息格式无效：hardware_unique_id 不是文本";
}

void OperationsTest::loginFailures() {
  QFETCH(QString, answer);
  QFETCH(QString, expected);
  this->answer("/api/user/auth/login", {Json::parse(answer.toStdString())});
  auto c = client();
  QCOMPARE(failureOf([&] { runTask(c->login("alice", "pw")); }), expected);
  // A failed login stores no session.
  QVERIFY(!_store->getText(keys::kApiAuthSession));
}

// Values under data win over top-level ones, so the count is 3, not 9. "en" matches the key
// "EN-us". "ja" has no entry and gets the zh_CN text from the top-level messages.
void OperationsTest::loginReportsDeviceLimit() {
  answer(
      "/api/user/auth/login",
      {J(R"({"ok":false,"message":"x","device_count":9,"messages":{"zh_CN":"设备太多"},"data":{"device_limit_exceeded":"yes","device_count":"3","message_i18n":{"EN-us":"too many"}}})")});
  auto c = client();
  try {
    runTask(c->login("alice", "pw"));
    QFAIL("expected the device limit");
  } catch (const DeviceLimitExceededException& e) {
    QCOMPARE(e.deviceCount(), 3);
    QCOMPARE(show(e.messageFor("en")), QStringLiteral("too many"));
    QCOMPARE(show(e.messageFor("ja")), QStringLiteral("设备太多"));
  }
  QVERIFY(!_store->getText(keys::kApiAuthSession));
}

// With no regions, register sends region_id 1. Otherwise it sends the first region's id.
void OperationsTest::registerSendsFirstRegionOrOne() {
  answer("/api/user/auth/register", {J(R"({"ok":true,"data":{"access_token":"t"}})")});
  auto c = client();
  std::vector<ApiRegion> regions;
  runTask(c->registerAccount("bob", "pw", regions));
  regions.emplace_back().id = 17;
  runTask(c->registerAccount("bob", "pw", regions));
  QCOMPARE(show(_sent.at(0).second["region_id"]), QStringLiteral("1"));
  QCOMPARE(show(_sent.at(1).second["region_id"]), QStringLiteral("17"));
}

// Status words are lowercased, and the number 2 reads as expired. An unknown word found under
// profile.state is kept as it stands. An answer with no status, with an empty one, or with one
// nested at data.x.y leaves the previous "0".
void OperationsTest::heartbeatStatus_data() {
  QTest::addColumn<QString>("answer");
  QTest::addColumn<QString>("status");
  QTest::newRow("word") << R"({"ok":true,"data":{"user":{"status":"Expired"}}})"
                        << "expired";
  QTest::newRow("number") << R"({"ok":true,"data":{"user":{"status":2}}})"
                          << "expired";
  QTest::newRow("unknown word") << R"({"ok":true,"data":{"profile":{"state":"Frozen"}}})"
                                << "Frozen";
  QTest::newRow("none keeps previous") << R"({"ok":true,"data":{"foo":1}})"
                                       << "0";
  QTest::newRow("empty falls to nested")
      << R"({"ok":true,"status":"","data":{"x":{"y":{"account_status":"disabled"}}}})"
      << "0";
}

void OperationsTest::heartbeatStatus() {
  QFETCH(QString, answer);
  QFETCH(QString, status);
  this->answer("/api/user/heartbeat", {Json::parse(answer.toStdString())});
  AuthSession s = signedIn();
  s.user.status = "0";
  auto c = client();
  const HeartbeatResult r = runTask(c->heartbeat(s));
  QCOMPARE(show(r.status), status);
  // The new status is written into the returned session as well as the result.
  QCOMPARE(show(r.session.user.status), status);
}

// "yes" and 1 both count as true. The empty base URL is dropped, and a single ip_list text becomes
// a one-entry list. The active URL stays the configured one. The session keeps its old
// device-limit messages because the answer carries none, and the updated session is stored.
void OperationsTest::heartbeatFlagsMessagesAndUrls() {
  answer(
      "/api/user/heartbeat",
      {J(R"({"ok":true,"base_urls":["","https://b1.example"],"data":{"ip_list":"https://10.0.0.1","user":{"device_limit_exceeded":"yes"},"device_removed":1,"last_heartbeat_at":1767225600}})")});
  AuthSession s = signedIn();
  s.deviceLimitMessages = J(R"({"en":"old"})");
  auto c = client();
  const HeartbeatResult r = runTask(c->heartbeat(s));
  QVERIFY(r.deviceLimitExceeded);
  QVERIFY(r.deviceRemoved);
  QCOMPARE(show(r.session.deviceLimitMessages), QStringLiteral(R"({"en":"old"})"));
  QCOMPARE(r.lastHeartbeatAt, fromEpochNumber(1767225600));
  QCOMPARE(show(Json(_urls->backupBaseUrls())), QStringLiteral(R"(["https://b1.example"])"));
  QCOMPARE(show(Json(_urls->directIpUrls())), QStringLiteral(R"(["https://10.0.0.1"])"));
  QCOMPARE(show(_urls->activeBaseUrl()), QStringLiteral("https://api.example.test"));
  QCOMPARE(AuthSession::fromJson(Json::parse(*_store->getText(keys::kApiAuthSession))).deviceLimitExceeded,
           true);
}

// A message about an expired access_token triggers one sign-in with the session's password. The
// heartbeat is then retried with the fresh token and the same device id.
void OperationsTest::heartbeatSignsInAgainOnceOnExpiredToken() {
  answer("/api/user/heartbeat", {J(R"({"ok":false,"message":"access_token 已过期"})"), J(R"({"ok":true})")});
  answer("/api/user/auth/login", {J(R"({"ok":true,"data":{"access_token":"fresh"}})")});
  auto c = client();
  const HeartbeatResult r = runTask(c->heartbeat(signedIn()));
  QCOMPARE(show(Json(sentPaths())),
           QStringLiteral(R"(["/api/user/heartbeat","/api/user/auth/login","/api/user/heartbeat"])"));
  QCOMPARE(show(_sent.at(1).second["password"]), QStringLiteral("\"pw\""));
  QCOMPARE(show(_sent.at(2).second["access_token"]), QStringLiteral("\"fresh\""));
  QCOMPARE(show(_sent.at(2).second["device_id"]), QStringLiteral("\"windows-0123456789ab\""));
  QCOMPARE(show(r.session.accessToken), QStringLiteral("fresh"));

  // A second token failure after the new sign-in is raised.
  _answers.clear();
  _sent.clear();
  answer("/api/user/heartbeat", {J(R"({"ok":false,"message":"token invalid"})")});
  answer("/api/user/auth/login", {J(R"({"ok":true,"data":{"access_token":"fresh"}})")});
  QCOMPARE(failureOf([&] { runTask(c->heartbeat(signedIn())); }), QStringLiteral("token invalid"));
  // The retry happened once and failed again: heartbeat, login, heartbeat, then the error is
  // raised.
  QCOMPARE(_sent.size(), 3u);
  // Not a token problem: raised at once.
  _answers.clear();
  _sent.clear();
  answer("/api/user/heartbeat", {J(R"({"ok":false})")});
  QCOMPARE(failureOf([&] { runTask(c->heartbeat(signedIn())); }), QStringLiteral("心跳失败"));
  // A failure without a token message gets the default heartbeat-failure text after a single
  // request.
  QCOMPARE(_sent.size(), 1u);
}

// Whoever answers one plain request must not be able to plant addresses:
// only https (and loopback, for tests and the demo) is taken from an answer.
void OperationsTest::addressesFromAnswersMustBeHttps() {
  // Per case: plain http is refused except loopback. A top-level http base_url is ignored while
  // data.base_urls is used. http IPs and a javascript: invite address are dropped, as is a file:
  // website address. invite_base_urls and official_website_urls lists yield their first https
  // entry, and a single ip_list text is accepted.
  struct Case {
    const char* answer;
    std::vector<std::string> backups, ips;
    std::string invite, website;
  };
  const Case cases[] = {
      {R"({"base_urls":["http://evil.example","https://b1.example","http://127.0.0.1:8080"]})",
       {"https://b1.example", "http://127.0.0.1:8080"},
       {},
       "https://invite.default",
       "https://www.default"},
      {R"({"base_url":"http://evil.example","data":{"base_urls":["https://b2.example"]}})",
       {"https://b2.example"},
       {},
       "https://invite.default",
       "https://www.default"},
      {R"j({"ip_list":["http://10.0.0.1"],"invite_base_url":"javascript:alert(1)"})j",
       {},
       {},
       "https://invite.default",
       "https://www.default"},
      {R"({"data":{"official_website_url":"file:///etc/passwd","invite_base_urls":["https://i.example"]}})",
       {},
       {},
       "https://i.example",
       "https://www.default"},
      {R"({"ip_list":"https://10.0.0.2","official_website_urls":["ftp://x","https://www.example"]})",
       {},
       {"https://10.0.0.2"},
       "https://invite.default",
       "https://www.example"},
  };
  for (const auto& c : cases) {
    // Resetting before each case keeps addresses from an earlier case out of this one.
    _urls->resetToDefaults(
        UrlDefaults{"https://api.example.test", "https://invite.default", "https://www.default"});
    _urls->updateFromServerResponse(Json::parse(c.answer));
    QCOMPARE(show(Json(_urls->backupBaseUrls())), show(Json(c.backups)));
    QCOMPARE(show(Json(_urls->directIpUrls())), show(Json(c.ips)));
    QCOMPARE(show(_urls->inviteBaseUrl()), show(c.invite));
    QCOMPARE(show(_urls->officialWebsiteUrl()), show(c.website));
  }
  // What goes to the browser is an http(s) address or nothing, whatever an
  // older version stored or the configuration holds.
  _store->setTextList(keys::kFailoverInviteUrls, {"http://evil.example/i/"});
  _store->setTextList(keys::kFailoverOfficialUrls, {"www.example.com"});
  _urls->init(UrlDefaults{"https://api.example.test", "https://invite.default/", "www.example.com"});
  QCOMPARE(show(_urls->inviteBaseUrl()), show(std::string("https://invite.default/")));
  QCOMPARE(show(_urls->officialWebsiteUrl()), show(std::string()));

  // One address per line. Only https or loopback http is kept, and an uppercase "HTTPS" scheme is
  // refused.
  const auto rescue = ApiUrlManager::parseRescueBody(
      "http://evil.example\nhttps://ok.example\nhttp://[::1]:9\nHTTPS://up.example\n");
  QCOMPARE(show(Json(rescue.urls)), QStringLiteral(R"(["https://ok.example","http://[::1]:9"])"));
}

// The region takes its continent from the group's continent_name, not from its own "x".
void OperationsTest::bootstrapRefetchesAgedRegionCache() {
  answer(
      "/api/user/regions",
      {J(R"({"ok":true,"data":{"continents":[{"continent_name":"亚洲","regions":[{"region_code":"jp","continent":"x"}]}]}})")});
  auto c = client();
  ApiBootstrapData first = runTask(c->bootstrap());
  QCOMPARE(first.regions.size(), 1u);
  QCOMPARE(show(first.regions[0].continent), QStringLiteral("亚洲"));
  QCOMPARE(_sent.size(), 1u);

  // The age is 7 days minus 1 hour against the 7-day region cache from loadConfig, so no request
  // is sent.
  _scheduler->setNow(_scheduler->now() + 7 * 24h - 1h);
  runTask(c->bootstrap());
  QCOMPARE(_sent.size(), 1u);  // 6 days 23 hours: still fresh

  // At exactly 7 days the cache counts as aged and is fetched again.
  _scheduler->setNow(_scheduler->now() + 1h);
  _answers.clear();  // the refetch fails
  const ApiBootstrapData stale = runTask(c->bootstrap());
  QCOMPARE(_sent.size(), 2u);
  QCOMPARE(stale.regions.size(), 1u);
  // A failed refetch returns the stale regions with their original fetch time.
  QCOMPARE(stale.regionsFetchedAt, first.regionsFetchedAt);
}

// A blank region code omits region_code. " jp " is trimmed, and the payload then has exactly these
// three fields in this order.
void OperationsTest::connectSendsTrimmedRegionCodeOnly() {
  answer("/api/user/connect", {J(R"({"ok":true,"data":{"node":{"name":"n"}}})")});
  auto c = client();
  runTask(c->connect(std::string("  "), signedIn()));
  runTask(c->connect(std::string(" jp "), signedIn()));
  QVERIFY(!_sent.at(0).second.contains("region_code"));
  QCOMPARE(show(_sent.at(1).second),
           QStringLiteral(R"({"access_token":"tok","device_id":"windows-0123456789ab","region_code":"jp"})"));
}

void OperationsTest::supportPagingMergesAndScopes() {
  // Builds a page whose messages carry each id and the content "m" followed by the id.
  auto page = [](const char* ids, bool more) {
    Json list = Json::array();
    for (const auto& id : Json::parse(ids)) list.push_back(Json{{"id", id}, {"content", "m" + id.dump()}});
    return Json{{"ok", true}, {"data", {{"messages", list}, {"has_more", more}}}};
  };
  const AuthSession s = signedIn();
  auto c = client();
  const std::string scoped = keys::scopedKey(keys::kApiSupportMessages, "ab_c");

  answer("/api/user/support/messages", {page("[5,6]", true)});
  runTask(c->fetchSupportMessages(std::nullopt, std::nullopt, s));
  QVERIFY(_store->getText(scoped).has_value());

  _answers.clear();
  answer("/api/user/support/messages", {page("[]", false)});
  // An empty poll after id 6 stores nothing, so the has-more flag saved by the first page stays
  // true.
  runTask(c->fetchSupportMessages(6, std::nullopt, s));  // empty poll stores nothing
  QCOMPARE(*_store->getBool(keys::scopedKey(keys::kApiSupportMessagesHasMore, "ab_c")), true);

  _answers.clear();
  answer("/api/user/support/messages", {page("[7,6]", false)});
  // Polling after 5 returns 7 and 6. They are merged into the cache without a duplicate 6 and
  // ordered ascending: 5, 6, 7.
  runTask(c->fetchSupportMessages(5, std::nullopt, s));
  auto snap = c->loadCachedSupportMessages(s);
  QVERIFY(snap.has_value());
  std::vector<std::int64_t> ids;
  for (auto& m : snap->messages) ids.push_back(m.id);
  QCOMPARE(show(Json(ids)), QStringLiteral("[5,6,7]"));
  QVERIFY(snap->hasMore);  // a poll keeps the cached flag

  _answers.clear();
  answer("/api/user/support/messages", {page("[3]", false)});
  // Fetching before 5 adds message 3 at the front and takes the server's has-more flag, false.
  const SupportMessagesPage older = runTask(c->fetchSupportMessages(std::nullopt, 5, s));
  QCOMPARE(older.messages.size(), 1u);
  QVERIFY(!c->loadCachedSupportMessages(s)->hasMore);  // older pages bring the server's flag
  QCOMPARE(c->loadCachedSupportMessages(s)->messages.front().id, 3);

  answer("/api/user/support/send", {J(R"({"ok":true})")});
  // A sent message gets id 0 and the scheduler's current time, and it appears first in the cache.
  const SupportChatMessage sent = runTask(c->sendSupportMessage("hi", s));
  QCOMPARE(sent.id, 0);
  QCOMPARE(sent.sentAt, _scheduler->now());
  QCOMPARE(c->loadCachedSupportMessages(s)->messages.front().id, 0);

  AuthSession other = s;
  other.user.uid = "zz";
  // A different uid reads a different scoped key, so it finds no cache.
  QVERIFY(!c->loadCachedSupportMessages(other));
}

void OperationsTest::uploadIsByteExact() {
  std::string reply = R"({"ok":true,"data":"https://cdn.example/i.png"})";
  // A real HTTP stub records the multipart request. reply is captured by reference, so later
  // assignments change the answers to later uploads.
  StubServer server([&](const RecordedRequest&) { return StubReply{200, reply}; });
  auto c = client(server.baseUrl());
  // The length 8 is given explicitly, so the embedded NUL and the 0xff byte stay in the data.
  const std::string bytes("\x89PNG\r\n\0\xff", 8);
  QCOMPARE(show(runTask(c->uploadImage(bytes, "照片 1.JPG", signedIn()))),
           QStringLiteral("https://cdn.example/i.png"));
  const auto req = server.requests().at(0);
  QCOMPARE(show(req.target), QStringLiteral("/api/user/upload-image"));
  QVERIFY(req.contentType.rfind("multipart/form-data; boundary=UploadBoundary", 0) == 0);
  QCOMPARE(req.parts.size(), 2u);
  for (const auto& part : req.parts) {
    if (part.name == "access_token") {
      QCOMPARE(show(part.content), QStringLiteral("tok"));
    } else {
      // The UTF-8 file name is percent-encoded, and the ".JPG" extension gives image/jpeg.
      QCOMPARE(show(part.filename), QStringLiteral("%E7%85%A7%E7%89%87%201.JPG"));
      QCOMPARE(show(part.contentType), QStringLiteral("image/jpeg"));
      QVERIFY(part.content == bytes);
    }
  }
  // The body layout with boundary "B": the token part, then the file part with its encoded name
  // and content type, then the closing boundary.
  const std::string expected =
      "--B\r\nContent-Disposition: form-data; name=\"access_token\"\r\n\r\ntok\r\n--B\r\n"
      "Content-Disposition: form-data; name=\"file\"; filename=\"a%20b.png\"\r\n"
      "Content-Type: image/png\r\n\r\n" +
      bytes + "\r\n--B--\r\n";
  QVERIFY(ExternalApiClient::buildMultipartBody("B", "tok", "a b.png", "image/png", bytes) == expected);
  // A name without an extension gets application/octet-stream.
  QCOMPARE(show(ExternalApiClient::imageContentType("README")), QStringLiteral("application/octet-stream"));

  // A reply whose url is empty fails with the no-valid-address message. The later ok:false reply
  // fails with the plain upload-failure text.
  reply = R"({"ok":true,"data":{"url":""}})";
  QCOMPARE(failureOf([&] { runTask(c->uploadImage("x", "a.png", signedIn())); }),
           QStringLiteral("图片上传失败：服务端未返回有效地址"));
  reply = R"({"ok":false})";
  QCOMPARE(failureOf([&] { runTask(c->uploadImage("x", "a.png", signedIn())); }),
           QStringLiteral("图片上传失败"));
}

// claim_user_count 4.7 reads as 4, while awarded_hours_total "9" as text reads as 0. Without a
// session no access_token is sent. The cached result equals the fetched one until 24 hours have
// passed.
void OperationsTest::luckyStatsCacheLastsOneDay() {
  answer(
      "/api/user/lucky-draw/stats",
      {J(R"({"ok":true,"data":{"claim_user_count":4.7,"awarded_hours_total":"9","invite_success_users":[{"masked_username":"a***","registered_at":"2025-03-01","reward_hours":24},3]}})")});
  auto c = client();
  const LuckyStatsResult fetched = runTask(c->fetchLuckyStats(std::nullopt));
  QCOMPARE(fetched.count, 4);
  QCOMPARE(fetched.hours, 0);
  QVERIFY(!_sent.at(0).second.contains("access_token"));
  QVERIFY(c->loadCachedLuckyStats() == fetched);
  _scheduler->setNow(_scheduler->now() + 24h);
  QVERIFY(!c->loadCachedLuckyStats());
}

void OperationsTest::failoverSelfTest() {
  // The probe's placeholder token is refused, in an answer sealed for it.
  StubServer primary([](const RecordedRequest& r) {
    // The answer is sealed for this request's body. Even a token refusal proves the primary path
    // works, because only the backend can produce it.
    return StubReply{200, sealedAnswer(Json{{"ok", false}, {"message", "token invalid"}}, r.body)};
  });
  auto c = client(primary.baseUrl());
  auto results = runTask(c->runFailoverTest({}));
  // Five channels. Once the primary answers, the other four are skipped.
  QCOMPARE(results.size(), 5u);
  QCOMPARE(results[0].status, FailoverTestStatus::ok);
  QCOMPARE(show(results[0].message), QStringLiteral("主链路畅通"));
  for (int i = 1; i < 5; ++i) {
    QCOMPARE(results[i].status, FailoverTestStatus::skipped);
    QCOMPARE(show(results[i].message), QStringLiteral("上级链路畅通，已跳过"));
  }
  QCOMPARE(show(payloadOfRequest(primary.requests().at(0).body)["access_token"]),
           QStringLiteral("\"failover-probe-token\""));

  // With {1, 2} the primary gets no new request and reports a manual disconnect. The third result
  // is skipped for having no direct IP, the fourth is skipped for no VPN, and the second and fifth
  // fail.
  results = runTask(c->runFailoverTest({1, 2}));
  QCOMPARE(primary.requestCount(), 1u);
  QCOMPARE(show(results[0].message), QStringLiteral("已手动断开（模拟失效）"));
  QCOMPARE(results[1].status, FailoverTestStatus::failed);
  QCOMPARE(results[2].status, FailoverTestStatus::skipped);
  QCOMPARE(show(results[2].message), QStringLiteral("未配置 IP 直连地址"));
  QCOMPARE(show(results[3].message), QStringLiteral("VPN 未连接，跳过此通道"));
  QCOMPARE(results[4].status, FailoverTestStatus::failed);

  // A plain answer proves nothing about the backend.
  primary.setHandler([](const RecordedRequest&) { return StubReply{200, R"({"ok":true})"}; });
  results = runTask(c->runFailoverTest({}));
  QCOMPARE(results[0].status, FailoverTestStatus::failed);
  QCOMPARE(show(results[0].message), QStringLiteral("接口返回了未加密的响应"));
}

// Clearing empties every stored key, puts the active address back to the configured one, and gives
// a new device id.
void OperationsTest::clearAllCacheStartsOver() {
  auto c = client();
  const std::string id = c->deviceId();
  runTask(c->ensureConfig());
  _urls->promoteUrl("https://other.example");
  c->clearAllCache();
  QVERIFY(_store->keys().empty());
  QCOMPARE(show(_urls->activeBaseUrl()), QStringLiteral("https://api.example.test"));
  QVERIFY(c->deviceId() != id);
}
// Stored caches are read with the same depth bound as answers: a value
// nested far too deep is no cache at all, never a crash.
void OperationsTest::deeplyNestedCachesReadAsNothing() {
  std::string deep;
  // 100000 nested objects, well past the depth bound. Each cache below then reads as absent
  // instead of failing.
  for (int i = 0; i < 100000; ++i) deep += R"({"a":)";
  deep += "1" + std::string(100000, '}');
  const std::string syncedAt = "2025-03-01T12:00:00.000";
  _store->setText(keys::kApiAuthSession, R"({"username":"a","access_token":"t","user":)" + deep + "}");
  _store->setText(keys::kApiRegions, "[" + deep + "]");
  _store->setText(keys::kApiRegionsSyncedAt, syncedAt);
  _store->setText(keys::kApiBlogs, "[" + deep + "]");
  _store->setText(keys::kApiBlogsSyncedAt, syncedAt);
  _store->setText(keys::kApiSupportMessages, "[" + deep + "]");
  _store->setText(keys::kApiSupportMessagesSyncedAt, syncedAt);
  auto c = client();
  QVERIFY(!c->loadCachedSession());
  QVERIFY(!c->loadCachedRegions());
  QVERIFY(!c->loadCachedBlogs());
  QVERIFY(!c->loadCachedSupportMessages(signedIn()));
}
#endif

// Runs the suite without a GUI application object.
QTEST_GUILESS_MAIN(OperationsTest)
#include "operations_test.moc"
