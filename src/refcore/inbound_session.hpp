// One client of the mixed port: tells HTTP from SOCKS5 by the first byte,
// reads the request under a deadline, routes it, dials out, answers the
// client and then relays.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dialer.hpp"
#include "event_loop.hpp"
#include "relay.hpp"
#include "server.hpp"

namespace miraxo::refcore {

class InboundSession {
public:
    InboundSession(Server& server, uint64_t id, int fd, std::string source);
    ~InboundSession();
    InboundSession(const InboundSession&) = delete;
    InboundSession& operator=(const InboundSession&) = delete;

    void start();
    // Drops the connection without an answer (server stop).
    void abort();
    const ConnectionInfo& info() const { return info_; }
    bool relaying() const { return relay_ != nullptr; }

private:
    enum class Kind { Unknown, Http, Socks5 };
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

    Server& server_;
    ConnectionInfo info_;
    IoSlot client_, remote_;
    Phase phase_ = Phase::Head;
    Kind kind_ = Kind::Unknown;
    std::string in_;
    std::string forwardHead_;  // absolute-form request rewritten for the origin
    bool connectMethod_ = false;
    bool logged_ = false;
    bool repumpQueued_ = false;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    EventLoop::TimerId headTimer_ = 0;
    std::unique_ptr<Dialer> dialer_;
    std::unique_ptr<Relay> relay_;
};

}  // namespace miraxo::refcore
