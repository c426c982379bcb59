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

// This is the message the caller sees once every level of the ladder has failed; %1 takes the
// number of the failover cycle reached.
const char* kNetworkDown = "网络不可用：已尝试 %1 轮容灾（主链路/备用域名/IP直连/VPN隧道/CDN救援均失败）";

QString networkDown(int cycle) {
  return QString::fromUtf8(kNetworkDown).arg(cycle);
}

// One event captured by the log sink installed in init.
struct LoggedEvent {
  LogLevel level;
  std::string event;
  Json data;
  std::chrono::milliseconds at;  // virtual time since the test's start
};

// The show overloads turn values into QString so that QCOMPARE prints both sides readably on a
// mismatch.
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
  // 200000 opening and closing brackets build a valid but extremely deep array under data.
  const std::size_t depth = 200000;
  return R"({"ok":true,"data":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

// Answers each request with its headers and then, for as long as it runs,
// one byte of body for every grant() of the test.
class TricklingServer {
 public:
  TricklingServer() {
    // Each chunk waits for a grant or for stop. Returning false ends the response, so stopping
    // releases a provider that is blocked waiting.
    _server.Post(".*", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/json", [this](std::size_t, httplib::DataSink& sink) {
        std::unique_lock lock(_mutex);
        _cv.wait(lock, [this] { return _grants > 0 || _stop; });
        if (_stop) return false;
        --_grants;
        ++_sent;
        lock.unlock();
        // One space byte per grant, so the test controls exactly how fast the body arrives.
        return sink.write(" ", 1);
      });
    });
    _port = _server.bind_to_any_port("127.0.0.1");
    _thread = std::thread([this] { _server.listen_after_bind(); });
    while (!_server.is_running()) std::this_thread::yield();
  }
  ~TricklingServer() {
    {
      std::lock_guard lock(_mutex);
      // Stop is set and all waiters are woken before the server stops. Otherwise stop() would wait
      // on a provider still blocked in wait.
      _stop = true;
    }
    _cv.notify_all();
    _server.stop();
    _thread.join();
  }
  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(_port); }
  void grant() {
    {
      std::lock_guard lock(_mutex);
      ++_grants;
    }
    _cv.notify_all();
  }
  int sent() {
    std::lock_guard lock(_mutex);
    return _sent;
  }

 private:
  httplib::Server _server;
  std::thread _thread;
  int _port = 0;
  std::mutex _mutex;
  std::condition_variable _cv;
  int _grants = 0;
  int _sent = 0;
  bool _stop = false;
};

}  // namespace

// init gives each test slot a fresh store, URL manager, scheduler, fake core and tunnel state. The
// client helper wires them into an ExternalApiClient.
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
  // This is the local proxy port handed to clients. init resets it to a refused port, so level 4
  // fails unless a test points it at a stub.
  int _proxyPort = 7890;
  // Numbers each test's directory so the tests' preference databases never share a path.
  int _case = 0;
  // Attempts abandoned by a time-out finish later, during another test;
  // what they touch is kept alive until the end.
  std::vector<std::unique_ptr<VirtualScheduler>> _retiredSchedulers;
  std::vector<std::unique_ptr<ApiUrlManager>> _retiredManagers;
  std::vector<std::unique_ptr<prefs::PreferencesStore>> _retiredStores;

  // The config loader always yields the given base URL, rescue URLs and request timeout. Store and
  // URL manager are captured by raw pointer, and the retirement lists keep those pointers valid.
  std::shared_ptr<ExternalApiClient> client(const std::string& baseUrl, std::vector<std::string> rescue = {},
                                            int requestTimeoutSeconds = 10) {
    ExternalApiClientOptions o;
    o.scheduler = _scheduler.get();
    o.core = _core;
    o.urlManager = _urls.get();
    auto* store = _store.get();
    o.store = [store]() -> prefs::PreferencesStore& { return *store; };
    o.device = DeviceInfo{"test-host", "12"};
    o.localProxyPort = static_cast<std::uint16_t>(_proxyPort);
    o.loadConfig = [baseUrl, rescue, requestTimeoutSeconds]() -> QCoro::Task<ApiClientSettings> {
      ApiClientSettings s;
      s.baseUrl = baseUrl;
      s.requestTimeoutSeconds = requestTimeoutSeconds;
      s.rescueUrls = rescue;
      co_return s;
    };
    o.tunnel = _tunnel;
    return ExternalApiClient::create(std::move(o));
  }

  // Returns a copy of the matching events, taken under the lock, since attempts on other threads
  // may log meanwhile.
  std::vector<LoggedEvent> events(const std::string& name) {
    std::lock_guard lock(_eventsMutex);
    std::vector<LoggedEvent> out;
    for (auto& e : _events)
      if (e.event == name) out.push_back(e);
    return out;
  }

  static std::string refusedUrl() { return "http://127.0.0.1:" + std::to_string(refusedPort()); }

 private slots:
  // The previous test's scheduler, URL manager and store move to the retirement lists instead of
  // being destroyed. The sink stamps every event with the current scheduler's virtual elapsed
  // time.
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
    // A port with no listener, so the level 4 local proxy is refused unless a test points it at a
    // stub.
    _proxyPort = refusedPort();
    {
      std::lock_guard lock(_eventsMutex);
      _events.clear();
    }
    setApiLogSink([this](LogLevel level, std::string_view event, const Json& data) {
      std::lock_guard lock(_eventsMutex);
      _events.push_back({level, std::string(event), data, _scheduler->elapsed()});
    });
  }

  void cleanup() { setApiLogSink({}); }

  // A business refusal at the first level is the outcome: the backup is never contacted, level 2
  // never starts, and the thrown message is the backend's own.
  void businessErrorAtLevelOneIsNotRetried() {
    StubServer backup([](const RecordedRequest&) { return ok(Json{{"ok", true}}); });
    _store->setTextList(prefs::keys::kFailoverBaseUrls, {backup.baseUrl()});
    std::size_t loggedBeforeReturn = 99;
    // The script reads the log from inside the library call. This shows that the request event is
    // written only after the call returns.
    _core->scriptPost("", [&](const Json&) {
      loggedBeforeReturn = events("api.request").size();
      return FakeCore::business(Json{{"ok", false}, {"message", "密码错误"}});
    });
    auto c = client("https://api.example.test");
    QCOMPARE(failureOf([&] {
               runTask(c->postEncrypted("/api/user/auth/login", Json{{"password", "hunter22"}}));
             }),
             QStringLiteral("密码错误"));
    QCOMPARE(backup.requestCount(), 0u);
    // The request is logged once the library call has returned.
    QCOMPARE(loggedBeforeReturn, std::size_t(0));
    QCOMPARE(events("api.request").size(), std::size_t(1));
    QVERIFY(events("api.failover.level2_start").empty());
    // The payload reaches the log only masked.
    QCOMPARE(show(events("api.request").at(0).data["payload"]["password"]), show(Json("h******2")));
    QCOMPARE(show(_core->postCalls().at(0).args["payload"]["password"]), show(Json("hunter22")));
    QCOMPARE(show(_core->postCalls().at(0).exportName), show(std::string("PostEncryptedAPI")));
  }

  // With the primary refused, level 2 walks the backups in stored order and skips the primary's
  // duplicate. It fails on the dead backup, succeeds on the stub, and stores the stub as active.
  void deadPrimaryPromotesWorkingBackupOnce() {
    const std::string primary = refusedUrl();
    const std::string deadBackup = refusedUrl();
    StubServer backup([](const RecordedRequest& r) {
      // The stub echoes the payload opened by payloadOfRequest, which proves the body went out in
      // the fake envelope.
      return StubReply{200, sealedAnswer(Json{{"ok", true}, {"echo", payloadOfRequest(r.body)}}, r.body)};
    });
    // The primary appears in the backup list too: it must not be tried twice.
    _store->setTextList(prefs::keys::kFailoverBaseUrls, {primary, deadBackup, backup.baseUrl()});
    _core->scriptPost(
        "", [](const Json&) { return FakeCore::failure("dial tcp 127.0.0.1: connection refused"); });
    _core->scriptPost(backup.baseUrl(), [](const Json&) {
      return FakeCore::business(Json{{"ok", true}, {"n", 2}});
    });
    auto c = client(primary);

    const Json answer = runTask(c->postEncrypted("/api/user/heartbeat", Json{{"access_token", "abcdef"}}));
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
    // backup_count is 2, not 3, because the primary's duplicate is dropped from the list.
    QCOMPARE(show(events("api.failover.level2_start").at(0).data["backup_count"]), show(Json(2)));
    QCOMPARE(show(events("api.failover.level1_failed").at(0).data["cb_failures"]), show(Json(1)));
    QCOMPARE(show(_urls->activeBaseUrl()), show(backup.baseUrl()));
    QCOMPARE(show(_store->getText(prefs::keys::kFailoverActiveUrl)),
             show(std::optional<std::string>(backup.baseUrl())));
    // The failure counter reads 2 after this one failing call. A later success at the promoted URL
    // resets it to 0, as the end of the test checks.
    QCOMPARE(c->primaryFailureCount(), 2);
    QCOMPARE(c->failoverCycle(), 1);

    // The next call starts at the promoted URL through the library's URL export.
    const Json second = runTask(c->postEncrypted("/api/user/regions", Json::object()));
    QCOMPARE(show(second["n"]), show(Json(2)));
    const auto last = _core->postCalls().back();
    QCOMPARE(show(last.exportName), show(std::string("PostEncryptedAPIWithURL")));
    QCOMPARE(show(last.args["base_url"]), show(Json(backup.baseUrl())));
    QCOMPARE(c->primaryFailureCount(), 0);
  }

  void plainAnswerIsRefusedAndLoggedMasked() {
    // A backup that answers without an envelope could be anyone on the way:
    // its answer is no data. Its body reaches the log with the token masked.
    StubServer backup([](const RecordedRequest&) {
      return ok(Json{{"ok", true}, {"data", {{"access_token", "tok-1234567890"}, {"user", "ann"}}}});
    });
    _store->setTextList(prefs::keys::kFailoverBaseUrls, {backup.baseUrl()});
    _core->scriptPost(
        "", [](const Json&) { return FakeCore::failure("dial tcp 127.0.0.1: connection refused"); });
    const std::string primary = refusedUrl();
    auto c = client(primary);
    QCOMPARE(failureOf([&] {
               runTask(c->postEncrypted("/api/user/auth/login", Json{{"password", "hunter22"}}));
             }),
             networkDown(1));
    // The plain answer fails the only level 2 attempt with the unencrypted-response error, and the
    // whole ladder then fails in cycle 1. Nothing was promoted, so the primary stays active.
    QCOMPARE(show(events("api.failover.level2_url_failed").at(0).data["error"]),
             show(Json("接口返回了未加密的响应")));
    QCOMPARE(show(_urls->activeBaseUrl()), show(primary));
    const auto raw = events("api.response.raw");
    QCOMPARE(raw.size(), std::size_t(1));
    const std::string body = raw.front().data["body"].get<std::string>();
    // Exactly one raw-body event is logged. The token value must be absent from it, while the
    // non-secret user field survives.
    QVERIFY2(body.find("tok-1234567890") == std::string::npos, body.c_str());
    QVERIFY2(body.find("\"user\":\"ann\"") != std::string::npos, body.c_str());
  }

  // With the core returning no text, level 3 reaches the direct-IP stub over HTTPS despite its
  // self-signed certificate. The Host header carries the primary's host name without the port, and
  // the request log records skip_tls as true.
  void directIpSendsPrimaryHostAndAcceptsSelfSignedCertificate() {
    const auto certDir = _dir / "tls";
    writeSelfSignedCertificate(certDir);
    StubServer ip(
        [](const RecordedRequest& r) {
          return StubReply{200, sealedAnswer(Json{{"ok", true}, {"via", "ip"}}, r.body)};
        },
        &certDir);
    _store->setTextList(prefs::keys::kFailoverDirectIps, {ip.baseUrl()});
    _core->scriptPost("", [](const Json&) { return std::nullopt; });  // library unavailable
    auto c = client("https://api.example.test:8443");
    const Json answer = runTask(c->postEncrypted("/api/user/regions", Json::object()));
    QCOMPARE(show(answer["via"]), show(Json("ip")));
    QCOMPARE(show(ip.requests().at(0).host), show(std::string("api.example.test")));
    QCOMPARE(show(events("api.failover.level1_failed").at(0).data["error"]),
             show(Json("DLL API 请求服务不可用")));
    QCOMPARE(show(events("api.request").back().data["skip_tls"]), show(Json(true)));
    // Direct-IP URLs are never promoted.
    QCOMPARE(show(_urls->activeBaseUrl()), show(std::string("https://api.example.test:8443")));
  }

  // Level 4 uses the local proxy only while the tunnel state is up. The proxy stub then receives
  // the absolute URL as target, the form an HTTP proxy request takes.
  void localProxyOnlyWhileTunnelRuns() {
    StubServer proxy([](const RecordedRequest& r) {
      return StubReply{200, sealedAnswer(Json{{"ok", true}, {"via", "proxy"}}, r.body)};
    });
    _proxyPort = proxy.port();
    _core->scriptPost("", [](const Json&) { return FakeCore::failure("i/o timeout"); });
    auto c = client("http://api.example.test");

    QCOMPARE(failureOf([&] { runTask(c->postEncrypted("/api/user/heartbeat", Json::object())); }),
             networkDown(1));
    QCOMPARE(show(events("api.failover.level4_skipped").at(0).data["reason"]),
             show(Json("vpn_not_connected")));
    QCOMPARE(proxy.requestCount(), 0u);
    // Without rescue sources the rescue comes back empty.
    QVERIFY(!events("api.failover.level5_empty").empty());

    // Raising the tunnel on the same client makes the next call reach the proxy.
    _tunnel->setUp(true);
    const Json answer = runTask(c->postEncrypted("/api/user/heartbeat", Json::object()));
    QCOMPARE(show(answer["via"]), show(Json("proxy")));
    QCOMPARE(show(proxy.requests().at(0).target),
             show(std::string("http://api.example.test/api/user/heartbeat")));
    QCOMPARE(show(events("api.failover.level4_start").at(0).data["url"]),
             show(Json("http://api.example.test/api/user/heartbeat (via 127.0.0.1:" +
                       std::to_string(_proxyPort) + ")")));
  }

  // The slow backup blocks its server thread until released. While only the slow request has
  // arrived, onIdle advances virtual time by a second per turn, so level 2's 5 s per-URL limit
  // expires in virtual time and the ladder moves on to the fast backup.
  void hangingBackupIsAbandonedAfterFiveSeconds() {
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    StubServer slow([&](const RecordedRequest&) {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return release; });
      return ok(Json{{"ok", true}, {"late", true}});
    });
    StubServer fast([](const RecordedRequest& r) {
      return StubReply{200, sealedAnswer(Json{{"ok", true}, {"fast", true}}, r.body)};
    });
    _store->setTextList(prefs::keys::kFailoverBaseUrls, {slow.baseUrl(), fast.baseUrl()});
    _core->scriptPost("", [](const Json&) { return FakeCore::failure("context deadline exceeded"); });
    // The request's own limit is far away: only the ladder's 5 s can end the wait.
    auto c = client("https://api.example.test", {}, 600);
    const Json answer = runTask(c->postEncrypted("/x", Json::object()), [&] {
      if (slow.requestCount() == 1 && fast.requestCount() == 0) _scheduler->advance(std::chrono::seconds(1));
    });
    {
      // Releasing the slow handler lets its server thread finish, so the StubServer destructor can
      // join it.
      std::lock_guard lock(m);
      release = true;
    }
    cv.notify_all();
    QCOMPARE(show(answer["fast"]), show(Json(true)));
    const auto tries = events("api.failover.level2_try");
    QCOMPARE(tries.size(), std::size_t(2));
    // The second try is logged exactly 5000 virtual ms after the first, the sum of five one-second
    // advances.
    QCOMPARE((tries[1].at - tries[0].at).count(), std::int64_t(5000));
    QCOMPARE(show(events("api.failover.level2_url_failed").at(0).data["error"]),
             show(Json("请求超时：5 秒内未完成 (timeout)")));
    QCOMPARE(show(_urls->activeBaseUrl()), show(fast.baseUrl()));
  }

  // Each row names the level where the refusing stub is placed.
  void businessAnswerEndsTheLadderAtEveryLevel_data() {
    QTest::addColumn<int>("level");
    QTest::newRow("backup") << 2;
    QTest::newRow("direct ip") << 3;
    QTest::newRow("local proxy") << 4;
  }

  // The backend has answered: its refusal is the call's outcome, no later
  // level or rescue runs, and the address is kept as the working one.
  void businessAnswerEndsTheLadderAtEveryLevel() {
    QFETCH(int, level);
    StubServer refusing([](const RecordedRequest& r) {
      return StubReply{200, sealedAnswer(Json{{"ok", false}, {"message", "密码错误"}}, r.body)};
    });
    StubServer later([](const RecordedRequest& r) {
      return StubReply{200, sealedAnswer(Json{{"ok", true}}, r.body)};
    });
    // The rescue source lists `later`, so any rescue would show up as requests to both cdn and
    // later.
    StubServer cdn([&](const RecordedRequest&) {
      return StubReply{200, later.baseUrl() + "\n", "text/plain"};
    });
    const std::string primary = refusedUrl();
    // At level 2, `later` is also listed as a direct IP, so a ladder that went on past the refusal
    // would reach it. At levels 3 and 4 the refusing stub is the direct IP or the proxy.
    if (level == 2) {
      _store->setTextList(prefs::keys::kFailoverBaseUrls, {refusing.baseUrl()});
      _store->setTextList(prefs::keys::kFailoverDirectIps, {later.baseUrl()});
    } else if (level == 3) {
      _store->setTextList(prefs::keys::kFailoverDirectIps, {refusing.baseUrl()});
    } else {
      _proxyPort = refusing.port();
      _tunnel->setUp(true);
    }
    _core->scriptPost("", [](const Json&) { return FakeCore::failure("dial tcp: connection refused"); });
    auto c = client(primary, {cdn.baseUrl() + "/list.txt"});

    QCOMPARE(failureOf([&] {
               runTask(c->postEncrypted("/api/user/auth/login", Json{{"password", "hunter22"}}));
             }),
             QStringLiteral("密码错误"));
    QCOMPARE(refusing.requestCount(), 1u);
    QCOMPARE(later.requestCount(), 0u);
    QCOMPARE(cdn.requestCount(), 0u);
    // Only a level 2 backup is promoted; a direct IP or a proxy leaves the primary active.
    QCOMPARE(show(_urls->activeBaseUrl()), show(level == 2 ? refusing.baseUrl() : primary));
    QCOMPARE(c->failoverCycle(), 1);
    QCOMPARE(c->primaryFailureCount(), 2);
  }

  // An entry that is no URL at all is a bad entry, not a network failure:
  // it gets its own event, and the plain ladder does not count it as an
  // attempt (the "网络连接失败" path is for real connections only).
  void malformedAddressesAreSkippedNotFailed() {
    // The stub answers the plain version request with an unsealed body and everything else sealed.
    StubServer ip([](const RecordedRequest& r) {
      if (r.target == "/api/app-version") return ok(Json{{"ok", true}, {"data", {{"version", "3.1.0"}}}});
      return StubReply{200, sealedAnswer(Json{{"ok", true}, {"via", "ip"}}, r.body)};
    });
    _store->setTextList(prefs::keys::kFailoverBaseUrls, {"not a url", "https://"});
    _store->setTextList(prefs::keys::kFailoverDirectIps, {"https://[::1", ip.baseUrl()});
    _core->scriptPost("", [](const Json&) { return FakeCore::failure("dial tcp: connection refused"); });
    auto c = client(refusedUrl());

    const Json answer = runTask(c->postEncrypted("/x", Json::object()));
    QCOMPARE(show(answer["via"]), show(Json("ip")));
    std::vector<std::string> skipped;
    for (const auto& e : events("api.failover.invalid_url"))
      skipped.push_back(e.data["url"].get<std::string>() + "@" + std::to_string(e.data["level"].get<int>()));
    // Each skipped entry is reported with the level that skipped it, in the order tried.
    QCOMPARE(show(skipped), show(std::vector<std::string>{"not a url@2", "https://@2", "https://[::1@3"}));
    QVERIFY(events("api.failover.level2_url_failed").empty());
    QVERIFY(events("api.request.network_error").empty());

    {
      std::lock_guard lock(_eventsMutex);
      _events.clear();
    }
    // The plain ladder behind fetchAppVersion walks the same lists. It reports the same three bad
    // entries, again without counting any of them as a failed URL.
    const AppVersionInfo info = runTask(c->fetchAppVersion());
    QCOMPARE(show(info.version), show(std::string("3.1.0")));
    QCOMPARE(events("api.failover.invalid_url").size(), std::size_t(3));
    QVERIFY(events("api.failover.plain.level2_url_failed").empty());
    QVERIFY(events("api.failover.plain.level3_url_failed").empty());
  }

  // The raw texts that the user-facing failure texts are chosen by: a
  // socket-level failure says "socket", a time limit says "timeout", and the
  // request's limit covers the whole exchange, not only silence.
  void socketAndTimeLimitFailuresSaySo() {
    _store->setTextList(prefs::keys::kFailoverBaseUrls, {refusedUrl()});
    _core->scriptPost("", [](const Json&) { return FakeCore::failure("dial tcp: connection refused"); });
    auto c = client("https://api.example.test");
    QCOMPARE(failureOf([&] { runTask(c->postEncrypted("/x", Json::object())); }), networkDown(1));
    // A refused connection shows up in the level 2 error as the connection-failed prefix followed
    // by a socket error.
    const std::string refused = events("api.failover.level2_url_failed").at(0).data["error"];
    QVERIFY2(refused.rfind("网络连接失败：socket error: ", 0) == 0, refused.c_str());

    // A primary that keeps sending one byte at a time is cut off at the limit.
    TricklingServer trickle;
    // With the stored active URL and the backups removed, the trickling primary is the only
    // address, so its cut-off ends the ladder.
    _store->remove(prefs::keys::kFailoverActiveUrl);
    _store->remove(prefs::keys::kFailoverBaseUrls);
    auto slow = client(trickle.baseUrl());
    bool advanced = false;
    const QString failure = failureOf([&] {
      // Every turn grants one more byte, so the response never goes silent. After 20 bytes the
      // virtual clock jumps by the 10 s request limit, and the cut-off is logged as a socket
      // timeout although data was still arriving.
      runTask(slow->fetchAppVersion(), [&] {
        trickle.grant();
        if (!advanced && trickle.sent() >= 20) {
          advanced = true;
          _scheduler->advance(std::chrono::seconds(10));
        }
      });
    });
    QCOMPARE(failure, QStringLiteral("版本检查请求失败：全部容灾通道已耗尽"));
    const std::string cut = events("api.failover.plain.level1_failed").at(0).data["error"];
    QVERIFY2(cut.find("socket timeout") != std::string::npos, cut.c_str());
  }

  // The first rescue source answers 404 and is logged. The second yields two usable URLs, the call
  // restarts as cycle 2, and the target becomes active and first in the stored backup list.
  void rescueTriesSecondSourceAndRestartsTheCall() {
    StubServer target([](const RecordedRequest&) { return ok(Json{{"ok", true}}); });
    const std::string dead = refusedUrl();
    StubServer cdn([&](const RecordedRequest& r) {
      if (r.target == "/a.txt") return StubReply{404, "missing", "text/plain"};
      // Only https (or loopback) addresses are taken from a rescue file.
      return StubReply{
          200,
          "# mirrors\n\nftp://old.example\nhttp://mirror.example\n " + target.baseUrl() + " \n" + dead + "\n",
          "text/plain"};
    });
    _core->scriptPost("", [](const Json&) { return FakeCore::failure("HTTP 503 Service Unavailable"); });
    _core->scriptPost(target.baseUrl(), [](const Json&) {
      return FakeCore::business(Json{{"ok", true}, {"r", 1}});
    });
    auto c = client("https://api.example.test", {cdn.baseUrl() + "/a.txt", cdn.baseUrl() + "/b.txt"});

    const Json answer = runTask(c->postEncrypted("/api/user/regions", Json::object()));
    QCOMPARE(show(answer["r"]), show(Json(1)));
    QCOMPARE(show(events("cdn.rescue.http_error").at(0).data["status"]), show(Json(404)));
    const auto parsed = events("cdn.rescue.parsed").at(0).data;
    // Seven lines: the comment, the blank line, ftp, plain http, the padded target, the dead URL
    // and the empty piece after the last newline. Only the target and the dead loopback URL count
    // as valid.
    QCOMPARE(show(parsed["total_lines"]), show(Json(7)));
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

  // The rescue keeps pointing at a dead URL. Cycles 1 to 4 each end in a rescue fetch and cycle 5
  // hits the limit, so the source is read four times and the failure names cycle 5.
  void fiveFailingCyclesStopRescuing() {
    const std::string dead = refusedUrl();
    StubServer cdn([&](const RecordedRequest&) { return StubReply{200, dead + "\n", "text/plain"}; });
    _core->scriptPost("", [](const Json&) { return FakeCore::failure("connection reset by peer"); });
    _core->scriptPost(dead, [](const Json&) { return FakeCore::failure("connection reset by peer"); });
    auto c = client("https://api.example.test", {cdn.baseUrl() + "/list.txt"});

    QCOMPARE(failureOf([&] { runTask(c->postEncrypted("/x", Json::object())); }), networkDown(5));
    QCOMPARE(cdn.requestCount(), 4u);
    QCOMPARE(show(events("api.failover.max_cycles_reached").at(0).data["max_cycles"]), show(Json(5)));
    // The cycle is not reset: the next failing call goes without a rescue.
    QCOMPARE(failureOf([&] { runTask(c->postEncrypted("/x", Json::object())); }), networkDown(5));
    QCOMPARE(cdn.requestCount(), 4u);
  }

  // Each row pairs the raw text the core returns for the primary post with the message the call
  // fails with. There are no backups, so anything taken as a transport failure ends in the
  // network-down text of cycle 1.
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
    // Where the failure came from decides, not the words of the message.
    QTest::newRow("backend refused")
        << QStringLiteral(R"({"ok":false,"error":"EOF: 500 积分不足","backend_answered":true})")
        << QStringLiteral("EOF: 500 积分不足");
    QTest::newRow("nothing answered")
        << QStringLiteral(R"({"ok":false,"error":"维护窗口","backend_answered":false})") << networkDown(1);
    QTest::newRow("business error with transport words")
        << QStringLiteral(R"({"ok":true,"business":{"ok":false,"message":"请求超时 timeout 次数过多"}})")
        << QStringLiteral("请求超时 timeout 次数过多");
    QTest::newRow("business missing")
        << QStringLiteral(R"({"ok":true,"business":"x"})") << QStringLiteral("DLL API 业务响应格式无效");
    QTest::newRow("business error without message")
        << QStringLiteral(R"({"ok":true,"business":{"ok":false}})") << QStringLiteral("接口调用失败");
  }

  void coreLibraryReplies() {
    QFETCH(QString, reply);
    QFETCH(QString, expected);
    // A null QString row makes the script return no text at all, as opposed to the blank row's
    // whitespace.
    const std::optional<std::string> text =
        reply.isNull() ? std::nullopt : std::optional<std::string>(reply.toStdString());
    _core->scriptPost("", [text](const Json&) { return text; });
    auto c = client("https://api.example.test");
    QCOMPARE(failureOf([&] { runTask(c->postEncrypted("/x", Json::object())); }), expected);
  }

  // The rows cover empty and non-array bodies, a sealed answer that is data despite status 500,
  // plain bodies, a body sealed for another request, and the deeply nested body.
  void appClientAnswers_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("body");
    QTest::addColumn<int>("seal");  // 0: the body as it is; 1: sealed for the request; 2: for another one
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << 200 << QStringLiteral(" \n") << 0 << QStringLiteral("接口返回空响应");
    QTest::newRow("array") << 200 << QStringLiteral("[]") << 0 << QStringLiteral("接口返回格式无效");
    QTest::newRow("sealed despite 500")
        << 500 << QStringLiteral(R"({"ok":true})") << 1 << QStringLiteral("ok");
    // Only an answer sealed for this request is data.
    QTest::newRow("plain ok") << 200 << QStringLiteral(R"({"ok":true,"data":{"v":1}})") << 0
                              << QStringLiteral("接口返回了未加密的响应");
    QTest::newRow("plain with payload only") << 200 << QStringLiteral(R"({"ok":true,"payload":"only"})") << 0
                                             << QStringLiteral("接口返回了未加密的响应");
    QTest::newRow("plain refusal keeps its message")
        << 200 << QStringLiteral(R"({"ok":false,"message":"会员已过期"})") << 0
        << QStringLiteral("会员已过期");
    QTest::newRow("sealed for another request")
        << 200 << QStringLiteral(R"({"ok":true})") << 2 << QStringLiteral("接口响应与请求不匹配");
    // The deeply nested body must end in the invalid-format error like any other unusable body.
    QTest::newRow("nested too deep") << 200 << QString::fromStdString(deeplyNested()) << 0
                                     << QStringLiteral("接口返回格式无效");
  }

  // What one attempt with the app's own client makes of a body: a backup
  // attempt either answers the call or logs its failure and moves on.
  void appClientAnswers() {
    QFETCH(int, status);
    QFETCH(QString, body);
    QFETCH(int, seal);
    QFETCH(QString, expected);
    const std::string text = body.toStdString();
    // seal 1 wraps the row's body as an answer to this request; seal 2 then swaps the epk, so the
    // envelope no longer matches the request.
    StubServer server([&](const RecordedRequest& r) {
      if (seal == 0) return StubReply{status, text};
      Json answer = Json::parse(sealedAnswer(Json::parse(text), r.body));
      if (seal == 2) answer["epk"] = "fake-key-of-another-request";
      return StubReply{status, answer.dump()};
    });
    _store->setTextList(prefs::keys::kFailoverBaseUrls, {server.baseUrl()});
    auto c = client("https://api.example.test");
    // A success reports "ok". A failure reports the level 2 error, since the core has no script
    // and level 1 yields nothing.
    QString outcome = QStringLiteral("ok");
    try {
      runTask(c->postEncrypted("/x", Json::object()));
    } catch (const std::exception&) {
      outcome = QString::fromStdString(
          events("api.failover.level2_url_failed").at(0).data["error"].get<std::string>());
    }
    QCOMPARE(outcome, expected);
  }

  // The scheduler's wall clock starts at defaultWallBase and is not advanced here, so the offset
  // equals the server's difference from it. server_time under data as base+90 seconds gives +90 s,
  // and a top-level (base−2)·1000 milliseconds gives −2 s.
  void serverTimeOffsetFromSecondsAndMilliseconds() {
    const auto base = VirtualScheduler::defaultWallBase();
    const auto baseSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(base.time_since_epoch()).count();
    const Json answers[] = {Json{{"ok", true}, {"data", {{"server_time", baseSeconds + 90}}}},
                            Json{{"ok", true}, {"server_time", (baseSeconds - 2) * 1000}}};
    int i = 0;
    // i advances per call, so the first call gets the seconds answer and the second gets the
    // milliseconds one.
    _core->scriptPost("", [&](const Json&) { return FakeCore::business(answers[i++]); });
    auto c = client("https://api.example.test");
    runTask(c->postEncrypted("/x", Json::object()));
    QCOMPARE(show(c->serverTimeOffset()),
             show(std::optional<std::chrono::milliseconds>(std::chrono::seconds(90))));
    runTask(c->postEncrypted("/x", Json::object()));
    QCOMPARE(show(c->serverTimeOffset()),
             show(std::optional<std::chrono::milliseconds>(std::chrono::seconds(-2))));
  }

  // A 503 from the primary counts as nothing answered, and the backup serves the version. A 404 or
  // a 200 refusal is an answer and ends the call with its own message, whatever words it contains.
  void plainCallRetriesOnlyWhenNothingAnswered_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("expected");  // empty: the backup's answer
    QTest::newRow("gateway error") << 503 << QStringLiteral("<html>busy</html>") << QString();
    // The words of an answer do not make it a transport failure.
    QTest::newRow("404 mentioning 500") << 404 << QStringLiteral(R"({"message":"error 500"})")
                                        << QStringLiteral(R"(明文接口 HTTP 404: {"message":"error 500"})");
    QTest::newRow("refusal mentioning timeout")
        << 200 << QStringLiteral(R"({"ok":false,"message":"timeout"})") << QStringLiteral("timeout");
  }

  void plainCallRetriesOnlyWhenNothingAnswered() {
    QFETCH(int, status);
    QFETCH(QString, body);
    QFETCH(QString, expected);
    const std::string text = body.toStdString();
    StubServer primary([&](const RecordedRequest&) { return StubReply{status, text}; });
    StubServer backup([](const RecordedRequest&) {
      return ok(Json{{"ok", true}, {"data", {{"version", "2.0.0"}}}});
    });
    _store->setTextList(prefs::keys::kFailoverBaseUrls, {backup.baseUrl()});
    auto c = client(primary.baseUrl());
    if (expected.isEmpty()) {
      QCOMPARE(show(runTask(c->fetchAppVersion()).version), show(std::string("2.0.0")));
      QCOMPARE(backup.requestCount(), 1u);
    } else {
      QCOMPARE(failureOf([&] { runTask(c->fetchAppVersion()); }), expected);
      QCOMPARE(backup.requestCount(), 0u);
    }
  }

  void plainCallLadder() {
    // The primary's 404 is the answer: the error quotes the status and the body, and the backup is
    // never contacted.
    StubServer notFound([](const RecordedRequest&) { return StubReply{404, R"({"ok":false})"}; });
    StubServer backup([](const RecordedRequest&) {
      return ok(Json{{"ok", true}, {"data", {{"version", "2.0.0"}}}});
    });
    _store->setTextList(prefs::keys::kFailoverBaseUrls, {backup.baseUrl()});
    auto c = client(notFound.baseUrl());
    QCOMPARE(failureOf([&] { runTask(c->fetchAppVersion()); }),
             QStringLiteral(R"(明文接口 HTTP 404: {"ok":false})"));
    QCOMPARE(backup.requestCount(), 0u);
    const auto req = notFound.requests().at(0);
    QCOMPARE(show(req.target), show(std::string("/api/app-version")));
    // The plain version request posts a fixed platform body to /api/app-version.
    QCOMPARE(show(req.body), show(std::string(R"({"platform":"windows"})")));

    // A refused primary moves on to the backup, which is promoted.
    _store->remove(prefs::keys::kFailoverActiveUrl);
    auto c2 = client(refusedUrl());
    const AppVersionInfo info = runTask(c2->fetchAppVersion());
    QCOMPARE(show(info.version), show(std::string("2.0.0")));
    QCOMPARE(show(_urls->activeBaseUrl()), show(backup.baseUrl()));
    // The promotion happened within the first cycle.
    QCOMPARE(c2->failoverCycle(), 1);

    StubServer deep([](const RecordedRequest&) { return StubReply{200, deeplyNested()}; });
    _store->remove(prefs::keys::kFailoverActiveUrl);
    // An empty backup list drops the earlier stub, so the deep body is the only answer and the
    // plain invalid-format error is the result.
    _store->setTextList(prefs::keys::kFailoverBaseUrls, {});
    QCOMPARE(failureOf([&] { runTask(client(deep.baseUrl())->fetchAppVersion()); }),
             QStringLiteral("明文接口返回格式无效"));
  }
};

QTEST_GUILESS_MAIN(TransportTest)
#include "transport_test.moc"
