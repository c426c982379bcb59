// The adapter on Windows: a wintun adapter parked with netsh on the idle address; cleanup removes
// the wintun devices through Plug and Play (the driver is deleted by the adapter afterwards).
#include "logger.h"
#include "platform/adapter_system.h"

namespace miraxo::tun {
namespace {

// Every Plug and Play device whose hardware IDs name wintun, removed without confirmation.
constexpr const char* kRemoveScript =
    "$ErrorActionPreference = 'SilentlyContinue'; "
    "$devices = @(Get-PnpDevice | Where-Object { $_.HardwareID -contains 'wintun' -or "
    "($_.HardwareID | Where-Object { $_ -like 'wintun*' }) }); "
    "foreach ($d in $devices) { "
    "Remove-PnpDevice -InstanceId $d.InstanceId -Confirm:$false -ErrorAction SilentlyContinue }; "
    "Write-Output (\"removed \" + $devices.Count + \" device(s)\")";

}  // namespace

std::vector<std::string> idleAddressCommand(const std::string& adapterName) {
  return {"netsh",         "interface",        "ip",
          "set",           "address",          "name=" + adapterName,
          "source=static", "addr=169.254.0.1", "mask=255.255.255.0"};
}

// wintun adapters are not listed by name: every wintun device goes.
std::string removeAdapterDevices(const std::string&, TunDevices&, CommandRunner& commands) {
  const CommandResult r = commands.run({"powershell", "-NonInteractive", "-NoProfile", "-ExecutionPolicy",
                                        "Bypass", "-Command", kRemoveScript});
  if (!r.started || r.exitCode != 0) {
    const std::string why = r.error.empty() ? "exit status " + std::to_string(r.exitCode) : r.error;
    logf("removePnpWintunDevices: powershell error: %s | stderr: %s", why.c_str(), trimmedOutput(r).c_str());
    return "powershell remove pnp devices: " + why;
  }
  logf("removePnpWintunDevices: %s", trimmedOutput(r).c_str());
  return {};
}

AdapterWords adapterWords() {
  return {"wintun", "ps"};
}

// The Windows helper leaves the core's routes to the core.
int removeLeftoverRouting(CommandRunner&) {
  return 0;
}

}  // namespace miraxo::tun
