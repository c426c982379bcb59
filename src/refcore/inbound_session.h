// One client of the mixed port: tells HTTP from SOCKS5 by the first byte,
// reads the request under a deadline, routes it, dials out, answers the
// client and then relays.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dialer.h"
#include "event_loop.h"
#include "relay.h"
#include "server.h"

namespace miraxo::refcore {

class InboundSession {
 public:
  InboundSession(Server& server, uint64_t id, int fd, std::string source);
  ~InboundSession();
  InboundSession(const InboundSession&) = delete;
  InboundSession& operator=(const InboundSession&) = delete;

  void start();
  // For a connection whose destination is known (TUN inbound).
  void startRouted(const std::string& host, uint16_t port);
  // Drops the connection without an answer (server stop).
  void abort();
  const ConnectionInfo& info() const { return _info; }
  bool relaying() const { return _relay != nullptr; }

 private:
  enum class Kind { Unknown, Http, Socks5, Tun };
  enum class Phase { Head, SocksRequest, Dialing, Relaying, Closed };

  void onClientIo(uint32_t events);
  void onRemoteIo(uint32_t events);
  void readHead();
  void handleHttp();
  void handleSocks();
  void route(const std::string& host, uint16_t port);
  void onDialed(DialResult result);
  void startRelay(std::string toRemote, std::string toClient);
  void pumpRelay();
  // Best-effort answer, then close.
  void refuse(const std::string& answer, const std::string& result);
  void logResult(const std::string& result, bool ok);
  void close();

  Server& _server;
  ConnectionInfo _info;
  IoSlot _client, _remote;
  Phase _phase = Phase::Head;
  Kind _kind = Kind::Unknown;
  std::string _in;
  std::string _forwardHead;  // absolute-form request rewritten for the origin
  bool _connectMethod = false;
  bool _logged = false;
  bool _repumpQueued = false;
  std::shared_ptr<int> _alive = std::make_shared<int>(0);
  EventLoop::TimerId _headTimer = 0;
  std::unique_ptr<Dialer> _dialer;
  std::unique_ptr<Relay> _relay;
};

}  // namespace miraxo::refcore
