// The REST controller: status, proxies, URL-test delay, traffic and
// connections as JSON. Requests from browsers (an Origin header) are
// refused and no CORS header is ever sent, so web pages cannot drive it.
#pragma once

#include <cstdint>
#include <string>

#include "event_loop.h"
#include "http_head.h"
#include "server.h"

namespace miraxo::refcore {

class ControllerConnection {
 public:
  ControllerConnection(Server& server, uint64_t id, int fd);
  ~ControllerConnection();
  ControllerConnection(const ControllerConnection&) = delete;
  ControllerConnection& operator=(const ControllerConnection&) = delete;

  void start();
  void close();

 private:
  void onIo(uint32_t events);
  void dispatch(const HttpRequestHead& head);
  void delay(const std::string& name, const std::string& query);
  void respond(int status, const std::string& body);

  Server& _server;
  uint64_t _id;
  IoSlot _slot;
  std::string _in, _out;
  bool _answered = false, _closed = false;
  EventLoop::TimerId _timer = 0;
  std::shared_ptr<int> _alive = std::make_shared<int>(0);
};

// Constant-time comparison of the Authorization header with the secret.
bool authorized(const std::string* header, const std::string& secret);

}  // namespace miraxo::refcore
