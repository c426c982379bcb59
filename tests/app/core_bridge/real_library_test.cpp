// Smoke path over the real core library: it loads, passes the SetDevMode
// check, and its answers read strictly into the status records.

#include <QCoreApplication>
#include <QTest>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "app/core_bridge/core_library.h"
#include "app/core_bridge/ffi_vpn_core.h"
#include "task_capture.h"

using namespace miraxo::core;

namespace {

// Waits for `task`; a failure becomes the test's failure with its message.
template <typename T>
std::optional<T> settle(QCoro::Task<T> task) {
  std::optional<T> value;
  std::exception_ptr error;
  QCoro::waitFor(capture(std::move(task), value, error));
  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      qWarning("core call failed: %s", e.what());
    }
  }
  return value;
}

}  // namespace

class RealCoreLibraryTest : public QObject {
  Q_OBJECT

 private slots:
  void answersReadAsStatusRecords() {
    auto library = std::make_shared<const CoreLibrary>(REAL_CORE_PATH);
    QCOMPARE(library->loadError(), std::string());
    auto core = VpnCoreFactory::create(library);
    QVERIFY(dynamic_cast<FfiVpnCore*>(core.get()));

    const auto status = settle(core->queryStatus());
    QVERIFY(status);
    QVERIFY(!status->running);
    QVERIFY(!status->core.empty());
    QVERIFY(settle(core->queryGuardianStatus()));
    QVERIFY(settle(core->queryUrlTestHealth()));
    // The working directory is the test's own temporary folder, so the
    // runtime log part reads nothing of the real home.
    QVERIFY(settle(core->getConnectionLogs()));
  }
};

QTEST_GUILESS_MAIN(RealCoreLibraryTest)
#include "real_library_test.moc"
