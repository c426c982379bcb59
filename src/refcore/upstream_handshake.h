// Client side of the upstream proxy protocols (SOCKS5 and HTTP CONNECT), as
// byte-in/byte-out state machines so that the event loop and the blocking
// delay probe share them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "config.h"

namespace miraxo::refcore {

struct HandshakeStep {
  enum Kind { NeedMore, Send, Done, Fail } kind = NeedMore;
  std::string data;  // bytes to send (Send) or the reason (Fail)
};

class UpstreamHandshake {
 public:
  virtual ~UpstreamHandshake() = default;
  // The first bytes to send once the TCP connection to the proxy is up.
  virtual std::string begin() = 0;
  // Consumes what it understands from the front of input. After Done, what
  // remains in input already belongs to the tunnel.
  virtual HandshakeStep feed(std::string& input) = 0;
};

// nullptr for DIRECT (no handshake).
std::unique_ptr<UpstreamHandshake> makeHandshake(const ProxySpec& proxy, const std::string& host,
                                                 uint16_t port);

}  // namespace miraxo::refcore
