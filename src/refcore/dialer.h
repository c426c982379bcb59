// Opens the outbound side of a connection: resolves, connects (trying each
// address), and speaks the upstream proxy's handshake when there is one.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config.h"
#include "event_loop.h"
#include "net.h"
#include "upstream_handshake.h"

namespace miraxo::refcore {

enum class DialError { None, Resolve, Refused, Unreachable, Timeout, Upstream };

struct DialResult {
  int fd = -1;        // owned by the receiver on success
  std::string early;  // tunnel bytes that arrived with the handshake
  DialError error = DialError::None;
  std::string message;
};

class Dialer {
 public:
  using Callback = std::function<void(DialResult)>;

  Dialer(EventLoop& loop, Resolver& resolver, const ProxySpec& via, std::string host, uint16_t port,
         std::chrono::milliseconds timeout, Callback done);
  ~Dialer();
  Dialer(const Dialer&) = delete;
  Dialer& operator=(const Dialer&) = delete;

  void start();

 private:
  void onResolved(std::vector<SockAddr> addrs, const std::string& error);
  void tryNext();
  void onIo(uint32_t events);
  void onConnected();
  void onHandshakeIo(uint32_t events);
  void finish(DialResult result);
  void fail(DialError error, std::string message);

  EventLoop& _loop;
  Resolver& _resolver;
  ProxySpec _via;
  std::string _host;
  uint16_t _port;
  std::chrono::milliseconds _timeout;
  Callback _done;

  std::shared_ptr<int> _alive = std::make_shared<int>(0);
  std::vector<SockAddr> _addrs;
  size_t _next = 0;
  int _lastErrno = 0;
  IoSlot _slot;
  EventLoop::TimerId _timer = 0;
  bool _connected = false;
  bool _finished = false;
  std::unique_ptr<UpstreamHandshake> _handshake;
  std::string _outBuf, _inBuf;
};

}  // namespace miraxo::refcore
