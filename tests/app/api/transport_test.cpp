// The failover ladder against loopback stubs: which addresses are tried, in
// which order, with which headers, and what the caller finally sees.
#include <QTest>
#include <condition_variable>

#include "app/api/api_log.h"
#include "app/api/external_api_client.h"
#include "app/async/virtual_scheduler.h"
#include "app/prefs/preference_keys.h"
#include "app/prefs/preferences_store.h"
#include "support/api_test_support.h"

using namespace miraxo;
using namespace miraxo::api;
using namespace miraxo::test;

namespace {

const char* kNetworkDown = "网络不可用：已尝试 %1 轮容灾（主链路/备用域名/IP直连/VPN隧道/CDN救援均失败）";

QString networkDown(int cycle) {
  return QString::fromUtf8(kNetworkDown).arg(cycle);
}

struct LoggedEvent {
  LogLevel level;
  std::string event;
  Json data;
};

QString show(const Json& v) {
  return QString::fromStdString(v.dump());
}
QString show(const std::string& v) {
  return QString::fromStdString(v);
}
QString show(const std::vector<std::string>& v) {
  return show(Json(v));
}
QString show(const std::optional<std::string>& v) {
  return v ? show(*v) : QStringLiteral("<none>");
}
QString show(const std::optional<std::vector<std::string>>& v) {
  return v ? show(*v) : QStringLiteral("<none>");
}
QString show(const std::optional<std::chrono::milliseconds>& v) {
  return v ? QString::number(v->count()) + QStringLiteral(" ms") : QStringLiteral("<none>");
}

StubReply ok(const Json& business) {
  return StubReply{200, business.dump()};
}

// An answer nested far deeper than any real one: reading, copying or logging
// it level by level would overflow the stack.
std::string deeplyNested() {
  const std::size_t depth = 200000;
  return R"({"ok":true,"data":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

}  // namespace

class TransportTest : public QObject {
  Q_OBJECT

  std::filesystem::path _dir;
  std::unique_ptr<prefs::PreferencesStore> _store;
  std::unique_ptr<ApiUrlManager> _urls;
  std::unique_ptr<VirtualScheduler> _scheduler;
  std::shared_ptr<FakeCore> _core;
  std::vector<LoggedEvent> _events;
  std::mutex _eventsMutex;
  std::shared_ptr<TunnelState> _tunnel = std::make_shared<TunnelState>();
  int _proxyPort = 7890;
  int _case = 0;
  // Attempts abandoned by a time-out finish later, during another test;
  // what they touch is kept alive until the end.
  std::vector<std::unique_ptr<VirtualScheduler>> _retiredSchedulers;
  std::vector<std::unique_ptr<ApiUrlManager>> _retiredManagers;
  std::vector<std::unique_ptr<prefs::PreferencesStore>> _retiredStores;

  std::shared_ptr<ExternalApiClient> client(const std::string& baseUrl,
                                            std::vector<std::string> rescue = {}) {
    ExternalApiClientOptions o;
    o.scheduler = _scheduler.get();
    o.core = _core;
    o.urlManager = _urls.get();
    auto* store = _store.get();
    o.store = [store]() -> prefs::PreferencesStore& { return *store; };
    o.device = DeviceInfo{"test-host", "12"};
    o.localProxyPort = static_cast<std::uint16_t>(_proxyPort);
    o.loadConfig = [baseUrl, rescue]() -> QCoro::Task<ApiClientSettings> {
      ApiClientSettings s;
      s.baseUrl = baseUrl;
      s.requestTimeoutSeconds = 10;
      s.rescueUrls = rescue;
      co_return s;
    };
    o.tunnel = _tunnel;
    return ExternalApiClient::create(std::move(o));
  }

  std::vector<LoggedEvent> events(const std::string& name) {
    std::lock_guard lock(_eventsMutex);
    std::vector<LoggedEvent> out;
    for (auto& e : _events)
      if (e.event == name) out.push_back(e);
    return out;
  }

  static std::string refusedUrl() { return "http://127.0.0.1:" + std::to_string(refusedPort()); }

 private slots:
  void init() {
    _dir = std::filesystem::path(qEnvironmentVariable("MIRAXO_TEST_TMP", "/tmp").toStdString()) /
           ("transport-" + std::to_string(++_case));
    std::filesystem::create_directories(_dir);
    if (_scheduler) _retiredSchedulers.push_back(std::move(_scheduler));
    if (_urls) _retiredManagers.push_back(std::move(_urls));
    if (_store) _retiredStores.push_back(std::move(_store));
    _store = std::make_unique<prefs::PreferencesStore>(_dir / "prefs.sqlite3");
    auto* store = _store.get();
    _urls = ApiUrlManager::create([store]() -> prefs::PreferencesStore& { return *store; });
    _scheduler = std::make_unique<VirtualScheduler>();
    _core = std::make_shared<FakeCore>();
    _tunnel = std::make_shared<TunnelState>();
    _proxyPort = refusedPort();
    {
      std::lock_guard lock(_eventsMutex);
      _events.clear();
    }
    setApiLogSink([this](LogLevel level, std::string_view event, const Json& data) {
      std::lock_guard lock(_eventsMutex);
      _events.push_back({level, std::string(event), data});
    });
  }

  void cleanup() { setApiLogSink({}); }

  void businessErrorAtLevelOneIsNotRetried() {
    StubServer backup([](const RecordedRequest&) { return ok(Json{{"ok", true}}); });
    _store->setTextList(prefs::keys::kFailoverBaseUrls, {backup.baseUrl()});
    _core->scriptPost("", [](const Json&) {
      return FakeCore::business(Json{{"ok", false}, {"message", "密码错误"}});
    });
    auto c = client("https://api.example.test");
    QCOMPARE(failureOf([&] {
               runTask(c->_postEncrypted("/api/user/auth/login", Json{{"password", "hunter22"}}));
             }),
             QStringLiteral("密码错误"));
    QCOMPARE(backup.requestCount(), 0u);
    QVERIFY(events("api.failover.level2_start").empty());
    // The payload reaches the log only masked.
    QCOMPARE(show(events("api.request").at(0).data["payload"]["password"]), show(Json("h******2")));
    QCOMPARE(show(_core->postCalls().at(0).args["payload"]["password"]), show(Json("hunter22")));
    QCOMPARE(show(_core->postCalls().at(0).exportName), show(std::string("PostEncryptedAPI")));
  }

  void deadPrimaryPromotesWorkingBackupOnce() {
    const std::string primary = refusedUrl();
    const std::string deadBackup = refusedUrl();
    StubServer backup([](const RecordedRequest& r) {
      return StubReply{200, sealedAnswer(Json{{"ok", true}, {"echo", payloadOfRequest(r.body)}})};
    });
    // The primary appears in the backup list too: it must not be tried twice.
    _store->setTextList(prefs::keys::kFailoverBaseUrls, {primary, deadBackup, backup.baseUrl()});
    _core->scriptPost(
        "", [](const Json&) { return FakeCore::failure("dial tcp 127.0.0.1: connection refused"); });
    _core->scriptPost(backup.baseUrl(), [](const Json&) {
      return FakeCore::business(Json{{"ok", true}, {"n", 2}});
    });
    auto c = client(primary);

    const Json answer = runTask(c->_postEncrypted("/api/user/heartbeat", Json{{"access_token", "abcdef"}}));
    QCOMPARE(show(answer["echo"]["access_token"]), show(Json("abcdef")));
    QCOMPARE(backup.requestCount(), 1u);
    const auto req = backup.requests().front();
    QCOMPARE(show(req.target), show(std::string("/api/user/heartbeat")));
    QCOMPARE(show(req.headers.at("cache-control")),
             show(std::string("no-cache, no-store, max-age=0, must-revalidate")));
    QCOMPARE(show(req.headers.at("pragma")), show(std::string("no-cache")));
    QVERIFY(req.contentType.rfind("application/json", 0) == 0);

    std::vector<std::string> tried;
    for (auto& e : events("api.failover.level2_try")) tried.push_back(e.data["url"]);
    QCOMPARE(show(tried), show((std::vector<std::string>{deadBackup, backup.baseUrl()})));
    QCOMPARE(show(events("api.failover.level2_start").at(0).data["backup_count"]), show(Json(2)));
    QCOMPARE(show(events("api.failover.level1_failed").at(0).data["cb_failures"]), show(Json(1)));
    QCOMPARE(show(_urls->activeBaseUrl()), show(backup.baseUrl()));
    QCOMPARE(show(_store->getText(prefs::keys::kFailoverActiveUrl)),
             show(std::optional<std::string>(backup.baseUrl())));
    QCOMPARE(c->primaryFailureCount(), 2);
    QCOMPARE(c->failoverCycle(), 1);

    // The next call starts at the promoted URL through the library's URL export.
    const Json second = runTask(c->_postEncrypted("/api/user/regions", Json::object()));
    QCOMPARE(show(second["n"]), show(Json(2)));
    const auto last = _core->postCalls().back();
    QCOMPARE(show(last.exportName), show(std::string("PostEncryptedAPIWithURL")));
    QCOMPARE(show(last.args["base_url"]), show(Json(backup.baseUrl())));
    QCOMPARE(c->primaryFailureCount(), 0);
  }

  void plainAnswerBodyIsLoggedMasked() {
    // A backup that answers without an envelope: its body goes to the log
    // with the token masked, and the caller still gets the token.
    StubServer backup([](const RecordedRequest&) {
      return ok(Json{{"ok", true}, {"data", {{"access_token", "tok-1234567890"}, {"user", "ann"}}}});
    });
    _store->setTextList(prefs::keys::kFailoverBaseUrls, {backup.baseUrl()});
    _core->scriptPost(
        "", [](const Json&) { return FakeCore::failure("dial tcp 127.0.0.1: connection refused"); });
    auto c = client(refusedUrl());
    const Json answer = runTask(c->_postEncrypted("/api/user/auth/login", Json{{"password", "hunter22"}}));
    QCOMPARE(show(answer["data"]["access_token"]), show(Json("tok-1234567890")));
    const auto raw = events("api.response.raw");
    QCOMPARE(raw.size(), std::size_t(1));
    const std::string body = raw.front().data["body"].get<std::string>();
    QVERIFY2(body.find("tok-1234567890") == std::string::npos, body.c_str());
    QVERIFY2(body.find("\"user\":\"ann\"") != std::string::npos, body.c_str());
  }

  void directIpSendsPrimaryHostAndAcceptsSelfSignedCertificate() {
    const auto certDir = _dir / "tls";
    writeSelfSignedCertificate(certDir);
    StubServer ip(
        [](const RecordedRequest&) {
          return StubReply{200, sealedAnswer(Json{{"ok", true}, {"via", "ip"}})};
        },
        &certDir);
    _store->setTextList(prefs::keys::kFailoverDirectIps, {ip.baseUrl()});
    _core->scriptPost("", [](const Json&) { return std::nullopt; });  // library unavailable
    auto c = client("https://api.example.test:8443");
    const Json answer = runTask(c->_postEncrypted("/api/user/regions", Json::object()));
    QCOMPARE(show(answer["via"]), show(Json("ip")));
    QCOMPARE(show(ip.requests().at(0).host), show(std::string("api.example.test")));
    QCOMPARE(show(events("api.failover.level1_failed").at(0).data["error"]),
             show(Json("DLL API 请求服务不可用")));
    QCOMPARE(show(events("api.request").back().data["skip_tls"]), show(Json(true)));
    // Direct-IP URLs are never promoted.
    QCOMPARE(show(_urls->activeBaseUrl()), show(std::string("https://api.example.test:8443")));
  }

  void localProxyOnlyWhileTunnelRuns() {
    StubServer proxy([](const RecordedRequest&) { return ok(Json{{"ok", true}, {"via", "proxy"}}); });
    _proxyPort = proxy.port();
    _core->scriptPost("", [](const Json&) { return FakeCore::failure("i/o timeout"); });
    auto c = client("http://api.example.test");

    QCOMPARE(failureOf([&] { runTask(c->_postEncrypted("/api/user/heartbeat", Json::object())); }),
             networkDown(1));
    QCOMPARE(show(events("api.failover.level4_skipped").at(0).data["reason"]),
             show(Json("vpn_not_connected")));
    QCOMPARE(proxy.requestCount(), 0u);
    // Without rescue sources the rescue comes back empty.
    QVERIFY(!events("api.failover.level5_empty").empty());

    _tunnel->setUp(true);
    const Json answer = runTask(c->_postEncrypted("/api/user/heartbeat", Json::object()));
    QCOMPARE(show(answer["via"]), show(Json("proxy")));
    QCOMPARE(show(proxy.requests().at(0).target),
             show(std::string("http://api.example.test/api/user/heartbeat")));
    QCOMPARE(show(events("api.failover.level4_start").at(0).data["url"]),
             show(Json("http://api.example.test/api/user/heartbeat (via 127.0.0.1:" +
                       std::to_string(_proxyPort) + ")")));
  }

  void hangingBackupIsAbandonedAfterFiveSeconds() {
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    StubServer slow([&](const RecordedRequest&) {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return release; });
      return ok(Json{{"ok", true}, {"late", true}});
    });
    StubServer fast([](const RecordedRequest&) { return ok(Json{{"ok", true}, {"fast", true}}); });
    _store->setTextList(prefs::keys::kFailoverBaseUrls, {slow.baseUrl(), fast.baseUrl()});
    _core->scriptPost("", [](const Json&) { return FakeCore::failure("context deadline exceeded"); });
    auto c = client("https://api.example.test");
    bool advanced = false;
    const Json answer = runTask(c->_postEncrypted("/x", Json::object()), [&] {
      if (!advanced && slow.requestCount() == 1) {
        advanced = true;
        _scheduler->advance(std::chrono::seconds(5));
      }
    });
    {
      std::lock_guard lock(m);
      release = true;
    }
    cv.notify_all();
    QCOMPARE(show(answer["fast"]), show(Json(true)));
    QVERIFY(
        events("api.failover.level2_url_failed").at(0).data["error"].get<std::string>().find("timed out") !=
        std::string::npos);
    QCOMPARE(show(_urls->activeBaseUrl()), show(fast.baseUrl()));
  }

  void rescueTriesSecondSourceAndRestartsTheCall() {
    StubServer target([](const RecordedRequest&) { return ok(Json{{"ok", true}}); });
    const std::string dead = refusedUrl();
    StubServer cdn([&](const RecordedRequest& r) {
      if (r.target == "/a.txt") return StubReply{404, "missing", "text/plain"};
      return StubReply{200, "# mirrors\n\nftp://old.example\n " + target.baseUrl() + " \n" + dead + "\n",
                       "text/plain"};
    });
    _core->scriptPost("", [](const Json&) { return FakeCore::failure("HTTP 503 Service Unavailable"); });
    _core->scriptPost(target.baseUrl(), [](const Json&) {
      return FakeCore::business(Json{{"ok", true}, {"r", 1}});
    });
    auto c = client("https://api.example.test", {cdn.baseUrl() + "/a.txt", cdn.baseUrl() + "/b.txt"});

    const Json answer = runTask(c->_postEncrypted("/api/user/regions", Json::object()));
    QCOMPARE(show(answer["r"]), show(Json(1)));
    QCOMPARE(show(events("cdn.rescue.http_error").at(0).data["status"]), show(Json(404)));
    const auto parsed = events("cdn.rescue.parsed").at(0).data;
    QCOMPARE(show(parsed["total_lines"]), show(Json(6)));
    QCOMPARE(show(parsed["valid_urls"]), show(Json(2)));
    const auto rescued = events("api.failover.level5_rescued").at(0).data;
    QCOMPARE(show(rescued["new_active"]), show(Json(target.baseUrl())));
    QCOMPARE(show(rescued["next_cycle"]), show(Json(2)));
    QCOMPARE(show(events("api.failover.l1_start").back().data["cycle"]), show(Json(2)));
    QCOMPARE(show(_store->getTextList(prefs::keys::kFailoverBaseUrls)),
             show(std::optional<std::vector<std::string>>({target.baseUrl(), dead})));
    QCOMPARE(c->failoverCycle(), 1);
    QCOMPARE(show(_core->postCalls().back().args["base_url"]), show(Json(target.baseUrl())));
  }

  void fiveFailingCyclesStopRescuing() {
    const std::string dead = refusedUrl();
    StubServer cdn([&](const RecordedRequest&) { return StubReply{200, dead + "\n", "text/plain"}; });
    _core->scriptPost("", [](const Json&) { return FakeCore::failure("connection reset by peer"); });
    _core->scriptPost(dead, [](const Json&) { return FakeCore::failure("connection reset by peer"); });
    auto c = client("https://api.example.test", {cdn.baseUrl() + "/list.txt"});

    QCOMPARE(failureOf([&] { runTask(c->_postEncrypted("/x", Json::object())); }), networkDown(5));
    QCOMPARE(cdn.requestCount(), 4u);
    QCOMPARE(show(events("api.failover.max_cycles_reached").at(0).data["max_cycles"]), show(Json(5)));
    // The cycle is not reset: the next failing call goes without a rescue.
    QCOMPARE(failureOf([&] { runTask(c->_postEncrypted("/x", Json::object())); }), networkDown(5));
    QCOMPARE(cdn.requestCount(), 4u);
  }

  void coreLibraryReplies_data() {
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no text") << QString() << networkDown(1);
    QTest::newRow("blank") << QStringLiteral("  ") << networkDown(1);
    QTest::newRow("not an object") << QStringLiteral("[1]") << QStringLiteral("DLL API 返回格式无效");
    QTest::newRow("library error") << QStringLiteral(R"({"ok":false,"error":"envelope key mismatch"})")
                                   << QStringLiteral("envelope key mismatch");
    QTest::newRow("failure without error")
        << QStringLiteral(R"({"ok":false,"error":null})") << networkDown(1);
    QTest::newRow("business missing")
        << QStringLiteral(R"({"ok":true,"business":"x"})") << QStringLiteral("DLL API 业务响应格式无效");
    QTest::newRow("business error without message")
        << QStringLiteral(R"({"ok":true,"business":{"ok":false}})") << QStringLiteral("接口调用失败");
  }

  void coreLibraryReplies() {
    QFETCH(QString, reply);
    QFETCH(QString, expected);
    const std::optional<std::string> text =
        reply.isNull() ? std::nullopt : std::optional<std::string>(reply.toStdString());
    _core->scriptPost("", [text](const Json&) { return text; });
    auto c = client("https://api.example.test");
    QCOMPARE(failureOf([&] { runTask(c->_postEncrypted("/x", Json::object())); }), expected);
  }

  void appClientAnswers_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << 200 << QStringLiteral(" \n") << QStringLiteral("接口返回空响应");
    QTest::newRow("array") << 200 << QStringLiteral("[]") << QStringLiteral("接口返回格式无效");
    QTest::newRow("plain business despite 500")
        << 500 << QStringLiteral(R"({"ok":true,"payload":"only"})") << QStringLiteral("ok");
    QTest::newRow("business error") << 200 << QStringLiteral(R"({"ok":false,"message":"会员已过期"})")
                                    << QStringLiteral("会员已过期");
    QTest::newRow("nested too deep") << 200 << QString::fromStdString(deeplyNested())
                                     << QStringLiteral("接口返回格式无效");
  }

  // What one attempt with the app's own client makes of a body: a backup
  // attempt either answers the call or logs its failure and moves on.
  void appClientAnswers() {
    QFETCH(int, status);
    QFETCH(QString, body);
    QFETCH(QString, expected);
    const std::string text = body.toStdString();
    StubServer server([&](const RecordedRequest&) { return StubReply{status, text}; });
    _store->setTextList(prefs::keys::kFailoverBaseUrls, {server.baseUrl()});
    auto c = client("https://api.example.test");
    QString outcome = QStringLiteral("ok");
    try {
      runTask(c->_postEncrypted("/x", Json::object()));
    } catch (const std::exception&) {
      outcome = QString::fromStdString(
          events("api.failover.level2_url_failed").at(0).data["error"].get<std::string>());
    }
    QCOMPARE(outcome, expected);
  }

  void serverTimeOffsetFromSecondsAndMilliseconds() {
    const auto base = VirtualScheduler::defaultWallBase();
    const auto baseSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(base.time_since_epoch()).count();
    const Json answers[] = {Json{{"ok", true}, {"data", {{"server_time", baseSeconds + 90}}}},
                            Json{{"ok", true}, {"server_time", (baseSeconds - 2) * 1000}}};
    int i = 0;
    _core->scriptPost("", [&](const Json&) { return FakeCore::business(answers[i++]); });
    auto c = client("https://api.example.test");
    runTask(c->_postEncrypted("/x", Json::object()));
    QCOMPARE(show(c->serverTimeOffset()),
             show(std::optional<std::chrono::milliseconds>(std::chrono::seconds(90))));
    runTask(c->_postEncrypted("/x", Json::object()));
    QCOMPARE(show(c->serverTimeOffset()),
             show(std::optional<std::chrono::milliseconds>(std::chrono::seconds(-2))));
  }

  void plainCallLadder() {
    StubServer notFound([](const RecordedRequest&) { return StubReply{404, R"({"ok":false})"}; });
    StubServer backup([](const RecordedRequest&) {
      return ok(Json{{"ok", true}, {"data", {{"version", "2.0.0"}}}});
    });
    _store->setTextList(prefs::keys::kFailoverBaseUrls, {backup.baseUrl()});
    auto c = client(notFound.baseUrl());
    QCOMPARE(failureOf([&] { runTask(c->_postPlainJsonWithFailover()); }),
             QStringLiteral(R"(明文接口 HTTP 404: {"ok":false})"));
    QCOMPARE(backup.requestCount(), 0u);
    const auto req = notFound.requests().at(0);
    QCOMPARE(show(req.target), show(std::string("/api/app-version")));
    QCOMPARE(show(req.body), show(std::string(R"({"platform":"windows"})")));

    // A refused primary moves on to the backup, which is promoted.
    _store->remove(prefs::keys::kFailoverActiveUrl);
    auto c2 = client(refusedUrl());
    const AppVersionInfo info = runTask(c2->fetchAppVersion());
    QCOMPARE(show(info.version), show(std::string("2.0.0")));
    QCOMPARE(show(_urls->activeBaseUrl()), show(backup.baseUrl()));
    QCOMPARE(c2->failoverCycle(), 1);

    StubServer deep([](const RecordedRequest&) { return StubReply{200, deeplyNested()}; });
    _store->remove(prefs::keys::kFailoverActiveUrl);
    _store->setTextList(prefs::keys::kFailoverBaseUrls, {});
    QCOMPARE(failureOf([&] { runTask(client(deep.baseUrl())->_postPlainJsonWithFailover()); }),
             QStringLiteral("明文接口返回格式无效"));
  }
};

QTEST_GUILESS_MAIN(TransportTest)
#include "transport_test.moc"
