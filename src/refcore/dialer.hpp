// Opens the outbound side of a connection: resolves, connects (trying each
// address), and speaks the upstream proxy's handshake when there is one.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config.hpp"
#include "event_loop.hpp"
#include "net.hpp"
#include "upstream_handshake.hpp"

namespace miraxo::refcore {

enum class DialError { None, Resolve, Refused, Unreachable, Timeout, Upstream };

struct DialResult {
    int fd = -1;            // owned by the receiver on success
    std::string early;      // tunnel bytes that arrived with the handshake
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

    EventLoop& loop_;
    Resolver& resolver_;
    ProxySpec via_;
    std::string host_;
    uint16_t port_;
    std::chrono::milliseconds timeout_;
    Callback done_;

    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::vector<SockAddr> addrs_;
    size_t next_ = 0;
    int lastErrno_ = 0;
    IoSlot slot_;
    EventLoop::TimerId timer_ = 0;
    bool connected_ = false;
    bool finished_ = false;
    std::unique_ptr<UpstreamHandshake> handshake_;
    std::string outBuf_, inBuf_;
};

}  // namespace miraxo::refcore
