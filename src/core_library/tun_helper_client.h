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

/// Sends {"id","cmd"[,"profile"]} and returns the reply object
/// ({id, ok, data?, error?}). Throws HelperUnavailable on transport trouble.
nlohmann::ordered_json sendHelperCommand(const std::string& cmd,
                                         const nlohmann::ordered_json* profile = nullptr,
                                         int timeoutMs = 10000);

}  // namespace miraxo::corelib
