// The system's side of the adapter's upkeep: the tool that parks it on the idle address, how its
// devices are removed, the names that its error texts give the driver and the removal step, and
// the routing a core that died leaves behind.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace miraxo::tun {

// The argument vector that gives the adapter the idle address 169.254.0.1/24.
std::vector<std::string> idleAddressCommand(const std::string& adapterName);

// Removes every device of the adapter; "" on success, else why.
std::string removeAdapterDevices(const std::string& adapterName, TunDevices& tun, CommandRunner& commands);

// Words in the adapter's error texts, which callers receive: the driver ("tun", "wintun") and the
// device removal step ("remove", "ps").
struct AdapterWords {
  const char* driver;
  const char* removal;
};
AdapterWords adapterWords();

// Removes the routing that a core which did not stop in order left in place (Linux: its policy
// rules and route table, see platform/linux/leftover_routing.h); returns how many rules went.
int removeLeftoverRouting(CommandRunner& commands);

}  // namespace miraxo::tun
