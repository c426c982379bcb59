#include "dialer.hpp"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace miraxo::refcore {

Dialer::Dialer(EventLoop& loop, Resolver& resolver, const ProxySpec& via, std::string host, uint16_t port,
               std::chrono::milliseconds timeout, Callback done)
    : loop_(loop), resolver_(resolver), via_(via), host_(std::move(host)), port_(port), timeout_(timeout),
      done_(std::move(done)) {}

Dialer::~Dialer() {
    if (timer_) loop_.cancelTimer(timer_);
    loop_.remove(slot_);
    if (slot_.fd >= 0) ::close(slot_.fd);
}

void Dialer::start() {
    timer_ = loop_.addTimer(timeout_, [this] {
        timer_ = 0;
        fail(DialError::Timeout, connected_ ? "upstream proxy handshake timed out" : "connect timed out");
    });
    handshake_ = makeHandshake(via_, host_, port_);
    const std::string& connectHost = handshake_ ? via_.server : host_;
    uint16_t connectPort = handshake_ ? via_.port : port_;
    SockAddr numeric;
    if (numericAddress(connectHost, connectPort, numeric)) {
        onResolved({numeric}, {});
        return;
    }
    resolver_.resolve(connectHost, connectPort, alive_,
                      [this](std::vector<SockAddr> addrs, std::string error) { onResolved(std::move(addrs), error); });
}

void Dialer::onResolved(std::vector<SockAddr> addrs, const std::string& error) {
    if (finished_) return;
    if (addrs.empty()) {
        fail(DialError::Resolve, error.empty() ? "cannot resolve host" : error);
        return;
    }
    addrs_ = std::move(addrs);
    tryNext();
}

void Dialer::tryNext() {
    while (next_ < addrs_.size()) {
        int fd = connectNonBlocking(addrs_[next_++]);
        if (fd < 0) {
            lastErrno_ = errno;
            continue;
        }
        slot_.fd = fd;
        slot_.onEvent = [this](uint32_t ev) { onIo(ev); };
        loop_.setInterest(slot_, EPOLLOUT);
        return;
    }
    int e = lastErrno_ ? lastErrno_ : ECONNREFUSED;
    DialError kind = e == ECONNREFUSED ? DialError::Refused : DialError::Unreachable;
    std::string what = handshake_ ? "upstream proxy " + formatHostPort(via_.server, via_.port) : "target";
    fail(kind, what + ": " + std::strerror(e));
}

void Dialer::onIo(uint32_t) {
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(slot_.fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) {
        lastErrno_ = err;
        loop_.remove(slot_);
        ::close(slot_.fd);
        slot_.fd = -1;
        tryNext();
        return;
    }
    onConnected();
}

void Dialer::onConnected() {
    connected_ = true;
    if (!handshake_) {
        finish(DialResult{});
        return;
    }
    outBuf_ = handshake_->begin();
    slot_.onEvent = [this](uint32_t ev) { onHandshakeIo(ev); };
    onHandshakeIo(EPOLLOUT);
}

void Dialer::onHandshakeIo(uint32_t) {
    while (!outBuf_.empty()) {
        ssize_t n = ::send(slot_.fd, outBuf_.data(), outBuf_.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                loop_.setInterest(slot_, EPOLLOUT);
                return;
            }
            fail(DialError::Upstream, std::string("upstream proxy: ") + std::strerror(errno));
            return;
        }
        outBuf_.erase(0, static_cast<size_t>(n));
    }
    for (;;) {
        char buf[4096];
        ssize_t n = ::recv(slot_.fd, buf, sizeof buf, 0);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            fail(DialError::Upstream, std::string("upstream proxy: ") + std::strerror(errno));
            return;
        }
        if (n == 0) {
            fail(DialError::Upstream, "upstream proxy closed the connection during the handshake");
            return;
        }
        inBuf_.append(buf, static_cast<size_t>(n));
        if (inBuf_.size() > 70 * 1024) {
            fail(DialError::Upstream, "upstream proxy answer too large");
            return;
        }
    }
    for (;;) {
        HandshakeStep step = handshake_->feed(inBuf_);
        if (step.kind == HandshakeStep::NeedMore) break;
        if (step.kind == HandshakeStep::Fail) {
            fail(DialError::Upstream, step.data);
            return;
        }
        if (step.kind == HandshakeStep::Done) {
            DialResult r;
            r.early = std::move(inBuf_);
            finish(std::move(r));
            return;
        }
        outBuf_ = std::move(step.data);
        onHandshakeIo(EPOLLOUT);
        return;
    }
    loop_.setInterest(slot_, EPOLLIN);
}

void Dialer::finish(DialResult result) {
    if (finished_) return;
    finished_ = true;
    if (timer_) {
        loop_.cancelTimer(timer_);
        timer_ = 0;
    }
    loop_.remove(slot_);
    result.fd = slot_.fd;
    slot_.fd = -1;
    alive_.reset();
    // The receiver may destroy this dialer from inside the callback.
    auto done = std::move(done_);
    done(std::move(result));
}

void Dialer::fail(DialError error, std::string message) {
    if (finished_) return;
    if (slot_.fd >= 0) {
        loop_.remove(slot_);
        ::close(slot_.fd);
        slot_.fd = -1;
    }
    DialResult r;
    r.error = error;
    r.message = std::move(message);
    finish(std::move(r));
}

}  // namespace miraxo::refcore
