// The running core: listeners, live connections, outbounds, counters and
// the URL-test timers, all on one event loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "config.h"
#include "delay_probe.h"
#include "event_loop.h"
#include "logger.h"
#include "net.h"
#include "proxy_table.h"

namespace miraxo::refcore {

class InboundSession;
class ControllerConnection;
class TunInbound;

struct ServerOptions {
  std::chrono::milliseconds headerTimeout{10000};  // whole request head / SOCKS greeting
  std::chrono::milliseconds dialTimeout{10000};    // connect plus upstream handshake
  int logFd = 1;
  bool listenOnEphemeralPorts = false;  // tests: ports from the kernel
};

struct ConnectionInfo {
  uint64_t id = 0;
  std::string inbound;  // "HTTP", "HTTPConnect", "Socks5", "Tun"
  std::string source;
  std::string host;
  uint16_t port = 0;
  std::string rule;
  std::string chain;
  std::string start;
  uint64_t upload = 0;
  uint64_t download = 0;
};

class Server {
 public:
  Server(Config config, ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens the listeners; throws std::runtime_error naming the address.
  void listen();
  uint16_t mixedPort() const { return _mixedPort; }
  uint16_t controllerPort() const { return _controllerPort; }

  // Serves until stop(); then closes every listener and connection.
  void run();
  // Safe from any thread and from signal-driven code on the loop.
  void stop();
  // Stops on SIGTERM or SIGINT (the caller blocks them first).
  void stopOnSignals();

  // For sessions and the controller.
  EventLoop& loop() { return _loop; }
  Resolver& resolver() { return _resolver; }
  const Logger& log() const { return _log; }
  const Config& config() const { return _config; }
  const ServerOptions& options() const { return _options; }
  ProxyTable& proxies() { return _proxies; }
  uint64_t& totalUp() { return _totalUp; }
  uint64_t& totalDown() { return _totalDown; }
  std::map<uint64_t, std::unique_ptr<InboundSession>>& sessions() { return _sessions; }

  // A connection whose destination is already known (TUN inbound): it goes
  // straight to the rules and the outbound.
  void acceptRouted(int fd, std::string source, const std::string& host, uint16_t port);
  void closeSession(uint64_t id);
  void closeController(uint64_t id);

  // Runs a URL test through the named outbound on a worker thread and
  // calls back on the loop (never after the server is gone).
  void testDelay(const std::string& name, const std::string& url, int timeoutMs,
                 std::function<void(DelayResult)> done);

 private:
  void accept(int listenFd, bool controller);
  void scheduleGroupTests(const GroupSpec& group, std::chrono::milliseconds delay);

  Config _config;
  ServerOptions _options;
  EventLoop _loop;
  Resolver _resolver;
  Logger _log;
  ProxyTable _proxies;
  IoSlot _mixedSlot, _controllerSlot, _signalSlot;
  uint16_t _mixedPort = 0, _controllerPort = 0;
  uint64_t _nextId = 1;
  uint64_t _totalUp = 0, _totalDown = 0;
  int _runningProbes = 0;
  std::shared_ptr<int> _alive = std::make_shared<int>(0);
  std::map<uint64_t, std::unique_ptr<InboundSession>> _sessions;
  std::map<uint64_t, std::unique_ptr<ControllerConnection>> _controllers;
  std::unique_ptr<TunInbound> _tun;
};

}  // namespace miraxo::refcore
