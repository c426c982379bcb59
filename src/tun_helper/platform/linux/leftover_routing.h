// Routing that a TUN core left behind when it died: the core's auto-route sends every unmarked
// packet into the device through policy rules at priority 9000 that look up table 28024 (both
// families). While they stay, traffic is blocked rather than sent in the clear; a stop or a
// cleanup of the helper removes them so that normal routing comes back.
#pragma once

#include <string>

#include "platform/adapter_system.h"

namespace miraxo::tun {

// The proxy core's documented auto-route numbers.
inline constexpr const char* kCoreRulePriority = "9000";
inline constexpr const char* kCoreRouteTable = "28024";

// removeLeftoverRouting (platform/adapter_system.h) deletes the rules and routes above with `ip`
// (by absolute path).

}  // namespace miraxo::tun
