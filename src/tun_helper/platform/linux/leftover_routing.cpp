#include "platform/linux/leftover_routing.h"

#include <unistd.h>

#include "logger.h"

namespace miraxo::tun {
namespace {

std::string ipTool() {
  for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
    if (::access(path, X_OK) == 0) return path;
  return {};
}

// More copies than this would mean someone else keeps adding them.
constexpr int kMaxRulesPerFamily = 8;

}  // namespace

int removeLeftoverRouting(CommandRunner& commands) {
  const std::string ip = ipTool();
  if (ip.empty()) {
    logf("removeLeftoverRouting: ip tool not found");
    return 0;
  }
  int removed = 0;
  for (const char* family : {"-4", "-6"}) {
    for (int i = 0; i < kMaxRulesPerFamily; ++i) {
      const CommandResult r =
          commands.run({ip, family, "rule", "del", "priority", kCoreRulePriority, "table", kCoreRouteTable});
      if (!r.started || r.exitCode != 0) break;
      ++removed;
    }
    // Fails harmlessly when the table does not exist.
    commands.run({ip, family, "route", "flush", "table", kCoreRouteTable});
  }
  if (removed > 0)
    logf("removeLeftoverRouting: removed %d rule(s) of a core that did not stop cleanly", removed);
  return removed;
}

}  // namespace miraxo::tun
