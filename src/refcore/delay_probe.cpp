/*
 * Times a real HTTP(S) HEAD request through one outbound, blocking the calling thread. probeDelay
 * parses the URL, then drives a Probe: connect to the upstream proxy and run its handshake, or
 * connect straight to the target when makeHandshake returns none, optionally add verified TLS,
 * send the request and read up to the first response line. Every wait polls against one deadline
 * fixed at the start, and each failure is thrown as ProbeFailure and turned into the DelayResult
 * by probeDelay. Probe's destructor frees the socket and TLS objects whichever way the probe ends.
 */
#include "delay_probe.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "address.h"
#include "http_head.h"
#include "net.h"
#include "upstream_handshake.h"

namespace miraxo::refcore {
namespace {

using Clock = std::chrono::steady_clock;

// timeout marks failures caused by the deadline; probeDelay copies it into DelayResult::timedOut.
struct ProbeFailure {
  std::string message;
  bool timeout = false;
};

class Probe {
 public:
  Probe(Clock::time_point deadline) : _deadline(deadline) {}
  ~Probe() {
    if (_ssl) SSL_free(_ssl);
    if (_ctx) SSL_CTX_free(_ctx);
    if (_fd >= 0) ::close(_fd);
  }

  // Tries each resolved address in turn, moving on when connect fails at once or SO_ERROR is set
  // and keeping the last errno for the message; a deadline reached inside waitFor ends the whole
  // loop.
  void connectTo(const std::string& host, uint16_t port) {
    std::string error;
    auto addrs = resolveBlocking(host, port, error);
    if (addrs.empty()) throw ProbeFailure{error};
    int lastErr = ECONNREFUSED;
    for (const auto& a : addrs) {
      _fd = connectNonBlocking(a);
      if (_fd < 0) {
        lastErr = errno;
        continue;
      }
      waitFor(POLLOUT);
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(_fd, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err == 0) return;
      lastErr = err;
      ::close(_fd);
      _fd = -1;
    }
    throw ProbeFailure{"connect " + formatHostPort(host, port) + ": " + std::strerror(lastErr)};
  }

  void handshake(UpstreamHandshake& hs) {
    sendAll(hs.begin());
    for (;;) {
      // feed sees all bytes read so far on every pass; more are read only when it asks for no send
      // and reports neither done nor failure.
      HandshakeStep step = hs.feed(_buffer);
      if (step.kind == HandshakeStep::Done) return;
      if (step.kind == HandshakeStep::Fail) throw ProbeFailure{step.data};
      if (step.kind == HandshakeStep::Send) {
        sendAll(step.data);
        continue;
      }
      if (!readSome()) throw ProbeFailure{"upstream proxy closed the connection"};
    }
  }

  void startTls(const std::string& host) {
    _ctx = SSL_CTX_new(TLS_client_method());
    if (!_ctx) throw ProbeFailure{"TLS setup failed"};
    SSL_CTX_set_default_verify_paths(_ctx);
    SSL_CTX_set_verify(_ctx, SSL_VERIFY_PEER, nullptr);
    _ssl = SSL_new(_ctx);
    SSL_set_fd(_ssl, _fd);
    // SNI goes only with host names; the certificate is matched against the IP or the name
    // accordingly and checked against the default trust store.
    if (!IpAddr::parse(host)) SSL_set_tlsext_host_name(_ssl, host.c_str());
    X509_VERIFY_PARAM* param = SSL_get0_param(_ssl);
    if (IpAddr::parse(host))
      X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
    else
      X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
    // OpenSSL reads from the socket itself, so bytes left over from the proxy handshake could not
    // reach it and are treated as an error.
    if (!_buffer.empty()) throw ProbeFailure{"unexpected data before TLS"};
    for (;;) {
      int rc = SSL_connect(_ssl);
      if (rc == 1) return;
      waitSsl(rc, "TLS handshake failed");
    }
  }

  void sendAll(const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
      if (_ssl) {
        int rc = SSL_write(_ssl, data.data() + off, static_cast<int>(data.size() - off));
        if (rc > 0)
          off += static_cast<size_t>(rc);
        else
          waitSsl(rc, "TLS write failed");
        continue;
      }
      ssize_t n = ::send(_fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (n >= 0)
        off += static_cast<size_t>(n);
      else if (errno == EAGAIN || errno == EWOULDBLOCK)
        waitFor(POLLOUT);
      else
        throw ProbeFailure{std::string("send: ") + std::strerror(errno)};
    }
  }

  // Appends to _buffer; false at end of stream.
  bool readSome() {
    char buf[4096];
    for (;;) {
      if (_ssl) {
        int rc = SSL_read(_ssl, buf, sizeof buf);
        if (rc > 0) {
          _buffer.append(buf, static_cast<size_t>(rc));
          return true;
        }
        if (SSL_get_error(_ssl, rc) == SSL_ERROR_ZERO_RETURN) return false;
        waitSsl(rc, "TLS read failed");
        continue;
      }
      ssize_t n = ::recv(_fd, buf, sizeof buf, 0);
      if (n > 0) {
        _buffer.append(buf, static_cast<size_t>(n));
        return true;
      }
      if (n == 0) return false;
      if (errno == EAGAIN || errno == EWOULDBLOCK)
        waitFor(POLLIN);
      else
        throw ProbeFailure{std::string("recv: ") + std::strerror(errno)};
    }
  }

  std::string& buffer() { return _buffer; }

 private:
  void waitFor(short events) {
    // A wait never exceeds the time left; with none left the probe fails as a timeout without
    // polling. An EINTR return just hands control back so the caller retries.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(_deadline - Clock::now()).count();
    if (left <= 0) throw ProbeFailure{"timeout", true};
    pollfd p{_fd, events, 0};
    int rc = ::poll(&p, 1, static_cast<int>(left));
    if (rc == 0) throw ProbeFailure{"timeout", true};
    if (rc < 0 && errno != EINTR) throw ProbeFailure{std::string("poll: ") + std::strerror(errno)};
  }

  void waitSsl(int rc, const char* what) {
    int e = SSL_get_error(_ssl, rc);
    if (e == SSL_ERROR_WANT_READ) return waitFor(POLLIN);
    if (e == SSL_ERROR_WANT_WRITE) return waitFor(POLLOUT);
    // Anything but want-read or want-write is fatal; the first queued OpenSSL error, if any, is
    // appended to the message.
    unsigned long code = ERR_get_error();
    char buf[256] = {};
    if (code) ERR_error_string_n(code, buf, sizeof buf);
    throw ProbeFailure{std::string(what) + (code ? std::string(": ") + buf : std::string())};
  }

  Clock::time_point _deadline;
  int _fd = -1;
  SSL_CTX* _ctx = nullptr;
  SSL* _ssl = nullptr;
  std::string _buffer;
};

}  // namespace

bool parseUrl(const std::string& url, ParsedUrl& out) {
  std::string rest;
  if (url.rfind("http://", 0) == 0) {
    out.https = false;
    rest = url.substr(7);
  } else if (url.rfind("https://", 0) == 0) {
    out.https = true;
    rest = url.substr(8);
  } else {
    return false;
  }
  auto slash = rest.find_first_of("/?#");
  std::string authority = rest.substr(0, slash);
  out.path = slash == std::string::npos ? "/" : rest.substr(slash);
  if (auto hash = out.path.find('#'); hash != std::string::npos) out.path.erase(hash);
  if (out.path.empty() || out.path[0] != '/') out.path = "/" + out.path;
  // Credentials in the authority are refused, as is a path with spaces or control bytes, since the
  // path is pasted into the request line.
  if (authority.find('@') != std::string::npos) return false;
  auto hp = parseHostPort(authority, out.https ? 443 : 80);
  if (!hp || hp->host.empty()) return false;
  for (unsigned char c : out.path)
    if (c <= ' ' || c == 127) return false;
  out.host = hp->host;
  out.port = hp->port;
  return true;
}

DelayResult probeDelay(const ProxySpec& via, const std::string& url, int timeoutMs) {
  DelayResult result;
  // A Reject outbound can never connect, so the probe fails without touching the network.
  if (via.kind == ProxyKind::Reject) {
    result.error = "proxy rejects all connections";
    return result;
  }
  ParsedUrl u;
  if (!parseUrl(url, u)) {
    result.error = "invalid url";
    return result;
  }
  auto start = Clock::now();
  Probe probe(start + std::chrono::milliseconds(timeoutMs));
  try {
    auto hs = makeHandshake(via, u.host, u.port);
    if (hs) {
      probe.connectTo(via.server, via.port);
      probe.handshake(*hs);
    } else {
      probe.connectTo(u.host, u.port);
    }
    if (u.https) probe.startTls(u.host);
    bool defaultPort = u.port == (u.https ? 443 : 80);
    // The Host header leaves out a default port, bracketing a bare IPv6 literal; otherwise
    // formatHostPort adds the port.
    std::string hostHeader = defaultPort
                                 ? (u.host.find(':') != std::string::npos ? "[" + u.host + "]" : u.host)
                                 : formatHostPort(u.host, u.port);
    probe.sendAll("HEAD " + u.path + " HTTP/1.1\r\nHost: " + hostHeader +
                  "\r\nUser-Agent: zurazozuror\r\nConnection: close\r\n\r\n");
    for (;;) {
      auto& buf = probe.buffer();
      auto eol = buf.find("\r\n");
      if (eol != std::string::npos) {
        if (parseStatusLine(std::string_view(buf).substr(0, eol)) < 0)
          throw ProbeFailure{"not an HTTP response"};
        break;
      }
      // More than 4096 bytes without a CRLF means the peer is not answering HTTP; any status line
      // parseStatusLine accepts, 404 included, counts as success.
      if (buf.size() > 4096) throw ProbeFailure{"not an HTTP response"};
      if (!probe.readSome()) throw ProbeFailure{"connection closed before a response"};
    }
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    result.ok = true;
    // Elapsed time spans resolution, connect, proxy and TLS handshakes and the first response
    // line, clamped to at least 1 ms so a success never reports 0.
    result.delayMs = static_cast<int>(std::max<long long>(1, elapsed));
  } catch (const ProbeFailure& f) {
    result.error = f.message;
    result.timedOut = f.timeout;
  }
  return result;
}

}  // namespace miraxo::refcore
