#pragma once
// Client of the TUN helper's loopback protocol: one JSON line in, one out.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace miraxo::corelib {

/// The helper did not answer (not installed, not running, garbled reply).
class HelperUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// 47891, or MIRAXOVPN_TUN_HELPER_PORT when set (tests).
std::uint16_t tunHelperPort();

/// Empty when whoever listens on the helper port may be handed a core to
/// start: root, which is what the installed helper runs as (or this user, on
/// the test port of MIRAXOVPN_TUN_HELPER_PORT). Otherwise why not.
std::string checkHelperListener();

/// Sends {"id","cmd"[,"profile"]} and returns the reply object
/// ({id, ok, data?, error?}). Throws HelperUnavailable on transport trouble.
nlohmann::ordered_json sendHelperCommand(const std::string& cmd,
                                         const nlohmann::ordered_json* profile = nullptr,
                                         int timeoutMs = 10000);

}  // namespace miraxo::corelib
