/*
 * Implements loopback test helpers: a blocking client connection that keeps surplus bytes between
 * reads, an accept loop that hands each socket to a subclass's handle() on its own thread, and
 * three such handlers: a small HTTP origin, a SOCKS5 upstream and an HTTP CONNECT upstream. The
 * two upstreams relay through pipeBoth once the handshake succeeds. Every socket gets 5 s
 * timeouts, so a silent peer makes a read fail instead of hanging a test. RunningCore builds the
 * core from YAML with its own log file, listens before starting the run thread, and tears down in
 * reverse order.
 */
#include "test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "config.h"

namespace refcore_test {
namespace {

// With these timeouts a blocked recv or send fails after 5 s, and every reader here treats that
// failure like a close.
void setTimeouts(int fd) {
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Any bytes received past the blank line stay in buf, so a caller can use them as the start of the
// body or tunnel data.
bool readHead(int fd, std::string& buf, std::string& head) {
  char tmp[4096];
  for (;;) {
    auto end = buf.find("\r\n\r\n");
    if (end != std::string::npos) {
      head = buf.substr(0, end + 4);
      buf.erase(0, end + 4);
      return true;
    }
    ssize_t n = recv(fd, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf.append(tmp, static_cast<size_t>(n));
  }
}

// Succeeds once buf holds at least n bytes; it may hold more, because recv is not capped at the
// bytes still missing.
bool readN(int fd, std::string& buf, size_t n) {
  char tmp[65536];
  while (buf.size() < n) {
    ssize_t r = recv(fd, tmp, sizeof tmp, 0);
    if (r <= 0) return false;
    buf.append(tmp, static_cast<size_t>(r));
  }
  return true;
}

void sendAllFd(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    // MSG_NOSIGNAL keeps a peer that already closed from raising SIGPIPE; a failed send just ends
    // the loop without reporting.
    ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

std::string pattern(size_t n) {
  std::string s(n, '\0');
  // Byte i is 'a' + (i*7 + i/1000) % 26, so position matters: i=0 gives 'a', i=1 gives 'h', i=1000
  // gives 7001 % 26 = 7, 'h'. A shifted or dropped chunk therefore no longer matches.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 1000) % 26);
  return s;
}

}  // namespace

int connectLoopback(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Returns -1 on a refused or failed connect. Timeouts are set only on a connected socket.
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  setTimeouts(fd);
  return fd;
}

Conn::Conn(uint16_t port) : _fd(connectLoopback(port)) {}
Conn::~Conn() {
  if (_fd >= 0) close(_fd);
}
void Conn::send(const std::string& data) {
  sendAllFd(_fd, data);
}
void Conn::shutdownWrite() {
  ::shutdown(_fd, SHUT_WR);
}

// Returns everything up to and including the first marker and keeps the rest for the next read. If
// the peer closes or the timeout passes first, it returns all buffered bytes, which then lack the
// marker.
std::string Conn::recvUntil(const std::string& marker) {
  char tmp[4096];
  for (;;) {
    auto pos = _buffered.find(marker);
    if (pos != std::string::npos) {
      std::string out = _buffered.substr(0, pos + marker.size());
      _buffered.erase(0, pos + marker.size());
      return out;
    }
    ssize_t n = recv(_fd, tmp, sizeof tmp, 0);
    if (n <= 0) return std::exchange(_buffered, {});
    _buffered.append(tmp, static_cast<size_t>(n));
  }
}

// If the peer stops early, the result is shorter than n rather than an error.
std::string Conn::recvExactly(size_t n) {
  readN(_fd, _buffered, n);
  std::string out = _buffered.substr(0, n);
  _buffered.erase(0, out.size());
  return out;
}

// Ends at close or at the 5 s receive timeout, and returns earlier leftovers together with the new
// bytes.
std::string Conn::recvAll() {
  char tmp[65536];
  for (;;) {
    ssize_t n = recv(_fd, tmp, sizeof tmp, 0);
    if (n <= 0) break;
    _buffered.append(tmp, static_cast<size_t>(n));
  }
  return std::exchange(_buffered, {});
}

bool Conn::closedByPeer() {
  char c;
  // A recv that times out returns false. A byte that does arrive is kept in the buffer, so probing
  // never loses data.
  ssize_t n = recv(_fd, &c, 1, 0);
  if (n == 0) return true;
  if (n < 0 && (errno == ECONNRESET || errno == EPIPE)) return true;
  if (n > 0) _buffered += c;
  return false;
}

TcpServer::TcpServer() {
  _listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname then reads back into _port.
  if (bind(_listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(_listenFd, 128) != 0)
    throw std::runtime_error("test server cannot listen");
  socklen_t len = sizeof a;
  getsockname(_listenFd, reinterpret_cast<sockaddr*>(&a), &len);
  _port = ntohs(a.sin_port);
}

TcpServer::~TcpServer() {
  stop();
}

void TcpServer::startAccepting() {
  _acceptor = std::thread([this] {
    for (;;) {
      // accept4 fails once stop() shuts the listening socket down. Any other failure while not
      // stopping is retried.
      int fd = accept4(_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (_stopping) return;
        continue;
      }
      std::lock_guard lock(_mutex);
      // Checked again under the lock, so a connection accepted while stop() is running is closed
      // instead of getting a worker that stop() would never join.
      if (_stopping) {
        close(fd);
        return;
      }
      setTimeouts(fd);
      _open.push_back(fd);
      _workers.emplace_back([this, fd] {
        handle(fd);
        ::shutdown(fd, SHUT_WR);  // the answer is complete
      });
    }
  });
}

void TcpServer::stop() {
  // Runs only once: the derived destructor and the base destructor both call it, and the second
  // call returns here.
  if (_stopping.exchange(true)) return;
  // Shutting the listening socket down wakes the blocked accept4, so the acceptor can see
  // _stopping and exit before the join.
  shutdown(_listenFd, SHUT_RDWR);
  if (_acceptor.joinable()) _acceptor.join();
  close(_listenFd);
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(_mutex);
    // Shutting the open sockets down unblocks workers stuck in recv. Their descriptors are closed
    // only after every worker has been joined.
    for (int fd : _open) shutdown(fd, SHUT_RDWR);
    workers = std::move(_workers);
  }
  for (auto& t : workers) t.join();
  for (int fd : _open) close(fd);
}

void HttpOrigin::handle(int fd) {
  std::string buf, head;
  // The request count rises only for requests whose head arrived complete.
  if (!readHead(fd, buf, head)) return;
  ++requests;
  std::string body;
  // rfind(prefix, 0) == 0 is a prefix test. The trailing space in "GET /hello " keeps "/hello2"
  // from matching.
  if (head.rfind("GET /hello ", 0) == 0) {
    body = "hello from origin";
  } else if (head.rfind("GET /echo-headers ", 0) == 0) {
    body = head;
  } else if (head.rfind("GET /big/", 0) == 0) {
    // Offset 9 is the length of "GET /big/", so "GET /big/1000 HTTP/1.1" asks for 1000 pattern
    // bytes.
    body = pattern(std::strtoull(head.c_str() + 9, nullptr, 10));
  } else if (head.rfind("POST /sink ", 0) == 0) {
    auto pos = head.find("Content-Length: ");
    // Offset 16 skips "Content-Length: ". Without that header, n is 0 and the answer is "0
    // intact".
    size_t n = pos == std::string::npos ? 0 : std::strtoull(head.c_str() + pos + 16, nullptr, 10);
    readN(fd, buf, n);
    // buf already holds any body bytes that came with the head, so it reports every body byte
    // received and whether they equal pattern(n).
    body = std::to_string(buf.size()) + (buf == pattern(n) ? " intact" : " corrupted");
  } else if (head.rfind("HEAD ", 0) == 0) {
    sendAllFd(fd, "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
    return;
  } else {
    sendAllFd(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  sendAllFd(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\nConnection: close\r\n\r\n" + body);
}

std::vector<std::string> Socks5Upstream::targets() {
  std::lock_guard lock(_mutex);
  return _targets;
}

void Socks5Upstream::handle(int fd) {
  std::string buf;
  // Reads the greeting (version 5, method count, method list), quitting on a short read or another
  // version.
  if (!readN(fd, buf, 2) || buf[0] != 5 || !readN(fd, buf, 2 + uint8_t(buf[1]))) return;
  std::string methods = buf.substr(2, uint8_t(buf[1]));
  buf.erase(0, 2 + methods.size());
  bool wantAuth = !_user.empty();
  // Method 2 (username/password) is required when a user is set, and method 0 (none) otherwise. A
  // client offering neither gets 0xff, no acceptable method.
  if (methods.find(char(wantAuth ? 2 : 0)) == std::string::npos) {
    sendAllFd(fd, std::string{5, char(0xff)});
    return;
  }
  sendAllFd(fd, std::string{5, char(wantAuth ? 2 : 0)});
  if (wantAuth) {
    // The sub-negotiation is version, user length, user, password length, password, so the lengths
    // are read in steps: 2 bytes, then 3+ulen, then 3+ulen+plen.
    if (!readN(fd, buf, 2)) return;
    size_t ulen = uint8_t(buf[1]);
    if (!readN(fd, buf, 3 + ulen)) return;
    size_t plen = uint8_t(buf[2 + ulen]);
    if (!readN(fd, buf, 3 + ulen + plen)) return;
    bool good = buf.substr(2, ulen) == _user && buf.substr(3 + ulen, plen) == _pass;
    buf.erase(0, 3 + ulen + plen);
    sendAllFd(fd, std::string{1, char(good ? 0 : 1)});
    if (!good) return;
  }
  if (!readN(fd, buf, 5)) return;
  std::string host;
  size_t need;
  // The request size depends on the address type: IPv4 is 4+4+2 = 10 bytes, a domain is 4+1+len+2
  // = 7+len, and anything else is treated as IPv6, 4+16+2 = 22.
  if (buf[3] == 1)
    need = 10;
  else if (buf[3] == 3)
    need = 7 + uint8_t(buf[4]);
  else
    need = 22;
  if (!readN(fd, buf, need)) return;
  if (buf[3] == 1) {
    char t[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, buf.data() + 4, t, sizeof t);
    host = t;
  } else if (buf[3] == 3) {
    host = buf.substr(5, uint8_t(buf[4]));
  }
  // The port is the last two bytes, big-endian: 0x1f 0x90 gives 8080.
  uint16_t port = static_cast<uint16_t>((uint8_t(buf[need - 2]) << 8) | uint8_t(buf[need - 1]));
  buf.erase(0, need);
  {
    std::lock_guard lock(_mutex);
    _targets.push_back(host + ":" + std::to_string(port));
  }
  std::string reply{5, char(_refuseWith), 0, 1, 127, 0, 0, 1, 0, 0};
  if (_refuseWith != 0 || (host != "127.0.0.1" && host != "localhost")) {
    reply[1] = _refuseWith ? char(_refuseWith) : char(2);
    sendAllFd(fd, reply);
    return;
  }
  int out = connectLoopback(port);
  if (out < 0) {
    reply[1] = 5;
    sendAllFd(fd, reply);
    return;
  }
  sendAllFd(fd, reply);
  // Bytes the client sent right after its request go out first, so nothing is lost before piping
  // starts.
  if (!buf.empty()) sendAllFd(out, buf);
  pipeBoth(fd, out);
  close(out);
}

std::vector<std::string> HttpConnectUpstream::heads() {
  std::lock_guard lock(_mutex);
  return _heads;
}

void HttpConnectUpstream::handle(int fd) {
  std::string buf, head;
  if (!readHead(fd, buf, head)) return;
  {
    std::lock_guard lock(_mutex);
    // The head is recorded before the status check, so refused requests appear in heads() too.
    _heads.push_back(head);
  }
  if (_status != 200) {
    sendAllFd(fd, "HTTP/1.1 " + std::to_string(_status) + " Nope\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  auto colon = head.find(':', 8);
  uint16_t port = static_cast<uint16_t>(std::atoi(head.c_str() + colon + 1));
  int out = connectLoopback(port);
  if (out < 0) {
    sendAllFd(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  sendAllFd(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
  if (!buf.empty()) sendAllFd(out, buf);
  pipeBoth(fd, out);
  close(out);
}

void pipeBoth(int a, int b) {
  pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  char tmp[65536];
  bool open[2] = {true, true};
  while (open[0] || open[1]) {
    // Ten seconds without traffic, or a poll error, ends the relay even if both sides are still
    // open.
    if (poll(p, 2, 10000) <= 0) return;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP and POLLERR count as readable, so the recv below sees the close or error and
      // retires that side.
      if (!open[i] || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = recv(p[i].fd, tmp, sizeof tmp, 0);
      if (n <= 0) {
        open[i] = false;
        p[i].fd = -1;
        // When one side's reads end, only the other side's write half is shut down. Data can still
        // flow the other way until that side ends too.
        shutdown(i == 0 ? b : a, SHUT_WR);
        continue;
      }
      sendAllFd(i == 0 ? b : a, std::string(tmp, static_cast<size_t>(n)));
    }
  }
}

miraxo::refcore::ServerOptions RunningCore::defaults() {
  miraxo::refcore::ServerOptions o;
  o.headerTimeout = std::chrono::milliseconds(300);
  o.dialTimeout = std::chrono::milliseconds(3000);
  o.listenOnEphemeralPorts = true;
  return o;
}

RunningCore::RunningCore(const std::string& yaml, miraxo::refcore::ServerOptions options) {
  const char* tmp = std::getenv("MIRAXO_TEST_TMP");
  std::string dir = tmp ? tmp : "/tmp";
  static std::atomic<int> counter{0};
  // The process id plus a static counter give each instance its own file, so parallel processes
  // and several cores in one test never share a log.
  _logPath = dir + "/core-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".log";
  _logFd = open(_logPath.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
  options.logFd = _logFd;
  _server = std::make_unique<miraxo::refcore::Server>(miraxo::refcore::parseConfig(yaml), options);
  // Listening before the run thread starts makes the ephemeral ports readable through port() as
  // soon as the constructor returns.
  _server->listen();
  _thread = std::thread([this] { _server->run(); });
}

RunningCore::~RunningCore() {
  _server->stop();
  _thread.join();
  // The server is destroyed before the log descriptor it writes to is closed.
  _server.reset();
  close(_logFd);
  unlink(_logPath.c_str());
}

std::string RunningCore::log() {
  // Reopens the file on each call, so it returns everything logged up to that moment.
  std::ifstream in(_logPath);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

HttpAnswer httpRequest(uint16_t port, const std::string& request) {
  Conn c(port);
  c.send(request);
  HttpAnswer a;
  std::string all = c.recvAll();
  auto end = all.find("\r\n\r\n");
  // Without a blank line, everything read counts as head and the body is empty.
  a.head = all.substr(0, end == std::string::npos ? all.size() : end + 4);
  a.body = end == std::string::npos ? std::string() : all.substr(end + 4);
  // Offset 9 skips "HTTP/1.x ". The status stays 0 unless the head starts with "HTTP/1." and has
  // at least 12 characters.
  if (a.head.size() >= 12 && a.head.rfind("HTTP/1.", 0) == 0) a.status = std::atoi(a.head.c_str() + 9);
  return a;
}

HttpAnswer controllerGet(uint16_t port, const std::string& path, const std::string& extraHeaders) {
  // A Host line is added only when the caller gave none. extraHeaders must end each of its lines
  // with CRLF, since the final CRLF closes the head.
  std::string host = extraHeaders.find("Host:") == std::string::npos ? "Host: 127.0.0.1\r\n" : "";
  return httpRequest(port, "GET " + path + " HTTP/1.1\r\n" + host + extraHeaders + "\r\n");
}

std::string socksConnectRequest(const std::string& host, uint16_t port) {
  // The greeting {5, 1, 0} offers the single method "no authentication". The CONNECT that follows
  // always uses the domain-name address type 3 with a length byte, then the port in network order.
  std::string r{5, 1, 0};
  r += std::string{5, 1, 0, 3, char(host.size())};
  r += host;
  r += char(port >> 8);
  r += char(port & 0xff);
  return r;
}

}  // namespace refcore_test
