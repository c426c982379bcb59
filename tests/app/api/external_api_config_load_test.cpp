// The process-wide configuration load: shared by concurrent callers, the
// library asked on a worker thread, a failed load forgotten.

#include <QCoro/QCoroTask>
#include <QSemaphore>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <filesystem>
#include <fstream>

#include "app/api/external_api_config.h"

using namespace miraxo;
using namespace miraxo::api;
namespace fs = std::filesystem;

namespace {

// Plays the core library. Each query counts itself and records the thread it ran on. It can then
// block on the semaphore, throw, or return the scripted text.
class FakeProvider : public CoreConfigProvider {
 public:
  std::optional<std::string> effectiveApiConfig() override {
    ++calls;
    worker = QThread::currentThread();
    // Only one query is expected per load, so the single release() in each test frees it. The
    // second caller must then be waiting on the first caller's load, not running its own.
    if (gated) gate.acquire();
    if (throws) throw std::runtime_error("library gone");
    return text;
  }
  // These are atomic because the query runs on a worker thread while the test thread reads them
  // afterwards.
  std::atomic<int> calls{0};
  std::atomic<QThread*> worker{nullptr};
  std::optional<std::string> text;
  bool throws = false;
  // While gated the query blocks until release(), so that several callers
  // are surely waiting on the same load.
  bool gated = false;
  QSemaphore gate;
};

// A complete library reply. request_timeout_seconds is 20 and heartbeat_interval_seconds is 60, so
// a test can tell whether a value came from the library or from a file.
const char* kCoreConfig =
    "{\"heartbeat_interval_seconds\": 60, \"heartbeat_failure_disconnect_threshold\": 5,"
    " \"mihomo_url_test_interval_seconds\": 45, \"mihomo_url_test_tolerance\": 0,"
    " \"mihomo_url_test_url\": \"https://core.example/204\", "
    "\"mihomo_url_test_failure_reconnect_threshold\": 4,"
    " \"mihomo_url_test_result_stale_seconds\": 120, \"connect_node_timeout_seconds\": 15,"
    " \"connect_node_timeout_retry_count\": 0, \"region_cache_days\": 3, \"request_timeout_seconds\": 20}";

struct Attempt {
  std::shared_ptr<const ExternalApiConfig> config;
  QString error;
};

// Turns the ApiConfigError from the shared load into data. A test can then await several callers
// and compare their outcomes without a try block for each one.
QCoro::Task<Attempt> attemptLoad() {
  try {
    auto config = co_await ExternalApiConfig::load();
    co_return Attempt{config, {}};
  } catch (const ApiConfigError& e) {
    co_return Attempt{nullptr, QString::fromUtf8(e.what())};
  }
}

}  // namespace

class ExternalApiConfigLoadTest : public QObject {
  Q_OBJECT

 private:
  fs::path _root;
  std::shared_ptr<FakeProvider> _provider;

 private slots:
  void init() {
    const char* base = std::getenv("MIRAXO_TEST_TMP");
    // Each test function gets its own folder under MIRAXO_TEST_TMP, or under the system temp
    // folder when that variable is unset. Removing the folder first drops files left by an earlier
    // run.
    _root = fs::path(base ? base : fs::temp_directory_path().c_str()) / QTest::currentTestFunction();
    fs::remove_all(_root);
    fs::create_directories(_root);
    _provider = std::make_shared<FakeProvider>();
    // The fake provider must be installed before the reset. The reset drops any cached or pending
    // load, so the next load() asks this provider.
    ExternalApiConfig::setCoreConfigProvider(_provider);
    // Search only the test folder, never the source tree's shipped file.
    ExternalApiConfig::resetForTesting(std::vector<fs::path>{_root});
  }

  void cleanup() {
    // Detaches the provider and resets to the default search, so the next test or suite starts
    // with no cached configuration.
    ExternalApiConfig::setCoreConfigProvider(nullptr);
    ExternalApiConfig::resetForTesting();
  }

  void concurrentCallersShareOneLoad() {
    _provider->text = kCoreConfig;
    _provider->gated = true;
    auto first = attemptLoad();
    auto second = attemptLoad();
    // Released only after both coroutines have started, so both are already waiting when the one
    // query answers.
    _provider->gate.release();
    const Attempt a = QCoro::waitFor(first);
    const Attempt b = QCoro::waitFor(second);
    QVERIFY2(a.config, qPrintable(a.error));
    QCOMPARE(a.config, b.config);
    // A count of 1 shows the second caller joined the pending load instead of starting its own.
    QCOMPARE(_provider->calls.load(), 1);
    QVERIFY(_provider->worker.load() != nullptr);
    // Shows that the provider ran off the calling thread.
    QVERIFY(_provider->worker.load() != QThread::currentThread());
    QCOMPARE(a.config->requestTimeoutSeconds, 20);

    // Later calls get the same configuration without asking again.
    const Attempt c = QCoro::waitFor(attemptLoad());
    QCOMPARE(c.config, a.config);
    QCOMPARE(_provider->calls.load(), 1);
  }

  void fileFoundByTheSearchOverridesTheLibrary() {
    _provider->text = kCoreConfig;
    fs::create_directories(_root / "config");
    // The file sets only request_timeout_seconds (7). Every other value still comes from the
    // library, so heartbeat stays at the library's 60.
    std::ofstream(_root / "config" / "api.yaml") << "request_timeout_seconds: 7\n";
    const Attempt a = QCoro::waitFor(attemptLoad());
    QVERIFY2(a.config, qPrintable(a.error));
    QCOMPARE(a.config->requestTimeoutSeconds, 7);
    QCOMPARE(a.config->heartbeatIntervalSeconds, 60);
  }

  void failedLoadIsDroppedAndRetried() {
    _provider->throws = true;  // a failing library only removes its source
    _provider->gated = true;
    auto first = attemptLoad();
    auto second = attemptLoad();
    _provider->gate.release();
    const Attempt a = QCoro::waitFor(first);
    const Attempt b = QCoro::waitFor(second);
    QVERIFY(!a.config);
    // A throwing provider counts as no library text. With no file either, the load ends in the
    // missing-required error, and both waiters get the same message.
    QCOMPARE(a.error, QStringLiteral("config/api.yaml 缺少必填字段"));
    QCOMPARE(b.error, a.error);
    QCOMPARE(_provider->calls.load(), 1);

    _provider->throws = false;
    _provider->gated = false;
    _provider->text = kCoreConfig;
    const Attempt c = QCoro::waitFor(attemptLoad());
    QVERIFY2(c.config, qPrintable(c.error));
    // A second query shows the failed result was not cached; the next caller triggers a fresh
    // load.
    QCOMPARE(_provider->calls.load(), 2);
  }

  void malformedFileFailsEveryWaiter() {
    _provider->text = kCoreConfig;
    fs::create_directories(_root / "config");
    std::ofstream(_root / "config" / "api.yaml") << "- 1\n- 2\n";
    const Attempt a = QCoro::waitFor(attemptLoad());
    // The file's root is a YAML list, so the error text for a non-object root wins even though the
    // library reply is usable.
    QCOMPARE(a.error, QStringLiteral("config/api.yaml 根节点必须是对象"));
    fs::remove(_root / "config" / "api.yaml");
    // With the file gone the load succeeds from the library, which shows the parse failure was not
    // kept either.
    const Attempt b = QCoro::waitFor(attemptLoad());
    QVERIFY2(b.config, qPrintable(b.error));
  }
};

QTEST_GUILESS_MAIN(ExternalApiConfigLoadTest)
#include "external_api_config_load_test.moc"
