// The API client against the real backend over loopback: the real core library
// seals and opens every envelope, the configuration comes from config/api.yaml
// as in the product, and the backend's admin API moves its state.
#include <httplib.h>

#include <QTest>
#include <algorithm>
#include <filesystem>
#include <memory>

#include "app/api/api_log.h"
#include "app/api/external_api_client.h"
#include "app/async/real_scheduler.h"
#include "app/core_bridge/library_api_transport.h"
#include "app/platform/linux/sodium_secret_protector.h"
#include "app/prefs/preferences_store.h"
#include "support.h"
#include "support/api_test_support.h"

using namespace miraxo;
using namespace miraxo::api;
using namespace miraxo::test;

namespace {
QString show(const std::string& v) {
  return QString::fromStdString(v);
}

// A minimal valid PNG (1x1, grey).
const unsigned char kPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00,
    0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00, 0x00, 0x00, 0x00, 0x3a, 0x7e, 0x9b, 0x55, 0x00,
    0x00, 0x00, 0x0a, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x60, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01,
    0x48, 0xaf, 0xa4, 0x71, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
}  // namespace

class BackendE2eTest : public QObject {
  Q_OBJECT

  // One installation of the app: its own store, URL manager and device id.
  struct Install {
    std::unique_ptr<prefs::PreferencesStore> store;
    std::unique_ptr<ApiUrlManager> urls;
    std::shared_ptr<ExternalApiClient> client;
  };

  std::unique_ptr<e2e::DevServer> _server;
  std::unique_ptr<RealScheduler> _scheduler;
  std::vector<std::unique_ptr<Install>> _installs;
  int _serial = 0;

  ExternalApiClient& install() {
    auto in = std::make_unique<Install>();
    const auto dir = e2e::testDir() / ("install-" + std::to_string(++_serial));
    std::filesystem::create_directories(dir);
    in->store = std::make_unique<prefs::PreferencesStore>(dir / "prefs.sqlite3");
    auto* store = in->store.get();
    in->urls = ApiUrlManager::create([store]() -> prefs::PreferencesStore& { return *store; });
    ExternalApiClientOptions o;
    o.scheduler = _scheduler.get();
    o.urlManager = in->urls.get();
    o.store = [store]() -> prefs::PreferencesStore& { return *store; };
    o.secrets = std::make_shared<platform::SodiumSecretProtector>(dir / "secret.key");
    o.device = DeviceInfo{"desk-" + std::to_string(_serial), "12"};
    // The product's wiring: config/api.yaml (the default) and the core library.
    o.core = std::make_shared<core::LibraryApiTransport>();
    in->client = ExternalApiClient::create(std::move(o));
    _installs.push_back(std::move(in));
    return *_installs.back()->client;
  }

  void admin(const std::string& path, const e2e::json& body) {
    const auto answer = _server->admin(path, body);
    QVERIFY2(answer.value("ok", false), answer.dump().c_str());
  }

 private slots:
  void initTestCase();
  void cleanupTestCase();
  void signInLimitAndRegistration();
  void sessionLifecycle();
  void regionsAndConnect();
  void content();
  void ladderAgainstFaults();
};

void BackendE2eTest::initTestCase() {
  // MIRAXO_E2E_LOG=1 shows the client's events while debugging.
  if (qEnvironmentVariableIsSet("MIRAXO_E2E_LOG"))
    setApiLogSink([](LogLevel, std::string_view event, const Json& data) {
      qInfo("%.*s %s", int(event.size()), event.data(), data.dump().c_str());
    });
  else
    setApiLogSink([](LogLevel, std::string_view, const Json&) {});
  // Seeding hashes the demo passwords, which takes a while on a busy machine.
  _server = std::make_unique<e2e::DevServer>(std::vector<std::string>{"--no-access-log"});
  e2e::writeConfig("base_url: \"" + _server->url + "\"\n" + "api_envelope_public_key: \"" +
                   _server->publicKey +
                   "\"\n"
                   "request_timeout_seconds: 15\n"
                   "region_cache_days: 7\n"
                   "heartbeat_interval_seconds: 60\n"
                   "heartbeat_failure_disconnect_threshold: 3\n"
                   "mihomo_url_test_interval_seconds: 30\n"
                   "mihomo_url_test_tolerance: 50\n"
                   "mihomo_url_test_url: \"http://127.0.0.1:9/generate_204\"\n"
                   "mihomo_url_test_failure_reconnect_threshold: 3\n"
                   "mihomo_url_test_result_stale_seconds: 120\n"
                   "connect_node_timeout_seconds: 15\n"
                   "connect_node_timeout_retry_count: 2\n");
  ExternalApiConfig::resetForTesting(std::vector<std::filesystem::path>{std::filesystem::current_path()});
  _scheduler = std::make_unique<RealScheduler>();
}

void BackendE2eTest::cleanupTestCase() {
  _installs.clear();
  _scheduler.reset();
  _server.reset();
  setApiLogSink({});
}

void BackendE2eTest::signInLimitAndRegistration() {
  // The demo account signs in through the file's base URL.
  auto& desk = install();
  const AuthSession demo = runTask(desk.login("demo", "demo12345"));
  QCOMPARE(show(demo.username), QStringLiteral("demo"));
  QVERIFY(!demo.accessToken.empty());
  QCOMPARE(show(demo.deviceId), show(desk.deviceId()));
  QCOMPARE(show(desk.config()->baseUrl), show(_server->url));
  QVERIFY(desk.loadCachedSession().has_value());

  // A wrong password is a business error, not a transport failure.
  auto& other = install();
  QVERIFY(!failureOf([&] { runTask(other.login("demo", "wrong-password")); }).isEmpty());

  // The free account allows one device: a second installation is refused.
  auto& first = install();
  runTask(first.login("free", "free12345"));
  auto& second = install();
  try {
    runTask(second.login("free", "free12345"));
    QFAIL("the second device signed in");
  } catch (const DeviceLimitExceededException& e) {
    QCOMPARE(e.deviceCount(), std::int64_t(1));
    QVERIFY(!e.messageFor("en").empty());
  }

  // Registration with the first region of the live list.
  auto& fresh = install();
  const RegionSnapshot regions = runTask(fresh.syncRegions(true));
  QVERIFY(!regions.regions.empty());
  const AuthSession created = runTask(fresh.registerAccount("e2e.newcomer", "secret-123", regions.regions));
  QCOMPARE(show(created.username), QStringLiteral("e2e.newcomer"));
  QVERIFY(!created.accessToken.empty());
  // The new account's token works at once.
  const HeartbeatResult beat = runTask(fresh.heartbeat(created, false));
  QCOMPARE(show(beat.session.username), QStringLiteral("e2e.newcomer"));
  QVERIFY(!beat.deviceRemoved);
}

void BackendE2eTest::sessionLifecycle() {
  admin("/admin/users",
        {{"username", "e2e.owner"}, {"password", "owner-pass-1"}, {"member_level", 3}, {"valid_days", 30}});
  auto& laptop = install();
  auto& phone = install();
  AuthSession session = runTask(laptop.login("e2e.owner", "owner-pass-1"));

  // The heartbeat brings the deployment's address lists; the client keeps them.
  admin("/admin/failover-lists", {{"base_urls", {"https://b1.example.test", _server->url}},
                                  {"ip_list", {"https://192.0.2.7"}},
                                  {"invite_base_urls", {"https://invite.example.test"}},
                                  {"official_website_urls", {"https://www.example.test"}}});
  HeartbeatResult beat = runTask(laptop.heartbeat(session));
  QVERIFY(!beat.deviceRemoved);
  QVERIFY(!beat.deviceLimitExceeded);
  QCOMPARE(show(beat.session.accessToken), show(session.accessToken));
  const ApiUrlManager& urls = laptop.urlManager();
  QVERIFY(!urls.backupBaseUrls().empty());
  QCOMPARE(show(urls.backupBaseUrls().front()), QStringLiteral("https://b1.example.test"));
  QCOMPARE(show(urls.directIpUrls().front()), QStringLiteral("https://192.0.2.7"));
  QCOMPARE(show(urls.inviteBaseUrl()), QStringLiteral("https://invite.example.test"));
  QCOMPARE(show(urls.officialWebsiteUrl()), QStringLiteral("https://www.example.test"));
  admin("/admin/failover-lists", e2e::json::object());

  // An expired token is replaced by signing in again within the same heartbeat.
  admin("/admin/users/expire-token", {{"username", "e2e.owner"}});
  beat = runTask(laptop.heartbeat(session));
  QVERIFY(!beat.session.accessToken.empty());
  QVERIFY(beat.session.accessToken != session.accessToken);
  session = beat.session;

  // The expiry ended every token of the account; the phone signs in afterwards.
  const AuthSession phoneSession = runTask(phone.login("e2e.owner", "owner-pass-1"));
  // The laptop removes the phone; the phone's next heartbeat learns of it.
  runTask(laptop.removeDevice(phoneSession.deviceId, phoneSession.deviceId, session));
  const HeartbeatResult phoneBeat = runTask(phone.heartbeat(phoneSession, false));
  QVERIFY(phoneBeat.deviceRemoved);

  // A password change returns a working token; the old password stops working.
  session = runTask(laptop.changePassword("owner-pass-1", "owner-pass-2", session));
  QVERIFY(!session.accessToken.empty());
  beat = runTask(laptop.heartbeat(session, false));
  QVERIFY(!beat.deviceRemoved);
  auto& stranger = install();
  QVERIFY(!failureOf([&] { runTask(stranger.login("e2e.owner", "owner-pass-1")); }).isEmpty());
  QVERIFY(!runTask(stranger.login("e2e.owner", "owner-pass-2")).accessToken.empty());
}

void BackendE2eTest::regionsAndConnect() {
  auto& desk = install();
  const AuthSession session = runTask(desk.login("vip", "vip12345"));
  const RegionSnapshot snapshot = runTask(desk.syncRegions(true));
  QStringList codes;
  for (const auto& r : snapshot.regions) codes << show(r.code);
  codes.sort();
  QCOMPARE(codes.join(','), QStringLiteral("DE,GB,HK,JP,SG,US"));
  const auto jp = std::find_if(snapshot.regions.begin(), snapshot.regions.end(),
                               [](const ApiRegion& r) { return r.code == "JP"; });
  QCOMPARE(show(jp->continent), QString::fromUtf8("亚洲"));  // the group's own name
  QVERIFY(!jp->regionNameEn.empty());
  QVERIFY(desk.loadCachedRegions().has_value());

  const ConnectResponse connect = runTask(desk.connect(std::string(" JP "), session));
  QCOMPARE(show(connect.region.code), QStringLiteral("JP"));
  QCOMPARE(show(connect.deviceId), show(session.deviceId));
  QVERIFY(connect.sessionId != 0);
  QVERIFY(connect.nodes.size() >= 2);
  QVERIFY(connect.vlessReality.has_value());
  QVERIFY(!connect.vlessReality->uuid.empty());
  QVERIFY(!connect.vlessReality->publicKey.empty());
  QVERIFY(connect.vlessReality->port > 0);
  const bool hasVless = std::any_of(connect.nodes.begin(), connect.nodes.end(), [](const ApiNode& n) {
    return n.connection.protocol.find("vless") != std::string::npos;
  });
  QVERIFY(hasVless);

  // A banned account cannot connect.
  admin("/admin/users", {{"username", "e2e.banned"}, {"password", "banned-pass"}, {"member_level", 1}});
  auto& other = install();
  const AuthSession banned = runTask(other.login("e2e.banned", "banned-pass"));
  admin("/admin/users/ban", {{"username", "e2e.banned"}, {"banned", true}});
  QVERIFY(!failureOf([&] { runTask(other.connect(std::nullopt, banned)); }).isEmpty());
}

void BackendE2eTest::content() {
  auto& desk = install();
  const AuthSession session = runTask(desk.login("demo", "demo12345"));

  const BlogSnapshot blogs = runTask(desk.syncBlogs());
  QCOMPARE(blogs.posts.size(), std::size_t(3));

  // Paging: the greeting plus 11 messages and their 11 replies are more than one page.
  SupportMessagesPage page = runTask(desk.fetchSupportMessages(std::nullopt, std::nullopt, session));
  QVERIFY(!page.messages.empty());
  for (int i = 0; i < 11; ++i) runTask(desk.sendSupportMessage("hello " + std::to_string(i), session));
  page = runTask(desk.fetchSupportMessages(std::nullopt, std::nullopt, session));
  QVERIFY(page.hasMore);
  QCOMPARE(show(page.messages.back().content).isEmpty(), false);
  const std::int64_t oldestShown = page.messages.front().id;
  const SupportMessagesPage older = runTask(desk.fetchSupportMessages(std::nullopt, oldestShown, session));
  QVERIFY(!older.messages.empty());
  for (const auto& m : older.messages) QVERIFY(m.id < oldestShown);
  const std::int64_t newestShown = page.messages.back().id;
  const SupportMessagesPage newer = runTask(desk.fetchSupportMessages(newestShown, std::nullopt, session));
  for (const auto& m : newer.messages) QVERIFY(m.id > newestShown);

  // Upload: the served file is byte for byte what was sent, and it can be posted to support.
  const std::string png(reinterpret_cast<const char*>(kPng), sizeof kPng);
  const std::string url = runTask(desk.uploadImage(png, "shot.png", session));
  QVERIFY2(url.rfind(_server->url + "/uploads/", 0) == 0, url.c_str());
  httplib::Client http("127.0.0.1", _server->port());
  const auto served = http.Get(url.substr(_server->url.size()));
  QVERIFY(served && served->status == 200);
  QVERIFY(served->body == png);
  const SupportChatMessage image = runTask(desk.sendSupportImage(url, session));
  QCOMPARE(image.msgType, std::int64_t(2));

  // Lucky draw: a forced win, then the day's second draw is refused.
  admin("/admin/lucky-draw", {{"mode", "win"}, {"hours", 6}});
  const LuckyDrawResult draw = runTask(desk.luckyDraw(session));
  QVERIFY(draw.won);
  QCOMPARE(draw.awardedHours, std::int64_t(6));
  QVERIFY(!failureOf([&] { runTask(desk.luckyDraw(session)); }).isEmpty());
  const LuckyStatsResult stats = runTask(desk.fetchLuckyStats(session));
  QVERIFY(stats.count >= 1);
  QVERIFY(stats.inviteCount >= 2);  // demo invited two accounts

  const AppVersionInfo version = runTask(desk.fetchAppVersion());
  QVERIFY(!version.version.empty());
}

void BackendE2eTest::ladderAgainstFaults() {
  auto& desk = install();
  // A business error at level 1 is the answer: the call is made once. The
  // fault answers twice, so a retried call would have used up both.
  admin("/admin/faults",
        {{"path", "/api/blogs"}, {"mode", "business_error"}, {"message", "维护中"}, {"times", 2}});
  QCOMPARE(failureOf([&] { runTask(desk.syncBlogs()); }), QString::fromUtf8("维护中"));
  QCOMPARE(failureOf([&] { runTask(desk.syncBlogs()); }), QString::fromUtf8("维护中"));
  QCOMPARE(runTask(desk.syncBlogs()).posts.size(), std::size_t(3));

  // A refusing primary: the backup answers through the app's own client with
  // envelopes sealed and opened by the core library, and becomes the primary.
  const std::string dead = "http://127.0.0.1:" + std::to_string(refusedPort());
  desk.urlManager().updateInMemoryBaseUrls({dead, _server->url});
  QCOMPARE(show(desk.urlManager().activeBaseUrl()), show(dead));
  admin("/admin/users", {{"username", "e2e.ladder"}, {"password", "ladder-pass"}, {"member_level", 3}});
  const AuthSession session = runTask(desk.login("e2e.ladder", "ladder-pass"));
  QVERIFY(!session.accessToken.empty());
  QCOMPARE(show(desk.urlManager().activeBaseUrl()), show(_server->url));

  // A business answer at level 2 is the backend's word as much as one at
  // level 1: the call ends with it, nothing else is tried, and the backup
  // that answered becomes the primary. The fault's second use is left for
  // the next call, which then reaches the backend at level 1.
  desk.urlManager().updateInMemoryBaseUrls({dead, _server->url});
  admin("/admin/faults",
        {{"path", "/api/blogs"}, {"mode", "business_error"}, {"message", "维护中"}, {"times", 2}});
  // Raw calls: the blog operation would fall back to its cache.
  auto blogs = [&] { return runTask(desk.postEncrypted("/api/blogs", Json::object())); };
  QCOMPARE(failureOf(blogs), QString::fromUtf8("维护中"));
  QCOMPARE(show(desk.urlManager().activeBaseUrl()), show(_server->url));
  QCOMPARE(desk.failoverCycle(), 1);
  QCOMPARE(failureOf(blogs), QString::fromUtf8("维护中"));
  QVERIFY(blogs().value("ok", false));

  // A dropped connection on the primary with no other address left ends in
  // the ladder's failure text, and the next call works again.
  desk.urlManager().updateInMemoryBaseUrls({_server->url});
  admin("/admin/faults", {{"path", "/api/user/auth/login"}, {"mode", "drop"}, {"times", 1}});
  const QString failure = failureOf([&] { runTask(desk.login("e2e.ladder", "ladder-pass")); });
  QVERIFY2(failure.startsWith(QString::fromUtf8("网络不可用：已尝试 1 轮")), qPrintable(failure));
  QVERIFY(!runTask(desk.login("e2e.ladder", "ladder-pass")).accessToken.empty());
}

QTEST_GUILESS_MAIN(BackendE2eTest)
#include "backend_e2e_test.moc"
