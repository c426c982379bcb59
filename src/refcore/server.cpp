/*
 * Runs the proxy server on one event loop: listen() opens the mixed listener and an optional
 * controller listener, starts the TUN inbound and schedules URL tests for automatic groups.
 * Accepted connections become sessions or controller connections owned in maps by id; closing one
 * moves it into a deferred task so it is destroyed after the current callback. Delay tests run on
 * detached threads and post their result back to the loop, where it is recorded in the proxy
 * table. run() blocks in the loop and then tears down TUN, listeners, sessions, controllers and
 * pending tasks, in that order.
 */
#include "server.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "controller.h"
#include "inbound_session.h"
#include "tun_inbound.h"

namespace miraxo::refcore {
namespace {

// Further delay tests are refused with an error while this many are running.
constexpr int kMaxConcurrentProbes = 64;

}  // namespace

Server::Server(Config config, ServerOptions options)
    : _config(std::move(config)),
      _options(options),
      _resolver(_loop.poster()),
      _log(_config.logLevel, options.logFd),
      _proxies(_config) {}

Server::~Server() {
  _tun.reset();
  // Sessions first: they unregister from the loop they refer to.
  _sessions.clear();
  _controllers.clear();
  // Runs deferred tasks so closed sessions and controllers are destroyed before the slots are
  // removed.
  _loop.drainDeferred();
  for (IoSlot* s : {&_mixedSlot, &_controllerSlot, &_signalSlot}) {
    _loop.remove(*s);
    if (s->fd >= 0) ::close(s->fd);
  }
}

void Server::listen() {
  // Loopback unless the configuration lets the LAN in.
  std::string host = "127.0.0.1";
  if (_config.allowLan) host = _config.bindAddress == "*" ? "0.0.0.0" : _config.bindAddress;
  // With listenOnEphemeralPorts the kernel picks the port, and boundPort reads back the one
  // actually bound.
  _mixedSlot.fd = listenTcp(host, _options.listenOnEphemeralPorts ? 0 : _config.mixedPort);
  _mixedPort = boundPort(_mixedSlot.fd);
  _mixedSlot.onEvent = [this](uint32_t) { accept(_mixedSlot.fd, false); };
  _loop.setInterest(_mixedSlot, EPOLLIN);
  if (!_config.controllerHost.empty()) {
    _controllerSlot.fd =
        listenTcp(_config.controllerHost, _options.listenOnEphemeralPorts ? 0 : _config.controllerPort);
    _controllerPort = boundPort(_controllerSlot.fd);
    _controllerSlot.onEvent = [this](uint32_t) { accept(_controllerSlot.fd, true); };
    _loop.setInterest(_controllerSlot, EPOLLIN);
  }
  _log.write(LogLevel::Info, "mixed proxy listening at " + formatHostPort(host, _mixedPort));
  if (_controllerPort)
    _log.write(LogLevel::Info,
               "controller listening at " + formatHostPort(_config.controllerHost, _controllerPort));
  for (const auto& w : _config.warnings) _log.write(LogLevel::Warning, w);
  if (_config.tun.enable) {
    _tun = std::make_unique<TunInbound>(*this);
    _tun->start();
  }
  for (const auto& g : _proxies.groupList())
    if (g.kind != GroupKind::Select) scheduleGroupTests(g, std::chrono::milliseconds(0));
}

void Server::accept(int listenFd, bool controller) {
  // At most 64 connections per readiness event, so one busy listener cannot hold the loop.
  for (int i = 0; i < 64; ++i) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors: stop accepting for a moment instead of
        // spinning on a listener that stays readable.
        IoSlot& slot = controller ? _controllerSlot : _mixedSlot;
        _loop.remove(slot);
        _log.write(LogLevel::Error, "accept paused: too many open files");
        // The slot is a member of the server, so the captured reference stays valid; after 200 ms
        // the listener is watched again.
        _loop.addTimer(std::chrono::milliseconds(200), [this, &slot] { _loop.setInterest(slot, EPOLLIN); });
      }
      // Any other failure, including EAGAIN once the backlog is empty, ends this round.
      return;
    }
    uint64_t id = _nextId++;
    if (controller) {
      auto c = std::make_unique<ControllerConnection>(*this, id, fd);
      auto* raw = c.get();
      // Ownership moves into the map before start(), so the object is already registered while
      // start runs.
      _controllers.emplace(id, std::move(c));
      raw->start();
    } else {
      setNoDelay(fd);
      SockAddr peer;
      peer.storage = ss;
      peer.length = len;
      auto s = std::make_unique<InboundSession>(*this, id, fd, peer.toString());
      auto* raw = s.get();
      _sessions.emplace(id, std::move(s));
      raw->start();
    }
  }
}

// Connections from the TUN inbound arrive with their destination known, so they start routed
// rather than reading a request.
void Server::acceptRouted(int fd, std::string source, const std::string& host, uint16_t port) {
  uint64_t id = _nextId++;
  setNoDelay(fd);
  auto s = std::make_unique<InboundSession>(*this, id, fd, std::move(source));
  auto* raw = s.get();
  _sessions.emplace(id, std::move(s));
  raw->startRouted(host, port);
}

void Server::closeSession(uint64_t id) {
  auto it = _sessions.find(id);
  if (it == _sessions.end()) return;
  // The session is kept alive by the deferred task until after the current callback, so a session
  // may close itself from its own handler.
  _loop.defer([s = std::shared_ptr<InboundSession>(std::move(it->second))] {});
  _sessions.erase(it);
}

void Server::closeController(uint64_t id) {
  auto it = _controllers.find(id);
  if (it == _controllers.end()) return;
  _loop.defer([c = std::shared_ptr<ControllerConnection>(std::move(it->second))] {});
  _controllers.erase(it);
}

void Server::testDelay(const std::string& name, const std::string& url, int timeoutMs,
                       std::function<void(DelayResult)> done) {
  // A group name resolves to its current member, and the result is recorded under that member's
  // name.
  const ProxySpec* leaf = _proxies.leaf(name);
  if (!leaf) {
    DelayResult r;
    r.error = "unknown proxy";
    return done(r);
  }
  if (_runningProbes >= kMaxConcurrentProbes) {
    DelayResult r;
    r.error = "too many delay tests running";
    return done(r);
  }
  ++_runningProbes;
  std::string leafName = leaf->name;
  std::weak_ptr<int> alive = _alive;
  auto poster = _loop.poster();
  // finish runs on the loop; once run() resets _alive it returns without touching the server.
  auto finish = [this, alive, leafName, done = std::move(done)](DelayResult r) {
    if (alive.expired()) return;
    --_runningProbes;
    // A failed test is recorded as delay 0, which repick treats as failed.
    _proxies.recordDelay(leafName, r.ok ? r.delayMs : 0);
    done(r);
  };
  // A detached worker: it only touches its own copies and the poster,
  // which drops the answer if the server is gone by then.
  std::thread([spec = *leaf, url, timeoutMs, poster, finish = std::move(finish)]() mutable {
    DelayResult r = probeDelay(spec, url, timeoutMs);
    poster->post([finish = std::move(finish), r]() mutable { finish(r); });
  }).detach();
}

void Server::scheduleGroupTests(const GroupSpec& group, std::chrono::milliseconds delay) {
  std::string name = group.name;
  // The group is looked up by name on each firing, and the timer re-arms itself while
  // intervalSeconds is positive.
  _loop.addTimer(delay, [this, name] {
    const GroupSpec* g = _proxies.group(name);
    if (!g) return;
    for (const auto& member : g->members) {
      testDelay(member, g->url, 5000, [this, name, member](DelayResult r) {
        _log.write(LogLevel::Debug, "url-test " + name + "/" + member + ": " +
                                        (r.ok ? std::to_string(r.delayMs) + " ms" : r.error));
      });
    }
    if (g->intervalSeconds > 0) scheduleGroupTests(*g, std::chrono::seconds(g->intervalSeconds));
  });
}

void Server::stopOnSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  _signalSlot.fd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (_signalSlot.fd < 0) return;
  _signalSlot.onEvent = [this](uint32_t) {
    signalfd_siginfo info{};
    // Reads every queued signal; each one stops the loop.
    while (::read(_signalSlot.fd, &info, sizeof info) == sizeof info) {
      _log.write(LogLevel::Info,
                 std::string("received ") + (info.ssi_signo == SIGINT ? "SIGINT" : "SIGTERM") + ", stopping");
      _loop.stop();
    }
  };
  _loop.setInterest(_signalSlot, EPOLLIN);
}

void Server::stop() {
  // The stop is queued through the poster so the loop itself performs it.
  _loop.poster()->post([this] { _loop.stop(); });
}

void Server::run() {
  _loop.run();
  // Normal routing comes back before anything else is closed.
  _tun.reset();
  // Listeners first so nothing new arrives, then every connection.
  for (IoSlot* s : {&_mixedSlot, &_controllerSlot}) {
    _loop.remove(*s);
    if (s->fd >= 0) ::close(s->fd);
    s->fd = -1;
  }
  // Pointers and ids are copied first so the maps are not iterated while abort() and
  // closeController() may change them.
  std::vector<InboundSession*> open;
  for (auto& [id, s] : _sessions) open.push_back(s.get());
  for (auto* s : open) s->abort();
  std::vector<uint64_t> ctl;
  for (auto& [id, c] : _controllers) ctl.push_back(id);
  for (auto id : ctl) closeController(id);
  // From here on, probe results posted back are dropped.
  _alive.reset();
  _loop.drainDeferred();
  _log.write(LogLevel::Info, "stopped");
}

}  // namespace miraxo::refcore
