#include "inbound_session.hpp"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "address.hpp"
#include "http_head.hpp"
#include "rules.hpp"
#include "socks5.hpp"

namespace miraxo::refcore {
namespace {

std::string httpError(int code, const char* reason) {
    std::string body = std::to_string(code) + " " + reason + "\n";
    return "HTTP/1.1 " + std::to_string(code) + " " + reason +
           "\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

bool isHopHeader(const std::string& name) {
    return iequals(name, "Proxy-Connection") || iequals(name, "Proxy-Authorization") ||
           iequals(name, "Connection") || iequals(name, "Keep-Alive");
}

}  // namespace

InboundSession::InboundSession(Server& server, uint64_t id, int fd, std::string source) : server_(server) {
    info_.id = id;
    info_.source = std::move(source);
    info_.start = utcTimestamp();
    client_.fd = fd;
}

InboundSession::~InboundSession() {
    if (headTimer_) server_.loop().cancelTimer(headTimer_);
    server_.loop().remove(client_);
    server_.loop().remove(remote_);
    relay_.reset();
    if (client_.fd >= 0) ::close(client_.fd);
    if (remote_.fd >= 0) ::close(remote_.fd);
}

void InboundSession::start() {
    client_.onEvent = [this](uint32_t ev) { onClientIo(ev); };
    remote_.onEvent = [this](uint32_t ev) { onRemoteIo(ev); };
    server_.loop().setInterest(client_, EPOLLIN);
    headTimer_ = server_.loop().addTimer(server_.options().headerTimeout, [this] {
        headTimer_ = 0;
        if (kind_ == Kind::Http) refuse(httpError(408, "Request Timeout"), "request head timeout");
        else refuse({}, "request head timeout");
    });
}

void InboundSession::abort() {
    if (phase_ == Phase::Closed) return;
    if (!info_.host.empty()) logResult("dropped: core stopping", false);
    close();
}

void InboundSession::onClientIo(uint32_t events) {
    if (phase_ == Phase::Relaying) return pumpRelay();
    if (phase_ == Phase::Head || phase_ == Phase::SocksRequest) return readHead();
    if (phase_ != Phase::Dialing) return;
    if (events & (EPOLLHUP | EPOLLERR)) {
        // The client gave up while we were still dialing.
        logResult("client closed", false);
        close();
    } else if (events & EPOLLRDHUP) {
        // Only its sending side is done; the relay passes that on later.
        server_.loop().remove(client_);
    }
}

void InboundSession::onRemoteIo(uint32_t) {
    if (phase_ == Phase::Relaying) pumpRelay();
}

void InboundSession::readHead() {
    char buf[8192];
    bool eof = false;
    for (;;) {
        ssize_t n = ::recv(client_.fd, buf, sizeof buf, 0);
        if (n > 0) {
            in_.append(buf, static_cast<size_t>(n));
            if (in_.size() > kMaxHeadBytes) break;
            continue;
        }
        if (n == 0) {
            eof = true;
            break;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        return close();
    }
    if (!in_.empty()) {
        if (kind_ == Kind::Unknown)
            kind_ = static_cast<uint8_t>(in_[0]) == socks5::kVersion ? Kind::Socks5 : Kind::Http;
        if (kind_ == Kind::Http) handleHttp();
        else handleSocks();
    }
    // A client may finish sending right after a complete request; one that
    // stops before it is done gets nothing more.
    if (eof && (phase_ == Phase::Head || phase_ == Phase::SocksRequest)) {
        if (!in_.empty()) logResult("client closed before the request was complete", false);
        close();
    }
}

void InboundSession::handleHttp() {
    HttpRequestHead head;
    switch (parseRequestHead(in_, head)) {
        case HeadStatus::NeedMore: return;
        case HeadStatus::TooLarge: return refuse(httpError(431, "Request Header Fields Too Large"), "request head too large");
        case HeadStatus::Malformed: return refuse(httpError(400, "Bad Request"), "malformed HTTP request");
        case HeadStatus::Complete: break;
    }
    std::string rest = in_.substr(head.headBytes);
    if (iequals(head.method, "CONNECT")) {
        auto hp = parseHostPort(head.target);
        if (!hp || hp->host.empty()) return refuse(httpError(400, "Bad Request"), "bad CONNECT target");
        connectMethod_ = true;
        info_.inbound = "HTTPConnect";
        in_ = std::move(rest);  // early tunnel bytes
        return route(hp->host, hp->port);
    }
    // A proxy request carries the absolute form; anything else is not for us.
    if (head.target.rfind("http://", 0) != 0)
        return refuse(httpError(400, "Bad Request"), "not a proxy request: " + head.target.substr(0, 200));
    std::string t = head.target.substr(7);
    auto slash = t.find_first_of("/?");
    std::string authority = t.substr(0, slash);
    std::string path = slash == std::string::npos ? "/" : t.substr(slash);
    if (path[0] == '?') path = "/" + path;
    auto hp = authority.find('@') == std::string::npos ? parseHostPort(authority, 80) : std::nullopt;
    if (!hp || hp->host.empty()) return refuse(httpError(400, "Bad Request"), "bad request target");

    // One request per connection: the origin's answer ends the tunnel, so a
    // second request cannot slip through to the wrong host.
    std::string out = head.method + " " + path + " " + head.version + "\r\n";
    bool hasHost = false;
    for (const auto& [name, value] : head.headers) {
        if (isHopHeader(name)) continue;
        if (iequals(name, "Host")) hasHost = true;
        out += name + ": " + value + "\r\n";
    }
    if (!hasHost) out += "Host: " + authority + "\r\n";
    // A protocol upgrade (WebSocket) turns the connection into a tunnel to
    // this origin, which is what the relay does anyway.
    out += head.header("Upgrade") ? "Connection: Upgrade\r\n\r\n" : "Connection: close\r\n\r\n";
    forwardHead_ = std::move(out);
    info_.inbound = "HTTP";
    in_ = std::move(rest);
    route(hp->host, hp->port);
}

void InboundSession::handleSocks() {
    using namespace socks5;
    if (phase_ == Phase::Head) {
        Greeting g;
        size_t used = 0;
        Status s = parseGreeting(in_, g, used);
        if (s == Status::NeedMore) return;
        if (s == Status::Error) return refuse({}, "malformed SOCKS5 greeting");
        in_.erase(0, used);
        if (!g.noAuthOffered) return refuse(std::string{5, char(0xff)}, "SOCKS5 client offers no usable method");
        std::string ok{5, 0};
        ::send(client_.fd, ok.data(), ok.size(), MSG_NOSIGNAL);
        phase_ = Phase::SocksRequest;
        if (in_.empty()) return;
    }
    Request r;
    size_t used = 0;
    Status s = parseRequest(in_, r, used);
    if (s == Status::NeedMore) return;
    if (s == Status::Error) return refuse(reply(kGeneralFailure), "malformed SOCKS5 request");
    info_.inbound = "Socks5";
    if (r.addressType != 1 && r.addressType != 3 && r.addressType != 4)
        return refuse(reply(kAddressNotSupported), "SOCKS5 address type not supported");
    if (r.command != 1)
        return refuse(reply(kCommandNotSupported), "SOCKS5 command " + std::to_string(r.command) + " not supported");
    if (r.port == 0) return refuse(reply(kAddressNotSupported), "SOCKS5 request for port 0");
    in_.erase(0, used);
    route(r.host, r.port);
}

void InboundSession::route(const std::string& host, uint16_t port) {
    if (headTimer_) {
        server_.loop().cancelTimer(headTimer_);
        headTimer_ = 0;
    }
    info_.host = host;
    info_.port = port;
    RuleMatch m = miraxo::refcore::route(server_.config(), host);
    info_.rule = m.rule;
    const ProxySpec* leaf = server_.proxies().leaf(m.target);
    info_.chain = server_.proxies().isGroup(m.target) ? m.target + "[" + (leaf ? leaf->name : "?") + "]" : m.target;
    if (!leaf || leaf->kind == ProxyKind::Reject) {
        if (kind_ == Kind::Http) return refuse(httpError(403, "Forbidden"), "rejected by rule");
        return refuse(socks5::reply(socks5::kNotAllowed), "rejected by rule");
    }
    phase_ = Phase::Dialing;
    // Keep watching the client only for hang-ups while dialing.
    server_.loop().setInterest(client_, EPOLLRDHUP);
    dialer_ = std::make_unique<Dialer>(server_.loop(), server_.resolver(), *leaf, host, port,
                                       server_.options().dialTimeout, [this](DialResult r) { onDialed(std::move(r)); });
    dialer_->start();
}

void InboundSession::onDialed(DialResult r) {
    // The dialer is finished but may still be on the stack.
    server_.loop().defer([d = std::shared_ptr<Dialer>(std::move(dialer_))] {});
    if (phase_ != Phase::Dialing) {
        if (r.fd >= 0) ::close(r.fd);
        return;
    }
    if (r.error != DialError::None) {
        if (kind_ == Kind::Http) {
            if (r.error == DialError::Timeout) return refuse(httpError(504, "Gateway Timeout"), r.message);
            return refuse(httpError(502, "Bad Gateway"), r.message);
        }
        uint8_t code = socks5::kGeneralFailure;
        if (r.error == DialError::Refused) code = socks5::kConnectionRefused;
        else if (r.error == DialError::Unreachable || r.error == DialError::Resolve) code = socks5::kHostUnreachable;
        else if (r.error == DialError::Timeout) code = socks5::kTtlExpired;
        return refuse(socks5::reply(code), r.message);
    }
    remote_.fd = r.fd;
    std::string toClient = std::move(r.early);
    std::string toRemote;
    if (kind_ == Kind::Socks5) {
        toClient.insert(0, socks5::reply(socks5::kSucceeded));
        toRemote = std::move(in_);
    } else if (connectMethod_) {
        toClient.insert(0, "HTTP/1.1 200 Connection established\r\n\r\n");
        toRemote = std::move(in_);
    } else {
        toRemote = std::move(forwardHead_) + in_;
    }
    in_.clear();
    logResult("ok", true);
    startRelay(std::move(toRemote), std::move(toClient));
}

void InboundSession::startRelay(std::string toRemote, std::string toClient) {
    phase_ = Phase::Relaying;
    relay_ = std::make_unique<Relay>(client_.fd, remote_.fd, std::move(toRemote), std::move(toClient),
                                     TrafficSink{&info_.upload, &server_.totalUp()},
                                     TrafficSink{&info_.download, &server_.totalDown()});
    // Edge-triggered and registered once: no epoll_ctl per chunk, and a
    // hang-up is reported once instead of on every round.
    const uint32_t all = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    server_.loop().remove(client_);
    server_.loop().setInterest(client_, all);
    server_.loop().setInterest(remote_, all);
    pumpRelay();
}

void InboundSession::pumpRelay() {
    if (phase_ != Phase::Relaying) return;
    Relay::State s = relay_->pump();
    if (s != Relay::State::Running) return close();
    if (relay_->busy() && !repumpQueued_) {
        repumpQueued_ = true;
        server_.loop().soon([this, alive = std::weak_ptr<int>(alive_)] {
            if (alive.expired()) return;
            repumpQueued_ = false;
            pumpRelay();
        });
    }
}

void InboundSession::refuse(const std::string& answer, const std::string& result) {
    if (phase_ == Phase::Closed) return;
    if (!answer.empty()) ::send(client_.fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    logResult(result, false);
    close();
}

void InboundSession::logResult(const std::string& result, bool ok) {
    if (logged_) return;
    logged_ = true;
    std::string target = info_.host.empty() ? "-" : formatHostPort(info_.host, info_.port);
    std::string line = "[" + (info_.inbound.empty() ? std::string("TCP") : info_.inbound) + "] " + info_.source +
                       " --> " + target + " rule=" + (info_.rule.empty() ? "-" : info_.rule) +
                       " outbound=" + (info_.chain.empty() ? "-" : info_.chain) + " result=" + result;
    server_.log().write(ok ? LogLevel::Info : LogLevel::Warning, line);
}

void InboundSession::close() {
    if (phase_ == Phase::Closed) return;
    phase_ = Phase::Closed;
    if (headTimer_) {
        server_.loop().cancelTimer(headTimer_);
        headTimer_ = 0;
    }
    server_.loop().remove(client_);
    server_.loop().remove(remote_);
    if (dialer_) server_.loop().defer([d = std::shared_ptr<Dialer>(std::move(dialer_))] {});
    server_.closeSession(info_.id);
}

}  // namespace miraxo::refcore
