#include "server.hpp"

#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "controller.hpp"
#include "inbound_session.hpp"

namespace miraxo::refcore {
namespace {

constexpr int kMaxConcurrentProbes = 64;

uint16_t boundPort(int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    SockAddr a;
    a.storage = ss;
    a.length = len;
    return a.port();
}

}  // namespace

Server::Server(Config config, ServerOptions options)
    : config_(std::move(config)),
      options_(options),
      resolver_(loop_.poster()),
      log_(config_.logLevel, options.logFd),
      proxies_(config_) {}

Server::~Server() {
    // Sessions first: they unregister from the loop they refer to.
    sessions_.clear();
    controllers_.clear();
    loop_.drainDeferred();
    for (IoSlot* s : {&mixedSlot_, &controllerSlot_, &signalSlot_}) {
        loop_.remove(*s);
        if (s->fd >= 0) ::close(s->fd);
    }
}

void Server::listen() {
    // Loopback unless the configuration lets the LAN in.
    std::string host = "127.0.0.1";
    if (config_.allowLan) host = config_.bindAddress == "*" ? "0.0.0.0" : config_.bindAddress;
    mixedSlot_.fd = listenTcp(host, options_.listenOnEphemeralPorts ? 0 : config_.mixedPort);
    mixedPort_ = boundPort(mixedSlot_.fd);
    mixedSlot_.onEvent = [this](uint32_t) { accept(mixedSlot_.fd, false); };
    loop_.setInterest(mixedSlot_, EPOLLIN);
    if (!config_.controllerHost.empty()) {
        controllerSlot_.fd =
            listenTcp(config_.controllerHost, options_.listenOnEphemeralPorts ? 0 : config_.controllerPort);
        controllerPort_ = boundPort(controllerSlot_.fd);
        controllerSlot_.onEvent = [this](uint32_t) { accept(controllerSlot_.fd, true); };
        loop_.setInterest(controllerSlot_, EPOLLIN);
    }
    log_.write(LogLevel::Info, "mixed proxy listening at " + formatHostPort(host, mixedPort_));
    if (controllerPort_)
        log_.write(LogLevel::Info,
                   "controller listening at " + formatHostPort(config_.controllerHost, controllerPort_));
    for (const auto& w : config_.warnings) log_.write(LogLevel::Warning, w);
    for (const auto& g : proxies_.groupList())
        if (g.kind != GroupKind::Select) scheduleGroupTests(g, std::chrono::milliseconds(0));
}

void Server::accept(int listenFd, bool controller) {
    for (int i = 0; i < 64; ++i) {
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors: stop accepting for a moment instead of
                // spinning on a listener that stays readable.
                IoSlot& slot = controller ? controllerSlot_ : mixedSlot_;
                loop_.remove(slot);
                log_.write(LogLevel::Error, "accept paused: too many open files");
                loop_.addTimer(std::chrono::milliseconds(200), [this, &slot] { loop_.setInterest(slot, EPOLLIN); });
            }
            return;
        }
        uint64_t id = nextId_++;
        if (controller) {
            auto c = std::make_unique<ControllerConnection>(*this, id, fd);
            auto* raw = c.get();
            controllers_.emplace(id, std::move(c));
            raw->start();
        } else {
            setNoDelay(fd);
            SockAddr peer;
            peer.storage = ss;
            peer.length = len;
            auto s = std::make_unique<InboundSession>(*this, id, fd, peer.toString());
            auto* raw = s.get();
            sessions_.emplace(id, std::move(s));
            raw->start();
        }
    }
}

void Server::closeSession(uint64_t id) {
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return;
    loop_.defer([s = std::shared_ptr<InboundSession>(std::move(it->second))] {});
    sessions_.erase(it);
}

void Server::closeController(uint64_t id) {
    auto it = controllers_.find(id);
    if (it == controllers_.end()) return;
    loop_.defer([c = std::shared_ptr<ControllerConnection>(std::move(it->second))] {});
    controllers_.erase(it);
}

void Server::testDelay(const std::string& name, const std::string& url, int timeoutMs,
                       std::function<void(DelayResult)> done) {
    const ProxySpec* leaf = proxies_.leaf(name);
    if (!leaf) {
        DelayResult r;
        r.error = "unknown proxy";
        return done(r);
    }
    if (runningProbes_ >= kMaxConcurrentProbes) {
        DelayResult r;
        r.error = "too many delay tests running";
        return done(r);
    }
    ++runningProbes_;
    std::string leafName = leaf->name;
    std::weak_ptr<int> alive = alive_;
    auto poster = loop_.poster();
    auto finish = [this, alive, leafName, done = std::move(done)](DelayResult r) {
        if (alive.expired()) return;
        --runningProbes_;
        proxies_.recordDelay(leafName, r.ok ? r.delayMs : 0);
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
    loop_.addTimer(delay, [this, name] {
        const GroupSpec* g = proxies_.group(name);
        if (!g) return;
        for (const auto& member : g->members) {
            testDelay(member, g->url, 5000, [this, name, member](DelayResult r) {
                log_.write(LogLevel::Debug, "url-test " + name + "/" + member + ": " +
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
    signalSlot_.fd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signalSlot_.fd < 0) return;
    signalSlot_.onEvent = [this](uint32_t) {
        signalfd_siginfo info{};
        while (::read(signalSlot_.fd, &info, sizeof info) == sizeof info) {
            log_.write(LogLevel::Info, std::string("received ") + (info.ssi_signo == SIGINT ? "SIGINT" : "SIGTERM") +
                                           ", stopping");
            loop_.stop();
        }
    };
    loop_.setInterest(signalSlot_, EPOLLIN);
}

void Server::stop() {
    loop_.poster()->post([this] { loop_.stop(); });
}

void Server::run() {
    loop_.run();
    // Listeners first so nothing new arrives, then every connection.
    for (IoSlot* s : {&mixedSlot_, &controllerSlot_}) {
        loop_.remove(*s);
        if (s->fd >= 0) ::close(s->fd);
        s->fd = -1;
    }
    std::vector<InboundSession*> open;
    for (auto& [id, s] : sessions_) open.push_back(s.get());
    for (auto* s : open) s->abort();
    std::vector<uint64_t> ctl;
    for (auto& [id, c] : controllers_) ctl.push_back(id);
    for (auto id : ctl) closeController(id);
    alive_.reset();
    loop_.drainDeferred();
    log_.write(LogLevel::Info, "stopped");
}

}  // namespace miraxo::refcore
