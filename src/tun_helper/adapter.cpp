/*
 * Keeps the named virtual adapter present and parked on its idle address between uses.
 * openWarmupAdapter reuses an existing device or creates one, and setInterfaceIdle runs the
 * platform's idle-address command with retries. warmUp and rewarmAdapter chain those two steps,
 * then release the handle so that only the persistent device remains. The IPC handlers wrap
 * setInterfaceIdle and uninstallDriver, turning a non-empty error text into a failure response.
 */
#include "adapter.h"

#include "constants.h"
#include "logger.h"
#include "platform/adapter_system.h"

namespace miraxo::tun {
namespace {

constexpr int kIdleAttempts = 5;
constexpr std::chrono::milliseconds kIdlePause{700};

}  // namespace

// Output of up to 200 bytes passes unchanged; longer output keeps its first 200 bytes plus a
// marker.
std::string truncateOutput(const std::string& output) {
  if (output.size() <= 200) return output;
  return output.substr(0, 200) + "...(truncated)";
}

int Adapter::openWarmupAdapter(std::string& error) {
  std::string openError;
  // Opening comes first so that an existing device is reused. The open error is only logged; the
  // error returned to the caller describes only a failed create.
  int handle = _tun.open(_name, openError);
  if (handle >= 0) {
    logf("tun: opened existing adapter %s (device persistent, reused)", quoteText(_name).c_str());
    return handle;
  }
  logf("tun: adapter %s not found (%s), creating persistent device", quoteText(_name).c_str(),
       openError.c_str());
  std::string createError;
  handle = _tun.create(_name, createError);
  if (handle < 0) {
    error = std::string("create ") + adapterWords().driver + " adapter " + quoteText(_name) +
            " (pool=" + kAdapterPool + "): " + createError;
    return -1;
  }
  logf("tun: created adapter %s pool=%s (persistent)", quoteText(_name).c_str(), kAdapterPool);
  return handle;
}

std::string Adapter::setInterfaceIdle() {
  const std::vector<std::string> argv = idleAddressCommand(_name);
  // Success needs the command both to have started and to have exited with 0; any other result is
  // logged and retried.
  for (int attempt = 1; attempt <= kIdleAttempts; ++attempt) {
    const CommandResult r = _commands.run(argv);
    if (r.started && r.exitCode == 0) {
      logf("setInterfaceIdle(%s): ok (attempt %d/%d)", _name.c_str(), attempt, kIdleAttempts);
      return {};
    }
    logf("setInterfaceIdle(%s): attempt %d/%d failed: %s | %s", _name.c_str(), attempt, kIdleAttempts,
         r.error.c_str(), truncateOutput(r.output).c_str());
    // No pause follows the last attempt, and a false return from sleepFor ends the retries early.
    if (attempt < kIdleAttempts && !_sleeper.sleepFor(kIdlePause)) break;
  }
  return "setInterfaceIdle " + quoteText(_name) + ": failed after " + std::to_string(kIdleAttempts) +
         " attempts";
}

void Adapter::warmUp() {
  std::string error;
  const int handle = openWarmupAdapter(error);
  if (handle < 0) {
    logf("service: tun warmup failed (non-fatal): %s", error.c_str());
    return;
  }
  // The handle is closed whether or not the idle address was set; the device itself persists after
  // the close.
  if (auto e = setInterfaceIdle(); !e.empty())
    logf("service: setInterfaceIdle after warmup: %s (non-fatal)", e.c_str());
  _tun.close(handle);
  logf("service: warmup done — adapter handle released, device persists");
}

void Adapter::rewarmAdapter() {
  std::string error;
  const int handle = openWarmupAdapter(error);
  if (handle < 0) {
    logf("rewarmAdapter: %s (non-fatal)", error.c_str());
    return;
  }
  // Runs the same sequence as warmUp; only the log wording differs.
  if (auto e = setInterfaceIdle(); !e.empty())
    logf("rewarmAdapter: setInterfaceIdle: %s (non-fatal)", e.c_str());
  _tun.close(handle);
  logf("rewarmAdapter: adapter %s re-established, handle released", quoteText(_name).c_str());
}

IpcResp Adapter::handleSetIdle(const std::string& id) {
  if (auto e = setInterfaceIdle(); !e.empty()) {
    logf("handleSetIdle: %s", e.c_str());
    // The error text reaches the caller behind a "set_idle_failed:" prefix.
    return IpcResp::failure(id, "set_idle_failed:" + e);
  }
  logf("handleSetIdle: adapter %s set to idle (169.254.0.1/24) successfully", quoteText(_name).c_str());
  return IpcResp::success(id);
}

IpcResp Adapter::handleCleanup(const std::string& id) {
  if (auto e = uninstallDriver(); !e.empty()) {
    logf("handleCleanup: %s", e.c_str());
    // The error text reaches the caller behind a "cleanup_failed:" prefix.
    return IpcResp::failure(id, "cleanup_failed:" + e);
  }
  logf("handleCleanup: tun driver and adapter uninstalled successfully");
  return IpcResp::success(id);
}

// Cleanup fails only when both the device removal and the driver removal fail.
std::string Adapter::uninstallDriver() {
  // Device removal runs first. When it fails, removing the driver is tried as a fallback, and only
  // a failure of that second step produces an error text naming both causes.
  const std::string removeError = removeAdapterDevices(_name, _tun, _commands);
  if (!removeError.empty()) {
    logf("uninstallDriver: device removal failed: %s", removeError.c_str());
    const std::string driverError = _tun.deleteDriver();
    if (!driverError.empty()) {
      const AdapterWords words = adapterWords();
      return std::string(words.driver) + " cleanup failed (" + words.removal + ": " + removeError +
             ", uninstall: " + driverError + ")";
    }
    logf("uninstallDriver: driver removal succeeded as fallback");
    return {};
  }
  // After device removal succeeds, a failure to remove the driver is only logged, and the cleanup
  // still reports success.
  if (auto e = _tun.deleteDriver(); !e.empty()) {
    logf("uninstallDriver: driver removal failed after device removal (non-fatal): %s", e.c_str());
  } else {
    logf("uninstallDriver: driver removal succeeded");
  }
  return {};
}

}  // namespace miraxo::tun
