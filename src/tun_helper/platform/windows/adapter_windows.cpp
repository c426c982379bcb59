// The adapter on Windows: a wintun adapter with a fixed GUID, parked with netsh on the idle
// address; cleanup removes the wintun devices through Plug and Play and then the driver.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "adapter.h"
#include "constants.h"
#include "logger.h"
#include "platform/windows/win_platform.h"

namespace miraxo::tun {
namespace {

// There are at most five netsh runs with 700 ms between them, so four pauses add up to 2.8 s of
// waiting besides the command time.
constexpr int kIdleAttempts = 5;
constexpr std::chrono::milliseconds kIdlePause{700};

// Strips white space from both ends of a copy, and all-space text becomes "". It is used only on
// PowerShell output for the log.
std::string trim(std::string s) {
  const auto notSpace = [](unsigned char c) { return !std::isspace(c); };
  s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
  s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
  return s;
}

// Shows only the first three GUID fields followed by "..." in log lines. The widest text is
// 8+1+4+1+4+4 = 22 characters plus the terminator, which fits in 32.
std::string guidHead() {
  const GUID g = adapterGuid();
  char text[32];
  std::snprintf(text, sizeof text, "%08lX-%04X-%04X-...", static_cast<unsigned long>(g.Data1), g.Data2,
                g.Data3);
  return text;
}

// Every Plug and Play device whose hardware IDs name wintun, removed without confirmation.
constexpr const char* kRemoveScript =
    "$ErrorActionPreference = 'SilentlyContinue'; "
    "$devices = @(Get-PnpDevice | Where-Object { $_.HardwareID -contains 'wintun' -or "
    "($_.HardwareID | Where-Object { $_ -like 'wintun*' }) }); "
    "foreach ($d in $devices) { "
    "Remove-PnpDevice -InstanceId $d.InstanceId -Confirm:$false -ErrorAction SilentlyContinue }; "
    "Write-Output (\"removed \" + $devices.Count + \" device(s)\")";

}  // namespace

// Output of up to 200 characters is returned unchanged. A 250-character output becomes its first
// 200 characters followed by "...(truncated)".
std::string truncateOutput(const std::string& output) {
  if (output.size() <= 200) return output;
  return output.substr(0, 200) + "...(truncated)";
}

// Opening an existing adapter comes first, and it is created only when the open fails. The open
// failure is only logged, while a create failure sets error with the adapter name and pool and
// returns -1.
int Adapter::openWarmupAdapter(std::string& error) {
  std::string openError;
  int handle = _tun.open(_name, openError);
  if (handle >= 0) {
    logf("wintun: opened existing adapter %s (driver warm, GUID reused)", quoteText(_name).c_str());
    return handle;
  }
  logf("wintun: adapter %s not found (%s), creating with fixed GUID %s", quoteText(_name).c_str(),
       openError.c_str(), guidHead().c_str());
  std::string createError;
  handle = _tun.create(_name, createError);
  if (handle < 0) {
    error = "create wintun adapter " + quoteText(_name) + " (pool=" + kAdapterPool + "): " + createError;
    return -1;
  }
  logf("wintun: created adapter %s pool=%s GUID=%s (driver installed)", quoteText(_name).c_str(),
       kAdapterPool, guidHead().c_str());
  return handle;
}

std::string Adapter::setInterfaceIdle() {
  const std::vector<std::string> argv = {"netsh",         "interface",        "ip",
                                         "set",           "address",          "name=" + _name,
                                         "source=static", "addr=169.254.0.1", "mask=255.255.255.0"};
  for (int attempt = 1; attempt <= kIdleAttempts; ++attempt) {
    const CommandResult r = _commands.run(argv);
    // An attempt counts as done only when netsh both started and exited with 0.
    if (r.started && r.exitCode == 0) {
      logf("setInterfaceIdle(%s): ok (attempt %d/%d)", _name.c_str(), attempt, kIdleAttempts);
      return {};
    }
    logf("setInterfaceIdle(%s): attempt %d/%d failed: %s | %s", _name.c_str(), attempt, kIdleAttempts,
         r.error.c_str(), truncateOutput(r.output).c_str());
    // There is no pause after the last attempt. An interrupted sleeper returns false, which stops
    // further tries and goes to the failure text.
    if (attempt < kIdleAttempts && !_sleeper.sleepFor(kIdlePause)) break;
  }
  return "setInterfaceIdle " + quoteText(_name) + ": failed after " + std::to_string(kIdleAttempts) +
         " attempts";
}

// Failures are only logged, so the service keeps starting. The handle is closed after parking, and
// the device stays present.
void Adapter::warmUp() {
  std::string error;
  const int handle = openWarmupAdapter(error);
  if (handle < 0) {
    logf("service: wintun warmup failed (non-fatal): %s", error.c_str());
    return;
  }
  if (auto e = setInterfaceIdle(); !e.empty())
    logf("service: setInterfaceIdle after warmup: %s (non-fatal)", e.c_str());
  _tun.close(handle);
  logf("service: warmup done — adapter handle released, entity persists in Device Manager");
}

// Runs the same open-or-create, park and release sequence as warmUp, with its own log text.
void Adapter::rewarmAdapter() {
  std::string error;
  const int handle = openWarmupAdapter(error);
  if (handle < 0) {
    logf("rewarmAdapter: %s (non-fatal)", error.c_str());
    return;
  }
  if (auto e = setInterfaceIdle(); !e.empty())
    logf("rewarmAdapter: setInterfaceIdle: %s (non-fatal)", e.c_str());
  _tun.close(handle);
  logf("rewarmAdapter: adapter %s re-established with fixed GUID, handle released", quoteText(_name).c_str());
}

// A failure reply carries the reason behind the "set_idle_failed:" prefix.
IpcResp Adapter::handleSetIdle(const std::string& id) {
  if (auto e = setInterfaceIdle(); !e.empty()) {
    logf("handleSetIdle: %s", e.c_str());
    return IpcResp::failure(id, "set_idle_failed:" + e);
  }
  logf("handleSetIdle: adapter %s set to idle (169.254.0.1/24) successfully", quoteText(_name).c_str());
  return IpcResp::success(id);
}

// A failure reply carries the reason behind the "cleanup_failed:" prefix.
IpcResp Adapter::handleCleanup(const std::string& id) {
  if (auto e = uninstallDriver(); !e.empty()) {
    logf("handleCleanup: %s", e.c_str());
    return IpcResp::failure(id, "cleanup_failed:" + e);
  }
  logf("handleCleanup: WinTun driver and adapter uninstalled successfully");
  return IpcResp::success(id);
}

// Cleanup fails only when both the device removal and the driver deletion fail.
std::string Adapter::uninstallDriver() {
  // Device removal runs first. When it fails, driver deletion becomes the fallback, and the
  // combined text is returned only if that fails too.
  const std::string removeError = removeDevices();
  if (!removeError.empty()) {
    logf("uninstallWintunDriver: PowerShell fallback failed: %s", removeError.c_str());
    const std::string driverError = _tun.deleteDriver();
    if (!driverError.empty())
      return "wintun cleanup failed (ps: " + removeError + ", uninstall: " + driverError + ")";
    logf("uninstallWintunDriver: wintun.Uninstall() succeeded as fallback");
    return {};
  }
  // Once removal succeeded, a failed driver deletion is only logged.
  if (auto e = _tun.deleteDriver(); !e.empty()) {
    logf("uninstallWintunDriver: wintun.Uninstall() failed after PowerShell cleanup (non-fatal): %s",
         e.c_str());
  } else {
    logf("uninstallWintunDriver: wintun.Uninstall() succeeded");
  }
  return {};
}

std::string Adapter::removeDevices() {
  // Runs the removal script without a profile or prompts and with the execution policy bypassed
  // for this run.
  const CommandResult r = _commands.run({"powershell", "-NonInteractive", "-NoProfile", "-ExecutionPolicy",
                                         "Bypass", "-Command", kRemoveScript});
  if (!r.started || r.exitCode != 0) {
    // When there is no error text, the exit code is used instead, so exit 1 gives "exit status 1".
    const std::string why = r.error.empty() ? "exit status " + std::to_string(r.exitCode) : r.error;
    logf("removePnpWintunDevices: powershell error: %s | stderr: %s", why.c_str(), trim(r.output).c_str());
    return "powershell remove pnp devices: " + why;
  }
  // On success the log gets the script's line giving how many devices were removed.
  logf("removePnpWintunDevices: %s", trim(r.output).c_str());
  return {};
}

}  // namespace miraxo::tun
