// Loopback helpers for the proxy core tests: blocking clients, a tiny HTTP
// origin, SOCKS5 and HTTP CONNECT upstreams, and an in-process core.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server.h"

namespace refcore_test {

// A connected blocking socket with 5 s receive/send timeouts; closed on scope exit.
class Conn {
 public:
  explicit Conn(uint16_t port);
  ~Conn();
  Conn(Conn&& o) noexcept : _fd(o._fd) { o._fd = -1; }
  Conn(const Conn&) = delete;
  int fd() const { return _fd; }
  bool ok() const { return _fd >= 0; }
  void send(const std::string& data);
  // Reads until the text appears (returns everything read) or the peer
  // closes / the timeout passes.
  std::string recvUntil(const std::string& marker);
  std::string recvExactly(size_t n);
  std::string recvAll();  // until close
  // True when the peer closed (or reset) the connection.
  bool closedByPeer();
  void shutdownWrite();

 private:
  int _fd = -1;
  std::string _buffered;
};

// Accepts connections on 127.0.0.1:0 on its own thread and hands each to
// handle() on a thread of its own.
class TcpServer {
 public:
  TcpServer();
  virtual ~TcpServer();
  uint16_t port() const { return _port; }
  void stop();

 protected:
  void startAccepting();
  virtual void handle(int fd) = 0;

 private:
  int _listenFd = -1;
  uint16_t _port = 0;
  std::atomic<bool> _stopping{false};
  std::thread _acceptor;
  std::mutex _mutex;
  std::vector<std::thread> _workers;
  std::vector<int> _open;
};

// GET /hello → "hello from origin"; GET /echo-headers → the request head;
// GET /big/N → N bytes of a pattern; POST /sink → answers the body length.
class HttpOrigin : public TcpServer {
 public:
  HttpOrigin() { startAccepting(); }
  ~HttpOrigin() override { stop(); }
  std::atomic<int> requests{0};

 protected:
  void handle(int fd) override;
};

// SOCKS5 server with optional user/password; records the requested targets
// and connects to them for real. refuseWith != 0 answers every CONNECT with
// that reply code.
class Socks5Upstream : public TcpServer {
 public:
  Socks5Upstream(std::string user = {}, std::string pass = {}, uint8_t refuseWith = 0)
      : _user(std::move(user)), _pass(std::move(pass)), _refuseWith(refuseWith) {
    startAccepting();
  }
  ~Socks5Upstream() override { stop(); }
  std::vector<std::string> targets();

 protected:
  void handle(int fd) override;

 private:
  std::string _user, _pass;
  uint8_t _refuseWith;
  std::mutex _mutex;
  std::vector<std::string> _targets;
};

// HTTP CONNECT upstream; status != 200 refuses every request with it.
class HttpConnectUpstream : public TcpServer {
 public:
  explicit HttpConnectUpstream(int status = 200) : _status(status) { startAccepting(); }
  ~HttpConnectUpstream() override { stop(); }
  std::vector<std::string> heads();

 protected:
  void handle(int fd) override;

 private:
  int _status;
  std::mutex _mutex;
  std::vector<std::string> _heads;
};

// Both ways between two sockets until either closes.
void pipeBoth(int a, int b);
int connectLoopback(uint16_t port);

// The core, in process, on ephemeral ports, served on a thread.
class RunningCore {
 public:
  explicit RunningCore(const std::string& yaml, miraxo::refcore::ServerOptions options = defaults());
  ~RunningCore();
  uint16_t port() const { return _server->mixedPort(); }
  uint16_t controllerPort() const { return _server->controllerPort(); }
  std::string log();  // what the core logged so far

  static miraxo::refcore::ServerOptions defaults();

 private:
  std::string _logPath;
  int _logFd = -1;
  std::unique_ptr<miraxo::refcore::Server> _server;
  std::thread _thread;
};

struct HttpAnswer {
  int status = 0;
  std::string head;
  std::string body;
};
// One request on a fresh connection; reads to the end of the answer.
HttpAnswer httpRequest(uint16_t port, const std::string& request);
HttpAnswer controllerGet(uint16_t port, const std::string& path, const std::string& extraHeaders = {});

std::string socksConnectRequest(const std::string& host, uint16_t port);

}  // namespace refcore_test
