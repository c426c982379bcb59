// The library-backed core, the preview core and TunService driven through a
// scripted stand-in library that exports the same names.

#include <dlfcn.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <type_traits>

#include "app/async/virtual_scheduler.h"
#include "app/core_bridge/core_errors.h"
#include "app/core_bridge/core_library.h"
#include "app/core_bridge/ffi_vpn_core.h"
#include "app/core_bridge/local_preview_vpn_core.h"
#include "app/core_bridge/tun_service.h"
#include "task_capture.h"

using namespace miraxo::core;
using miraxo::StateError;
namespace fs = std::filesystem;

namespace {

// The test's own reference to the scripted library (the same instance the
// bridge opens) and its control exports.
struct Script {
  // dlopen of a path already loaded returns the same reference-counted instance, so answers and
  // counters set through this handle are those the bridge's calls see.
  void* handle = dlopen(SCRIPT_CORE_PATH, RTLD_NOW | RTLD_LOCAL);
  // Looks up an export by name and calls it as the given function type, which must match the
  // export exactly.
  template <typename Fn>
  Fn* fn(const char* name) const {
    return reinterpret_cast<Fn*>(dlsym(handle, name));
  }
  void reset() const { fn<void()>("ScriptReset")(); }
  // The answer stays in force for later calls until changed or reset(); a null pointer is also
  // accepted.
  void answer(const char* name, const char* text) const {
    fn<void(const char*, const char*)>("ScriptSetAnswer")(name, text);
  }
  int calls(const char* name) const { return fn<int(const char*)>("ScriptCalls")(name); }
  int frees() const { return fn<int()>("ScriptFrees")(); }
  int nullFrees() const { return fn<int()>("ScriptNullFrees")(); }
  int devMode() const { return fn<int()>("ScriptDevMode")(); }
  std::string lastArgument() const {
    char buffer[4096];
    fn<void(char*, int)>("ScriptLastArgument")(buffer, sizeof buffer);
    return buffer;
  }
  void hold(const char* name) const { fn<void(const char*)>("ScriptHold")(name); }
  void release(const char* name) const { fn<void(const char*)>("ScriptRelease")(name); }
  // Blocks until a call to the named export is parked by hold(), giving up after 10'000; true only
  // when the export reports 1.
  bool waitHeld(const char* name) const {
    return fn<int(const char*, int)>("ScriptWaitHeld")(name, 10'000) == 1;
  }
};

// Runs a task to completion through QCoro::waitFor. capture stores the result or the thrown
// exception; a void task gets a bool slot because std::optional<void> is not allowed. The
// exception is rethrown so failureOf can catch it by type.
template <typename T>
T await(QCoro::Task<T> task) {
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
  std::exception_ptr error;
  QCoro::waitFor(capture(std::move(task), value, error));
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<T>) return std::move(*value);
}

// Exceptions of other types propagate and fail the test; a task that succeeds yields "<no
// failure>", which never equals an expected message.
template <typename Error, typename T>
std::string failureOf(QCoro::Task<T> task) {
  try {
    await(std::move(task));
  } catch (const Error& e) {
    return e.what();
  }
  return "<no failure>";
}

void writeFile(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  // Binary mode writes "\n" as one byte, so "line\n" is exactly five bytes when file sizes are
  // compared.
  std::ofstream(file, std::ios::binary) << text;
}

}  // namespace

class CoreBridgeLibraryTest : public QObject {
  Q_OBJECT

 private:
  Script _script;
  std::shared_ptr<const CoreLibrary> _library = std::make_shared<const CoreLibrary>(SCRIPT_CORE_PATH);
  fs::path _dir;
  fs::path _log;

 private slots:
  void initTestCase() {
    QVERIFY2(_script.handle, dlerror());
    const char* base = std::getenv("MIRAXO_TEST_TMP");
    // The process id in the name keeps concurrent runs apart; MIRAXO_TEST_TMP overrides the temp
    // base.
    _dir =
        fs::path(base ? base : fs::temp_directory_path().string()) / ("bridge_" + std::to_string(::getpid()));
    _log = _dir / "log" / "runtime.log";
  }
  // Before each test, answers and counters return to their start, the heartbeat log empties, and
  // the directory is removed so no runtime log exists until a test writes one.
  void init() {
    _script.reset();
    clearHeartbeatLog();
    fs::remove_all(_dir);
  }
  void cleanupTestCase() { fs::remove_all(_dir); }

  // A library that loads yields FfiVpnCore even when SetDevMode is missing; that lack surfaces
  // only when a call is made, as a CoreLibraryError naming the export. A library that cannot load
  // yields LocalPreviewVpnCore, whose status is not running and carries the load failure with the
  // file name.
  void factoryPicksTheCoreByWhetherTheLibraryLoads() {
    auto ffi = VpnCoreFactory::create(_library);
    QVERIFY(dynamic_cast<FfiVpnCore*>(ffi.get()));
    // A library without SetDevMode still loads: the check comes with each call.
    auto nodev = VpnCoreFactory::create(std::make_shared<const CoreLibrary>(SCRIPT_CORE_NODEV_PATH));
    QVERIFY(dynamic_cast<FfiVpnCore*>(nodev.get()));
    const std::string lookup = failureOf<CoreLibraryError>(nodev->queryStatus());
    QVERIFY2(lookup.find("SetDevMode") != std::string::npos, lookup.c_str());

    auto preview = VpnCoreFactory::create(std::make_shared<const CoreLibrary>("libmiraxovpn_core_absent.so"));
    QVERIFY(dynamic_cast<LocalPreviewVpnCore*>(preview.get()));
    const VpnStatus status = await(preview->queryStatus());
    QVERIFY(!status.running);
    QCOMPARE(status.core, std::string("MiraxoCore"));
    QVERIFY(status.error && status.error->starts_with("Windows DLL 加载失败："));
    QVERIFY2(status.error->find("libmiraxovpn_core_absent.so") != std::string::npos, status.error->c_str());
  }

  void previewSimulatesACoreAndCarriesTheLoadFailure() {
    LocalPreviewVpnCore core("load failed", _log);
    // The active profile is the profile's text in its original key order, and while up the preview
    // reports healthy with delay 120.
    const VpnStatus up = await(core.connectMap(Json::parse(R"({"b":1,"a":"x"})")));
    QCOMPARE(up.activeProfile, std::string(R"({"b":1,"a":"x"})"));
    QVERIFY(up.running);
    QCOMPARE(up.runtimeConfig, std::string("core/config/runtime.yaml"));
    QCOMPARE(up.logDir, std::string("log"));
    QCOMPARE(up.exitIp, std::string("检测中"));
    QCOMPARE(await(core.queryUrlTestHealth()), (UrlTestHealthResult{true, 120}));
    QCOMPARE(await(core.probeExitIp()), (ExitIpProbeResult{"203.0.113.10", 120, std::nullopt}));

    // After disconnect the status is the default one except for the error, which is the text given
    // to the constructor; the health and exit-IP probes then report down, the latter with
    // "service_not_running".
    const VpnStatus down = await(core.disconnect());
    VpnStatus expected;
    expected.error = "load failed";
    QCOMPARE(down, expected);
    QCOMPARE(await(core.queryUrlTestHealth()), (UrlTestHealthResult{false, 0}));
    QCOMPARE(await(core.probeExitIp()), (ExitIpProbeResult{"", 120, std::string("service_not_running")}));
    QCOMPARE(await(core.queryGuardianStatus()), GuardianStatus{});
    QCOMPARE(await(core.diagnoseNetworkRescue()), (NetworkRescueReport{true, {}, std::nullopt}));
  }

  // Without a runtime log the snapshot uses a fixed path, development mode and a placeholder entry
  // ahead of the heartbeats. Once the runtime log exists its path and mode replace those, and its
  // lines merge with heartbeats by timestamp: the 09:00 line, the 10:00 beat, the 11:00 line.
  void previewLogsShowThePlaceholderOrTheRuntimeLog() {
    LocalPreviewVpnCore core("load failed", _log);
    appendHeartbeatLog({"2025-03-01T10:00:00", "INFO", "beat", ""});
    ConnectionLogSnapshot s = await(core.getConnectionLogs());
    QCOMPARE(s.path, std::string("temp/log/miraxovpn.log"));
    QCOMPARE(s.mode, std::string("development"));
    QCOMPARE(s.error, std::optional<std::string>("load failed"));
    QCOMPARE(s.entries.size(), std::size_t(2));
    QCOMPARE(s.entries[0].timestamp, std::string("预览模式"));
    QCOMPARE(s.entries[0].message, s.entries[0].raw);
    QCOMPARE(s.entries[1].message, std::string("beat"));

    writeFile(_log, R"({"timestamp":"2025-03-01T11:00:00","event":"a","message":"later","mode":"client"})"
                    "\n"
                    R"({"timestamp":"2025-03-01T09:00:00","event":"a","message":"earlier","mode":"client"})"
                    "\n");
    s = await(core.getConnectionLogs());
    QCOMPARE(s.path, _log.string());
    QCOMPARE(s.mode, std::string("client"));
    QCOMPARE(s.error, std::optional<std::string>("load failed"));
    QCOMPARE(s.entries.size(), std::size_t(3));
    QCOMPARE(s.entries[0].message, std::string("earlier"));
    QCOMPARE(s.entries[1].message, std::string("beat"));
    QCOMPARE(s.entries[2].message, std::string("later"));

    // Clearing truncates the runtime log to zero bytes, keeping the file, and empties the
    // heartbeat log.
    await(core.clearConnectionLogs());
    QCOMPARE(fs::file_size(_log), std::uintmax_t(0));
    QVERIFY(heartbeatLogCopy().empty());
  }

  // A wrongly typed running flag reads as false, while a wrongly typed core name, a non-object
  // answer or text that is not JSON each throws. Each of the five non-null answers is freed once.
  void textCallsAreReadStrictlyAndEveryTextIsFreedOnce() {
    FfiVpnCore core(_library, _log);
    _script.answer("QueryStatus", R"({"running":true,"core":"C","exit_ip":"1.1.1.1"})");
    VpnStatus s = await(core.queryStatus());
    QVERIFY(s.running);
    QCOMPARE(s.exitIp, std::string("1.1.1.1"));

    _script.answer("QueryStatus", R"({"running":"yes"})");
    QVERIFY(!await(core.queryStatus()).running);
    _script.answer("QueryStatus", R"({"core":7})");
    QVERIFY(!failureOf<CoreFormatError>(core.queryStatus()).empty());
    _script.answer("QueryStatus", "[]");
    QVERIFY(!failureOf<CoreFormatError>(core.queryStatus()).empty());
    _script.answer("QueryStatus", "no json");
    QVERIFY(!failureOf<Json::parse_error>(core.queryStatus()).empty());
    QCOMPARE(_script.frees(), 5);

    // Null reads as the empty text, which is not JSON; null is not freed.
    _script.answer("QueryStatus", nullptr);
    QVERIFY(!failureOf<Json::parse_error>(core.queryStatus()).empty());
    QCOMPARE(_script.frees(), 5);
    QCOMPARE(_script.nullFrees(), 0);

    // 2.9 is truncated to 2 failures, and a missing max_retries falls back to 5.
    _script.answer("QueryGuardianStatus", R"({"consecutive_failures":2.9,"needs_full_reconnect":true})");
    const GuardianStatus g = await(core.queryGuardianStatus());
    QCOMPARE(g.consecutiveFailures, std::int64_t(2));
    QCOMPARE(g.maxRetries, std::int64_t(5));
    // The non-object item 1 is skipped, leaving one item; hasIssues is true because that item is
    // unhealthy, although the report itself says healthy.
    _script.answer("RepairNetworkRescue", R"({"healthy":true,"items":[{"healthy":false,"key":"proxy"},1]})");
    const NetworkRescueReport r = await(core.repairNetworkRescue());
    QCOMPARE(r.items.size(), std::size_t(1));
    QVERIFY(r.hasIssues());
    _script.answer("ProbeExitIP", R"({"exit_ip":"8.8.8.8","elapsed_ms":12})");
    QCOMPARE(await(core.probeExitIp()).exitIp, std::string("8.8.8.8"));
    _script.answer("QueryURLTestHealth", R"({"healthy":true,"latest_delay_ms":42,"error":null})");
    QCOMPARE(await(core.queryUrlTestHealth()), (UrlTestHealthResult{true, 42}));
  }

  // Any non-empty answer from the start export, even a single space, is a refusal: it becomes the
  // StateError message unchanged and no status query follows. The profile reaches the library as
  // its dump() text.
  void connectMapReportsARefusedStartWithTheLibrarysText() {
    FfiVpnCore core(_library, _log);
    _script.answer("QueryStatus", R"({"running":true,"active_profile":"p"})");
    const Json profile = Json::parse(R"({"outbound":{"server":"127.0.0.1","port":443},"mode":"smart"})");

    // The library's text is the message as it is, even one that looks like the
    // bridge's own marker.
    for (const char* refusal : {"端口被占用", "error: nested", " "}) {
      _script.reset();
      _script.answer("StartZurazozUror", refusal);
      QCOMPARE(failureOf<StateError>(core.connectMap(profile)), std::string(refusal));
      QCOMPARE(_script.calls("QueryStatus"), 0);
      QCOMPARE(_script.lastArgument(), profile.dump());
    }

    _script.reset();
    _script.answer("QueryStatus", R"({"running":true,"active_profile":"p"})");
    // An empty or null answer counts as accepted; each success then reads the status once, hence
    // two QueryStatus calls.
    for (const char* accepted : {"", static_cast<const char*>(nullptr)}) {
      _script.answer("StartZurazozUror", accepted);
      const VpnStatus s = await(core.connectMap(profile));
      QVERIFY(s.running);
      QCOMPARE(s.activeProfile, std::string("p"));
    }
    QCOMPARE(_script.calls("QueryStatus"), 2);
  }

  // setDevMode passes 1 or 0; disconnect calls the stop export and then reads the status, while
  // stopNow calls the stop export directly with no task to await.
  void voidCallsReachTheLibrary() {
    FfiVpnCore core(_library, _log);
    await(core.setDevMode(true));
    QCOMPARE(_script.devMode(), 1);
    await(core.setDevMode(false));
    QCOMPARE(_script.devMode(), 0);
    await(core.acknowledgeGuardianReconnect());
    QCOMPARE(_script.calls("AcknowledgeGuardianReconnect"), 1);

    _script.answer("QueryStatus", R"({"running":false})");
    QVERIFY(!await(core.disconnect()).running);
    QCOMPARE(_script.calls("StopZurazozUror"), 1);
    QCOMPARE(_script.calls("QueryStatus"), 1);
    core.stopNow();
    QCOMPARE(_script.calls("StopZurazozUror"), 2);
  }

  // hold parks QueryStatus inside the library; a guardian query still finishes meanwhile, so one
  // slow call does not block the others.
  void slowCallsDoNotHoldUpOthersAndCanBeAbandoned() {
    FfiVpnCore core(_library, _log);
    _script.answer("QueryStatus", R"({"running":true})");
    _script.answer("QueryGuardianStatus", R"({"state":"healthy"})");
    _script.hold("QueryStatus");
    QCoro::Task<VpnStatus> slow = core.queryStatus();
    QVERIFY(_script.waitHeld("QueryStatus"));
    // Another operation completes while the first is still inside the library.
    QCOMPARE(await(core.queryGuardianStatus()).state, std::string("healthy"));

    // A caller that gives up in virtual time gets none; the late answer is dropped.
    miraxo::VirtualScheduler scheduler;
    // waitAtMost races the call against 5000 ms of virtual time; advancing by that much ends the
    // wait empty while the call stays parked.
    auto limited = scheduler.waitAtMost(std::chrono::milliseconds(5000), core.queryStatus());
    QVERIFY(_script.waitHeld("QueryStatus"));
    scheduler.advance(std::chrono::milliseconds(5000));
    QVERIFY(!await(std::move(limited)).has_value());

    _script.release("QueryStatus");
    QVERIFY(await(std::move(slow)).running);
    // Polls for up to 10'000 ms until the library has counted both QueryStatus calls.
    QTRY_COMPARE_WITH_TIMEOUT(_script.calls("QueryStatus"), 2, 10'000);
  }

  // With no runtime log and no heartbeats the library snapshot comes back unchanged: entries
  // unsorted, error untrimmed, its own path and mode.
  void logsMergeTheLibraryTheRuntimeLogAndHeartbeats() {
    FfiVpnCore core(_library, _log);
    _script.answer("GetConnectionLogs",
                   R"({"path":"core.log","mode":"core-mode","error":" core broke ","entries":[
        {"timestamp":"2025-03-01T10:00:03","message":"c3"},
        {"timestamp":"2025-03-01T10:00:01","message":"c1","level":"error"}]})");

    // Nothing else to merge: the library's snapshot as it came.
    ConnectionLogSnapshot s = await(core.getConnectionLogs());
    QCOMPARE(s.mode, std::string("core-mode"));
    QCOMPARE(s.error, std::optional<std::string>(" core broke "));
    QCOMPARE(s.entries.at(0).message, std::string("c3"));

    writeFile(_log, R"({"timestamp":"2025-03-01T10:00:02","event":"connect.flow.started","message":"r2"})"
                    "\n");
    appendHeartbeatLog({"2025-03-01T10:00:04", "INFO", "h4", ""});
    appendHeartbeatLog({"", "INFO", "untimed", ""});
    // With three sources the paths join with " | ", the mode becomes development, the error is
    // trimmed, entries sort by timestamp with untimed ones first, runtime lines get their event in
    // brackets, and levels are upper-cased.
    s = await(core.getConnectionLogs());
    QCOMPARE(s.path, "core.log | " + _log.string());
    QCOMPARE(s.mode, std::string("development"));
    QCOMPARE(s.error, std::optional<std::string>("core broke"));
    std::vector<std::string> order;
    for (const auto& e : s.entries) order.push_back(e.message);
    QCOMPARE(order, (std::vector<std::string>{"untimed", "c1", "r2 [connect.flow.started]", "c3", "h4"}));
    QCOMPARE(s.entries[1].level, std::string("ERROR"));

    // At most 500 after merging: the newest.
    Json many = Json::object({{"entries", Json::array()}});
    for (int i = 0; i < 600; ++i) {
      char ts[32];
      // Entry i is stamped at hour 11 + i/60, minute i%60, so i = 75 gives 12:15 and i = 599 gives
      // 20:59. The cap of 500 from 603 entries drops the untimed beat, the runtime line, h4 and
      // library entries 0 to 99.
      std::snprintf(ts, sizeof ts, "2025-03-01T%02d:%02d:00", 11 + i / 60, i % 60);
      many["entries"].push_back({{"timestamp", ts}, {"message", std::to_string(i)}});
    }
    const std::string manyText = many.dump();
    _script.answer("GetConnectionLogs", manyText.c_str());
    s = await(core.getConnectionLogs());
    QCOMPARE(s.entries.size(), std::size_t(500));
    QCOMPARE(s.entries.back().message, std::string("599"));
    // The library gives no path here, so only the runtime log's path remains, and with no library
    // error none is reported.
    QCOMPARE(s.path, _log.string());
    QCOMPARE(s.error, std::optional<std::string>());

    _script.answer("GetConnectionLogs", R"({"entries":[3]})");
    QVERIFY(!failureOf<CoreFormatError>(core.getConnectionLogs()).empty());
    _script.answer("GetConnectionLogs", nullptr);
    QVERIFY(!failureOf<Json::parse_error>(core.getConnectionLogs()).empty());
  }

  // The library is asked first: a non-empty answer is thrown as StateError and leaves the
  // five-byte runtime log and the heartbeat untouched; an empty answer lets both be cleared.
  void clearingStopsAtTheLibrarysRefusal() {
    FfiVpnCore core(_library, _log);
    writeFile(_log, "line\n");
    appendHeartbeatLog({"", "INFO", "beat", ""});
    _script.answer("ClearConnectionLogs", "日志被占用");
    QCOMPARE(failureOf<StateError>(core.clearConnectionLogs()), std::string("日志被占用"));
    QCOMPARE(fs::file_size(_log), std::uintmax_t(5));
    QCOMPARE(heartbeatLogCopy().size(), std::size_t(1));

    _script.answer("ClearConnectionLogs", "");
    await(core.clearConnectionLogs());
    QCOMPARE(fs::file_size(_log), std::uintmax_t(0));
    QVERIFY(heartbeatLogCopy().empty());
  }

  // Replies are envelopes with ok, data and error. ok false without an error gives the
  // unknown_error suffix after the fixed prefix, text that is not JSON gives
  // parse_response_failed, and all three answers are freed.
  void tunServiceInstallsAndQueriesThroughTheLibrary() {
    TunService service(_library);
    _script.answer("TunServiceInstall", R"({"ok":true,"data":null,"error":null})");
    await(service.installService());
    _script.answer("TunServiceInstall", R"({"ok":false})");
    QCOMPARE(failureOf<StateError>(service.installService()), std::string("TUN 服务安装失败：unknown_error"));
    _script.answer("TunServiceInstall", "<html>");
    QCOMPARE(failureOf<StateError>(service.installService()),
             std::string("TUN 服务安装失败：parse_response_failed"));
    QCOMPARE(_script.frees(), 3);

    // A null answer is handed to FreeCString too, then fails without the prefix.
    _script.answer("TunServiceInstall", nullptr);
    const std::string nullFailure = failureOf<CoreLibraryError>(service.installService());
    QVERIFY2(nullFailure.find("TunServiceInstall") != std::string::npos, nullFailure.c_str());
    QCOMPARE(_script.nullFrees(), 1);

    // Readiness holds when data reports adapter_exists true with no version; version 1 makes it
    // false. Without data the service reads as not running. A null status throws from queryStatus,
    // yet isServiceReady turns that failure into false.
    _script.answer("TunServiceStatus", R"({"ok":true,"data":{"adapter_exists":true}})");
    QVERIFY(await(service.isServiceReady()));
    _script.answer("TunServiceStatus", R"({"ok":true,"data":{"adapter_exists":true,"version":1}})");
    QVERIFY(!await(service.isServiceReady()));
    _script.answer("TunServiceStatus", R"({"ok":true})");
    QVERIFY(!await(service.queryStatus()).running);
    _script.answer("TunServiceStatus", nullptr);
    QVERIFY(!failureOf<CoreLibraryError>(service.queryStatus()).empty());
    QVERIFY(!await(service.isServiceReady()));

    // No SetDevMode check on this path.
    TunService nodev(std::make_shared<const CoreLibrary>(SCRIPT_CORE_NODEV_PATH));
    QVERIFY(!await(nodev.isServiceReady()));  // its own (unscripted) copy answers ""

    // A library that cannot load makes isServiceReady false, while installService throws a
    // CoreLibraryError naming the missing path.
    TunService absent(std::make_shared<const CoreLibrary>("/nonexistent/libmiraxovpn_core.so"));
    QVERIFY(!await(absent.isServiceReady()));
    const std::string loadFailure = failureOf<CoreLibraryError>(absent.installService());
    QVERIFY2(loadFailure.find("/nonexistent/libmiraxovpn_core.so") != std::string::npos, loadFailure.c_str());
  }
};

// QTEST_GUILESS_MAIN runs the private slots under a QCoreApplication; the .moc include is needed
// because the Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(CoreBridgeLibraryTest)
#include "library_test.moc"
