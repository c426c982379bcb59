// The running core: listeners, live connections, outbounds, counters and
// the URL-test timers, all on one event loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "config.hpp"
#include "delay_probe.hpp"
#include "event_loop.hpp"
#include "logger.hpp"
#include "net.hpp"
#include "proxy_table.hpp"

namespace miraxo::refcore {

class InboundSession;
class ControllerConnection;

struct ServerOptions {
    std::chrono::milliseconds headerTimeout{10000};  // whole request head / SOCKS greeting
    std::chrono::milliseconds dialTimeout{10000};    // connect plus upstream handshake
    int logFd = 1;
    bool listenOnEphemeralPorts = false;  // tests: ports from the kernel
};

struct ConnectionInfo {
    uint64_t id = 0;
    std::string inbound;  // "HTTP", "HTTPConnect", "Socks5"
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
    uint16_t mixedPort() const { return mixedPort_; }
    uint16_t controllerPort() const { return controllerPort_; }

    // Serves until stop(); then closes every listener and connection.
    void run();
    // Safe from any thread and from signal-driven code on the loop.
    void stop();
    // Stops on SIGTERM or SIGINT (the caller blocks them first).
    void stopOnSignals();

    // For sessions and the controller.
    EventLoop& loop() { return loop_; }
    Resolver& resolver() { return resolver_; }
    const Logger& log() const { return log_; }
    const Config& config() const { return config_; }
    const ServerOptions& options() const { return options_; }
    ProxyTable& proxies() { return proxies_; }
    uint64_t& totalUp() { return totalUp_; }
    uint64_t& totalDown() { return totalDown_; }
    std::map<uint64_t, std::unique_ptr<InboundSession>>& sessions() { return sessions_; }

    void closeSession(uint64_t id);
    void closeController(uint64_t id);

    // Runs a URL test through the named outbound on a worker thread and
    // calls back on the loop (never after the server is gone).
    void testDelay(const std::string& name, const std::string& url, int timeoutMs,
                   std::function<void(DelayResult)> done);

private:
    void accept(int listenFd, bool controller);
    void scheduleGroupTests(const GroupSpec& group, std::chrono::milliseconds delay);

    Config config_;
    ServerOptions options_;
    EventLoop loop_;
    Resolver resolver_;
    Logger log_;
    ProxyTable proxies_;
    IoSlot mixedSlot_, controllerSlot_, signalSlot_;
    uint16_t mixedPort_ = 0, controllerPort_ = 0;
    uint64_t nextId_ = 1;
    uint64_t totalUp_ = 0, totalDown_ = 0;
    int runningProbes_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::map<uint64_t, std::unique_ptr<InboundSession>> sessions_;
    std::map<uint64_t, std::unique_ptr<ControllerConnection>> controllers_;
};

}  // namespace miraxo::refcore
