/*
 * Drives one accepted client connection from its first bytes to the relay. readHead gathers bytes,
 * the first byte picks HTTP or SOCKS5 parsing, and either parser ends in route, which picks an
 * outbound by rule and starts a Dialer. onDialed builds the answer to the client plus any buffered
 * early bytes for the remote, then hands both sockets to a Relay that is pumped on events from
 * either socket. Phase gates every event handler, refuse and close are the only exits, and
 * logResult writes at most one line per session.
 */
#include "inbound_session.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "address.h"
#include "http_head.h"
#include "rules.h"
#include "socks5.h"

namespace miraxo::refcore {
namespace {

// Builds a complete reply that closes the connection, with a plain-text body repeating the status;
// for 403 "Forbidden" the body is "403 Forbidden\n", so Content-Length is 14.
std::string httpError(int code, const char* reason) {
  std::string body = std::to_string(code) + " " + reason + "\n";
  return "HTTP/1.1 " + std::to_string(code) + " " + reason +
         "\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Proxy-scoped and connection-scoped headers are dropped when the request is rewritten for the
// origin; handleHttp then appends its own Connection header.
bool isHopHeader(const std::string& name) {
  return iequals(name, "Proxy-Connection") || iequals(name, "Proxy-Authorization") ||
         iequals(name, "Connection") || iequals(name, "Keep-Alive");
}

}  // namespace

InboundSession::InboundSession(Server& server, uint64_t id, int fd, std::string source) : _server(server) {
  _info.id = id;
  _info.source = std::move(source);
  _info.start = utcTimestamp();
  _client.fd = fd;
}

// The relay is reset before the descriptors are closed, and both slots leave the loop first, so no
// event can reach a closed fd.
InboundSession::~InboundSession() {
  if (_headTimer) _server.loop().cancelTimer(_headTimer);
  _server.loop().remove(_client);
  _server.loop().remove(_remote);
  _relay.reset();
  if (_client.fd >= 0) ::close(_client.fd);
  if (_remote.fd >= 0) ::close(_remote.fd);
}

// Only EPOLLIN on the client is watched until a request is parsed. The head timer answers 408 only
// once the first byte has marked the client as HTTP; a SOCKS5 client, or one that sent nothing, is
// just closed.
void InboundSession::start() {
  _client.onEvent = [this](uint32_t ev) { onClientIo(ev); };
  _remote.onEvent = [this](uint32_t ev) { onRemoteIo(ev); };
  _server.loop().setInterest(_client, EPOLLIN);
  _headTimer = _server.loop().addTimer(_server.options().headerTimeout, [this] {
    _headTimer = 0;
    if (_kind == Kind::Http)
      refuse(httpError(408, "Request Timeout"), "request head timeout");
    else
      refuse({}, "request head timeout");
  });
}

// Skips the head phase and its timer because the destination is already known. Routing starts at
// once, and the client socket is not watched until route sets hang-up interest.
void InboundSession::startRouted(const std::string& host, uint16_t port) {
  _kind = Kind::Tun;
  _info.inbound = "Tun";
  _client.onEvent = [this](uint32_t ev) { onClientIo(ev); };
  _remote.onEvent = [this](uint32_t ev) { onRemoteIo(ev); };
  route(host, port);
}

void InboundSession::abort() {
  if (_phase == Phase::Closed) return;
  // Sessions that never reached route have no host and leave no log line.
  if (!_info.host.empty()) logResult("dropped: core stopping", false);
  close();
}

// Dispatch depends only on the phase, so events that arrive after close are ignored.
void InboundSession::onClientIo(uint32_t events) {
  if (_phase == Phase::Relaying) return pumpRelay();
  if (_phase == Phase::Head || _phase == Phase::SocksRequest) return readHead();
  if (_phase != Phase::Dialing) return;
  if (events & (EPOLLHUP | EPOLLERR)) {
    // The client gave up while we were still dialing.
    logResult("client closed", false);
    close();
  } else if (events & EPOLLRDHUP) {
    // Only its sending side is done; the relay passes that on later.
    _server.loop().remove(_client);
  }
}

void InboundSession::onRemoteIo(uint32_t) {
  if (_phase == Phase::Relaying) pumpRelay();
}

// Drains the non-blocking socket until it would block, then hands the whole buffer to the parser,
// which parses again from the start of _in on each call.
void InboundSession::readHead() {
  char buf[8192];
  bool eof = false;
  for (;;) {
    ssize_t n = ::recv(_client.fd, buf, sizeof buf, 0);
    if (n > 0) {
      _in.append(buf, static_cast<size_t>(n));
      // Stops reading once the buffer passes kMaxHeadBytes, which bounds memory; anything further
      // stays in the socket.
      if (_in.size() > kMaxHeadBytes) break;
      continue;
    }
    if (n == 0) {
      eof = true;
      break;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    // Any other receive error closes the session without an answer or a log line.
    return close();
  }
  if (!_in.empty()) {
    // The kind is fixed by the first byte ever received and is never checked again; any first byte
    // other than the SOCKS version selects HTTP.
    if (_kind == Kind::Unknown)
      _kind = static_cast<uint8_t>(_in[0]) == socks5::kVersion ? Kind::Socks5 : Kind::Http;
    if (_kind == Kind::Http)
      handleHttp();
    else
      handleSocks();
  }
  // A client may finish sending right after a complete request; one that
  // stops before it is done gets nothing more.
  if (eof && (_phase == Phase::Head || _phase == Phase::SocksRequest)) {
    if (!_in.empty()) logResult("client closed before the request was complete", false);
    close();
  }
}

// CONNECT targets open a raw tunnel. Absolute-form requests are rewritten to origin form and kept
// in _forwardHead until the dial succeeds.
void InboundSession::handleHttp() {
  HttpRequestHead head;
  switch (parseRequestHead(_in, head)) {
    case HeadStatus::NeedMore:
      return;
    case HeadStatus::TooLarge:
      return refuse(httpError(431, "Request Header Fields Too Large"), "request head too large");
    case HeadStatus::Malformed:
      return refuse(httpError(400, "Bad Request"), "malformed HTTP request");
    case HeadStatus::Complete:
      break;
  }
  // Bytes after the head belong to the body or the tunnel and are sent on after the dial.
  std::string rest = _in.substr(head.headBytes);
  if (iequals(head.method, "CONNECT")) {
    auto hp = parseHostPort(head.target);
    if (!hp || hp->host.empty()) return refuse(httpError(400, "Bad Request"), "bad CONNECT target");
    _connectMethod = true;
    _info.inbound = "HTTPConnect";
    _in = std::move(rest);  // early tunnel bytes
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
  // Authorities that carry userinfo ("user@host") are refused; otherwise port 80 is the default.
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
  // A missing Host header is filled from the authority, so the origin always sees one.
  if (!hasHost) out += "Host: " + authority + "\r\n";
  // A protocol upgrade (WebSocket) turns the connection into a tunnel to
  // this origin, which is what the relay does anyway.
  out += head.header("Upgrade") ? "Connection: Upgrade\r\n\r\n" : "Connection: close\r\n\r\n";
  _forwardHead = std::move(out);
  _info.inbound = "HTTP";
  _in = std::move(rest);
  route(hp->host, hp->port);
}

// Runs in two steps on the same buffer: the method greeting in phase Head, then the connect
// request in phase SocksRequest. A client that sends both at once is handled in a single call.
void InboundSession::handleSocks() {
  using namespace socks5;
  if (_phase == Phase::Head) {
    Greeting g;
    size_t used = 0;
    Status s = parseGreeting(_in, g, used);
    if (s == Status::NeedMore) return;
    if (s == Status::Error) return refuse({}, "malformed SOCKS5 greeting");
    _in.erase(0, used);
    // Two-byte reply of version 5 and method 0xff, telling the client that none of its methods is
    // accepted.
    if (!g.noAuthOffered) return refuse(std::string{5, char(0xff)}, "SOCKS5 client offers no usable method");
    // Brace initialisation yields two bytes, version 5 and method 0 (no authentication), not five
    // zero bytes.
    std::string ok{5, 0};
    ::send(_client.fd, ok.data(), ok.size(), MSG_NOSIGNAL);
    _phase = Phase::SocksRequest;
    // The request may already be buffered behind the greeting; if it is not, the session waits for
    // more input.
    if (_in.empty()) return;
  }
  Request r;
  size_t used = 0;
  Status s = parseRequest(_in, r, used);
  if (s == Status::NeedMore) return;
  if (s == Status::Error) return refuse(reply(kGeneralFailure), "malformed SOCKS5 request");
  _info.inbound = "Socks5";
  // Accepts the IPv4 (1), domain name (3) and IPv6 (4) address types, and only the CONNECT command
  // (1).
  if (r.addressType != 1 && r.addressType != 3 && r.addressType != 4)
    return refuse(reply(kAddressNotSupported), "SOCKS5 address type not supported");
  if (r.command != 1)
    return refuse(reply(kCommandNotSupported),
                  "SOCKS5 command " + std::to_string(r.command) + " not supported");
  if (r.port == 0) return refuse(reply(kAddressNotSupported), "SOCKS5 request for port 0");
  // Consumed bytes are removed only after every check passes; what remains is early client data,
  // forwarded after the dial.
  _in.erase(0, used);
  route(r.host, r.port);
}

// Cancels the head timer first, so a slow dial cannot be answered as a head timeout. The rule may
// name a group; leaf resolves it to a single proxy.
void InboundSession::route(const std::string& host, uint16_t port) {
  if (_headTimer) {
    _server.loop().cancelTimer(_headTimer);
    _headTimer = 0;
  }
  _info.host = host;
  _info.port = port;
  RuleMatch m = miraxo::refcore::route(_server.config(), host);
  _info.rule = m.rule;
  const ProxySpec* leaf = _server.proxies().leaf(m.target);
  // A group is logged with its chosen member, e.g. "Auto[hk1]", or "Auto[?]" when the group yields
  // no leaf.
  _info.chain =
      _server.proxies().isGroup(m.target) ? m.target + "[" + (leaf ? leaf->name : "?") + "]" : m.target;
  // A missing leaf counts as a reject: HTTP gets 403, a SOCKS5 client gets a not-allowed reply,
  // and a TUN connection gets a reset with no data.
  if (!leaf || leaf->kind == ProxyKind::Reject) {
    if (_kind == Kind::Http) return refuse(httpError(403, "Forbidden"), "rejected by rule");
    if (_kind == Kind::Tun) return refuse({}, "rejected by rule");
    return refuse(socks5::reply(socks5::kNotAllowed), "rejected by rule");
  }
  _phase = Phase::Dialing;
  // Keep watching the client only for hang-ups while dialing.
  _server.loop().setInterest(_client, EPOLLRDHUP);
  _dialer = std::make_unique<Dialer>(_server.loop(), _server.resolver(), *leaf, host, port,
                                     _server.options().dialTimeout,
                                     [this](DialResult r) { onDialed(std::move(r)); });
  _dialer->start();
}

void InboundSession::onDialed(DialResult r) {
  // The dialer is finished but may still be on the stack.
  _server.loop().defer([d = std::shared_ptr<Dialer>(std::move(_dialer))] {});
  // The session was closed while dialing, so the late socket is closed here because no relay will
  // own it.
  if (_phase != Phase::Dialing) {
    if (r.fd >= 0) ::close(r.fd);
    return;
  }
  if (r.error != DialError::None) {
    if (_kind == Kind::Tun) return refuse({}, r.message);
    if (_kind == Kind::Http) {
      if (r.error == DialError::Timeout) return refuse(httpError(504, "Gateway Timeout"), r.message);
      return refuse(httpError(502, "Bad Gateway"), r.message);
    }
    // Maps dial errors onto SOCKS5 reply codes; a timeout is reported as TTL expired, and any
    // unmapped error as a general failure.
    uint8_t code = socks5::kGeneralFailure;
    if (r.error == DialError::Refused)
      code = socks5::kConnectionRefused;
    else if (r.error == DialError::Unreachable || r.error == DialError::Resolve)
      code = socks5::kHostUnreachable;
    else if (r.error == DialError::Timeout)
      code = socks5::kTtlExpired;
    return refuse(socks5::reply(code), r.message);
  }
  _remote.fd = r.fd;
  // Early bytes the dialer already received from the remote go to the client, behind the success
  // answer.
  std::string toClient = std::move(r.early);
  std::string toRemote;
  if (_kind == Kind::Socks5) {
    toClient.insert(0, socks5::reply(socks5::kSucceeded));
    toRemote = std::move(_in);
  } else if (_connectMethod) {
    toClient.insert(0, "HTTP/1.1 200 Connection established\r\n\r\n");
    toRemote = std::move(_in);
  } else if (_kind == Kind::Tun) {
    // The program's first bytes wait in the socket; the relay reads them.
  } else {
    // For a plain HTTP request the rewritten head goes first, followed by any body bytes that
    // arrived with it.
    toRemote = std::move(_forwardHead) + _in;
  }
  _in.clear();
  logResult("ok", true);
  startRelay(std::move(toRemote), std::move(toClient));
}

void InboundSession::startRelay(std::string toRemote, std::string toClient) {
  _phase = Phase::Relaying;
  _relay = std::make_unique<Relay>(_client.fd, _remote.fd, std::move(toRemote), std::move(toClient),
                                   TrafficSink{&_info.upload, &_server.totalUp()},
                                   TrafficSink{&_info.download, &_server.totalDown()});
  // Edge-triggered and registered once: no epoll_ctl per chunk, and a
  // hang-up is reported once instead of on every round.
  const uint32_t all = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
  // The client's registration from the earlier phases is dropped before both slots get the full
  // edge-triggered set.
  _server.loop().remove(_client);
  _server.loop().setInterest(_client, all);
  _server.loop().setInterest(_remote, all);
  // Under edge triggering no new event arrives for bytes already pending, so the first pump runs
  // now.
  pumpRelay();
}

void InboundSession::pumpRelay() {
  if (_phase != Phase::Relaying) return;
  Relay::State s = _relay->pump();
  if (s != Relay::State::Running) return close();
  // While busy() is true, one deferred pump is queued at a time, because edge-triggered sockets
  // would not wake the session again for data already buffered.
  if (_relay->busy() && !_repumpQueued) {
    _repumpQueued = true;
    // The weak pointer to _alive expires when the session is destroyed, so a queued pump does
    // nothing after that.
    _server.loop().soon([this, alive = std::weak_ptr<int>(_alive)] {
      if (alive.expired()) return;
      _repumpQueued = false;
      pumpRelay();
    });
  }
}

void InboundSession::refuse(const std::string& answer, const std::string& result) {
  if (_phase == Phase::Closed) return;
  // The answer is sent once without blocking; a short or failed send is not retried.
  if (!answer.empty()) ::send(_client.fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (_kind == Kind::Tun) {
    // The program sees the refusal as a reset, as from a closed port.
    linger l{1, 0};
    ::setsockopt(_client.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }
  logResult(result, false);
  close();
}

void InboundSession::logResult(const std::string& result, bool ok) {
  // Only the first result is logged, so a later close or abort cannot add a second line for the
  // same session.
  if (_logged) return;
  _logged = true;
  // Yields lines like "[HTTPConnect] <source> --> example.com:443 rule=- outbound=- result=ok";
  // empty fields print "-", and an empty inbound prints "TCP".
  std::string target = _info.host.empty() ? "-" : formatHostPort(_info.host, _info.port);
  std::string line = "[" + (_info.inbound.empty() ? std::string("TCP") : _info.inbound) + "] " +
                     _info.source + " --> " + target + " rule=" + (_info.rule.empty() ? "-" : _info.rule) +
                     " outbound=" + (_info.chain.empty() ? "-" : _info.chain) + " result=" + result;
  _server.log().write(ok ? LogLevel::Info : LogLevel::Warning, line);
}

// A second call does nothing. The first stops watching both sockets and reports the id to the
// server; the descriptors themselves are closed in the destructor.
void InboundSession::close() {
  if (_phase == Phase::Closed) return;
  _phase = Phase::Closed;
  if (_headTimer) {
    _server.loop().cancelTimer(_headTimer);
    _headTimer = 0;
  }
  _server.loop().remove(_client);
  _server.loop().remove(_remote);
  // A dialer that is still running is destroyed later from the loop, since close may be called
  // from inside the dialer's own callback.
  if (_dialer) _server.loop().defer([d = std::shared_ptr<Dialer>(std::move(_dialer))] {});
  _server.closeSession(_info.id);
}

}  // namespace miraxo::refcore
