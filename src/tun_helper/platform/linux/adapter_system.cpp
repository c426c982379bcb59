// The adapter on Linux: a persistent /dev/net/tun device parked with `ip`; cleanup deletes every
// device whose name starts with the adapter's.
#include "platform/adapter_system.h"

#include <algorithm>
#include <cctype>

#include "constants.h"
#include "logger.h"

namespace miraxo::tun {
namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

}  // namespace

std::vector<std::string> idleAddressCommand(const std::string& adapterName) {
  return {"ip", "addr", "replace", kIdleAddress, "dev", adapterName};
}

// Every virtual device whose name is the adapter's name or starts with it (case-insensitive).
std::string removeAdapterDevices(const std::string& adapterName, TunDevices& tun, CommandRunner& commands) {
  std::string listError;
  const auto names = tun.list(listError);
  if (!listError.empty()) {
    logf("removeDevices: list error: %s", listError.c_str());
    return "remove tun devices: " + listError;
  }
  const std::string prefix = lower(adapterName);
  int removed = 0;
  std::string failures;
  for (const auto& n : names) {
    if (lower(n).rfind(prefix, 0) != 0) continue;
    const CommandResult r = commands.run({"ip", "link", "delete", "dev", n});
    if (r.started && r.exitCode == 0) {
      ++removed;
      continue;
    }
    const std::string output = trimmedOutput(r);
    const std::string why = output.empty() ? r.error : output;
    logf("removeDevices: ip error: %s | output: %s", r.error.c_str(), output.c_str());
    failures += (failures.empty() ? "" : "; ") + n + ": " + why;
  }
  if (!failures.empty()) return "remove tun devices: " + failures;
  logf("removeDevices: removed %d device(s)", removed);
  return {};
}

AdapterWords adapterWords() {
  return {"tun", "remove"};
}

}  // namespace miraxo::tun
