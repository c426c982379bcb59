// The helper's own client of its IPC port (used by the status command).
#pragma once

#include <cstdint>
#include <string>

#include "protocol.h"

namespace miraxo::tun {

class IpcClient {
 public:
  explicit IpcClient(std::uint16_t port) : _port(port) {}

  // One exchange; returns false with error set ("dial IPC ...", "write IPC: ...",
  // "read IPC response: EOF or timeout", "parse IPC response: ...").
  bool send(const IpcCmd& request, IpcResp& response, std::string& error) const;

  // The status object, or an empty object when the reply's data is not an object.
  bool status(OrderedJson& data, std::string& error) const;

 private:
  std::uint16_t _port;
};

// The port from MIRAXOVPN_TUN_HELPER_PORT, else the documented one.
std::uint16_t configuredPort();

}  // namespace miraxo::tun
