/*
 * Opens an outbound TCP connection without blocking the event loop, either straight to the target
 * or to an upstream proxy followed by that proxy's handshake. start arms one timer for the whole
 * dial and resolves the address; tryNext walks the addresses, onIo checks each connect,
 * onHandshakeIo exchanges handshake bytes, and finish passes the socket or an error to the
 * callback once.
 */
#include "dialer.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace miraxo::refcore {

Dialer::Dialer(EventLoop& loop, Resolver& resolver, const ProxySpec& via, std::string host, uint16_t port,
               std::chrono::milliseconds timeout, Callback done)
    : _loop(loop),
      _resolver(resolver),
      _via(via),
      _host(std::move(host)),
      _port(port),
      _timeout(timeout),
      _done(std::move(done)) {}

Dialer::~Dialer() {
  if (_timer) _loop.cancelTimer(_timer);
  _loop.remove(_slot);
  if (_slot.fd >= 0) ::close(_slot.fd);
}

void Dialer::start() {
  _timer = _loop.addTimer(_timeout, [this] {
    _timer = 0;
    // The message depends on whether the TCP connect had already succeeded.
    fail(DialError::Timeout, _connected ? "upstream proxy handshake timed out" : "connect timed out");
  });
  _handshake = makeHandshake(_via, _host, _port);
  const std::string& connectHost = _handshake ? _via.server : _host;
  uint16_t connectPort = _handshake ? _via.port : _port;
  SockAddr numeric;
  // A numeric host skips the resolver.
  if (numericAddress(connectHost, connectPort, numeric)) {
    onResolved({numeric}, {});
    return;
  }
  _resolver.resolve(connectHost, connectPort, _alive, [this](std::vector<SockAddr> addrs, std::string error) {
    onResolved(std::move(addrs), error);
  });
}

void Dialer::onResolved(std::vector<SockAddr> addrs, const std::string& error) {
  if (_finished) return;
  if (addrs.empty()) {
    fail(DialError::Resolve, error.empty() ? "cannot resolve host" : error);
    return;
  }
  _addrs = std::move(addrs);
  tryNext();
}

void Dialer::tryNext() {
  while (_next < _addrs.size()) {
    // Addresses are tried in order; an immediate connect failure moves on at once, otherwise the
    // outcome arrives in onIo.
    int fd = connectNonBlocking(_addrs[_next++]);
    if (fd < 0) {
      _lastErrno = errno;
      continue;
    }
    _slot.fd = fd;
    _slot.onEvent = [this](uint32_t ev) { onIo(ev); };
    _loop.setInterest(_slot, EPOLLOUT);
    return;
  }
  // With no errno recorded the failure counts as refused; ECONNREFUSED maps to Refused, any other
  // errno to Unreachable.
  int e = _lastErrno ? _lastErrno : ECONNREFUSED;
  DialError kind = e == ECONNREFUSED ? DialError::Refused : DialError::Unreachable;
  std::string what = _handshake ? "upstream proxy " + formatHostPort(_via.server, _via.port) : "target";
  fail(kind, what + ": " + std::strerror(e));
}

void Dialer::onIo(uint32_t) {
  int err = 0;
  socklen_t len = sizeof err;
  ::getsockopt(_slot.fd, SOL_SOCKET, SO_ERROR, &err, &len);
  if (err != 0) {
    _lastErrno = err;
    _loop.remove(_slot);
    ::close(_slot.fd);
    _slot.fd = -1;
    tryNext();
    return;
  }
  onConnected();
}

void Dialer::onConnected() {
  _connected = true;
  if (!_handshake) {
    finish(DialResult{});
    return;
  }
  _outBuf = _handshake->begin();
  _slot.onEvent = [this](uint32_t ev) { onHandshakeIo(ev); };
  onHandshakeIo(EPOLLOUT);
}

void Dialer::onHandshakeIo(uint32_t) {
  while (!_outBuf.empty()) {
    ssize_t n = ::send(_slot.fd, _outBuf.data(), _outBuf.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        _loop.setInterest(_slot, EPOLLOUT);
        return;
      }
      fail(DialError::Upstream, std::string("upstream proxy: ") + std::strerror(errno));
      return;
    }
    _outBuf.erase(0, static_cast<size_t>(n));
  }
  for (;;) {
    char buf[4096];
    ssize_t n = ::recv(_slot.fd, buf, sizeof buf, 0);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      fail(DialError::Upstream, std::string("upstream proxy: ") + std::strerror(errno));
      return;
    }
    if (n == 0) {
      fail(DialError::Upstream, "upstream proxy closed the connection during the handshake");
      return;
    }
    _inBuf.append(buf, static_cast<size_t>(n));
    if (_inBuf.size() > 70 * 1024) {
      fail(DialError::Upstream, "upstream proxy answer too large");
      return;
    }
  }
  for (;;) {
    HandshakeStep step = _handshake->feed(_inBuf);
    if (step.kind == HandshakeStep::NeedMore) break;
    if (step.kind == HandshakeStep::Fail) {
      fail(DialError::Upstream, step.data);
      return;
    }
    if (step.kind == HandshakeStep::Done) {
      DialResult r;
      // Bytes received past the end of the handshake belong to the relayed stream, so they are
      // handed over in early.
      r.early = std::move(_inBuf);
      finish(std::move(r));
      return;
    }
    // A Send step replaces the pending output and re-enters to write it and read again.
    _outBuf = std::move(step.data);
    onHandshakeIo(EPOLLOUT);
    return;
  }
  _loop.setInterest(_slot, EPOLLIN);
}

void Dialer::finish(DialResult result) {
  if (_finished) return;
  _finished = true;
  if (_timer) {
    _loop.cancelTimer(_timer);
    _timer = 0;
  }
  _loop.remove(_slot);
  // The socket now belongs to the result, and clearing _slot.fd keeps the destructor from closing
  // it; after fail it is already -1.
  result.fd = _slot.fd;
  _slot.fd = -1;
  _alive.reset();
  // The receiver may destroy this dialer from inside the callback.
  auto done = std::move(_done);
  done(std::move(result));
}

void Dialer::fail(DialError error, std::string message) {
  if (_finished) return;
  if (_slot.fd >= 0) {
    _loop.remove(_slot);
    ::close(_slot.fd);
    _slot.fd = -1;
  }
  DialResult r;
  r.error = error;
  r.message = std::move(message);
  finish(std::move(r));
}

}  // namespace miraxo::refcore
