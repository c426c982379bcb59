/*
 * Runs a SOCKS5 proxy that listens only on a 127.x.x.x address, with no authentication and the
 * CONNECT command only. start() binds the listener and starts an accept thread. That thread gives
 * each client its own detached thread, up to a fixed number of clients at once. Each client thread
 * reads the handshake with a timeout on every read, dials the target, and relays bytes both ways
 * until both sides close. Connections to IPv4 loopback targets can leave from a chosen 127.x
 * source address. The client count is held through a shared pointer, so detached threads can still
 * decrement it after the node is gone.
 */
#include "devserver/socks_node.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace miraxo::devserver {

namespace {

// When this many clients are active, each new connection is closed right after accept.
constexpr int kMaxConnections = 256;
// The timeout applies to each wait for data, not to the whole handshake.
constexpr int kHandshakeTimeoutMs = 10000;

// Returns false on a poll timeout or error, or when the peer closes (recv returns 0). When n is 0
// it returns true without reading anything.
bool readExact(int fd, unsigned char* buf, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kHandshakeTimeoutMs) <= 0) return false;
    const auto r = ::recv(fd, buf + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

bool writeAll(int fd, const unsigned char* buf, std::size_t n) {
  std::size_t sent = 0;
  while (sent < n) {
    // MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising SIGPIPE.
    const auto w = ::send(fd, buf + sent, n - sent, MSG_NOSIGNAL);
    if (w <= 0) return false;
    sent += static_cast<std::size_t>(w);
  }
  return true;
}

void reply(int fd, unsigned char code) {
  // The reply reports the IPv4 address type with an all-zero bound address and port. Whether the
  // write succeeds is not checked.
  const unsigned char r[10] = {5, code, 0, 1, 0, 0, 0, 0, 0, 0};
  writeAll(fd, r, sizeof r);
}

// Only IPv4 127/8 counts as loopback, so an IPv6 ::1 target is never bound to the source.
bool isLoopback(const sockaddr* addr) {
  if (addr->sa_family != AF_INET) return false;
  return (ntohl(reinterpret_cast<const sockaddr_in*>(addr)->sin_addr.s_addr) >> 24) == 127;
}

// Tries each resolved address in order. Returns the first connected descriptor, or −1 when
// resolving fails or every address fails.
int dial(const std::string& host, std::uint16_t port, const std::string& source) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) != 0) return -1;
  int fd = -1;
  for (auto* a = res; a; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (!source.empty() && isLoopback(a->ai_addr)) {
      sockaddr_in from{};
      from.sin_family = AF_INET;
      inet_pton(AF_INET, source.c_str(), &from.sin_addr);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
        ::close(fd);
        fd = -1;
        continue;
      }
    }
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
    ::close(fd);
    fd = -1;
  }
  freeaddrinfo(res);
  return fd;
}

// Copies bytes in both directions. When one side ends, the write half of the other side is shut
// down while the opposite direction keeps flowing. The function returns once both sides have
// ended, on a failed write, or on a poll error.
void relay(int a, int b) {
  unsigned char buf[16384];
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  bool open[2] = {true, true};
  while (open[0] || open[1]) {
    fds[0].events = open[0] ? POLLIN : 0;
    fds[1].events = open[1] ? POLLIN : 0;
    if (poll(fds, 2, -1) < 0) return;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP and POLLERR are included so a side that hung up gets a recv that fails, and is
      // then marked closed.
      if (!open[i] || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const int from = i == 0 ? a : b;
      const int to = i == 0 ? b : a;
      const auto r = ::recv(from, buf, sizeof buf, 0);
      if (r <= 0) {
        open[i] = false;
        ::shutdown(to, SHUT_WR);
        continue;
      }
      if (!writeAll(to, buf, static_cast<std::size_t>(r))) return;
    }
  }
}

}  // namespace

SocksNode::~SocksNode() {
  stop();
}

void SocksNode::setOutgoingSource(const std::string& ipv4) {
  in_addr addr{};
  // Only 127.x.x.x is accepted. The value is copied into each client thread when that client is
  // accepted.
  if (inet_pton(AF_INET, ipv4.c_str(), &addr) != 1 || (ntohl(addr.s_addr) >> 24) != 127) {
    throw std::runtime_error("--node-source needs a 127.x.x.x address");
  }
  _source = ipv4;
}

int SocksNode::start(const std::string& host, int port) {
  in_addr addr{};
  if (inet_pton(AF_INET, host.c_str(), &addr) != 1 || (ntohl(addr.s_addr) >> 24) != 127) {
    throw std::runtime_error("--node-socks needs a 127.x.x.x address");
  }
  _listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  // SO_REUSEADDR lets a restarted node bind the same port again while old connections are still
  // closing.
  setsockopt(_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr = addr;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(_listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(_listener, 64) != 0) {
    const std::string error = std::strerror(errno);
    ::close(_listener);
    _listener = -1;
    throw std::runtime_error("SOCKS node cannot listen on " + host + ":" + std::to_string(port) + ": " +
                             error);
  }
  socklen_t len = sizeof sa;
  // When port 0 was requested, getsockname reports the port the kernel picked.
  getsockname(_listener, reinterpret_cast<sockaddr*>(&sa), &len);
  _acceptor = std::thread([this] { acceptLoop(); });
  return ntohs(sa.sin_port);
}

void SocksNode::stop() {
  // Calling stop a second time, or without start, does nothing. It does not wait for client
  // threads that are still relaying.
  if (_listener < 0) return;
  _stopping = true;
  ::shutdown(_listener, SHUT_RDWR);
  if (_acceptor.joinable()) _acceptor.join();
  ::close(_listener);
  _listener = -1;
}

void SocksNode::acceptLoop() {
  while (!_stopping) {
    const int client = ::accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      // EINVAL and EBADF mean the listener was shut down or closed. Other accept errors are
      // retried.
      if (_stopping || errno == EINVAL || errno == EBADF) return;
      continue;
    }
    // Only this thread increments the counter, so it can never go above the cap between the check
    // and the increment.
    if (_active->load() >= kMaxConnections) {
      ::close(client);
      continue;
    }
    ++*_active;
    // The thread captures its own copies of the counter pointer and the source, and never touches
    // this.
    std::thread([active = _active, client, source = _source] {
      serve(client, source);
      --*active;
    }).detach();
  }
}

void SocksNode::serve(int client, const std::string& source) {
  unsigned char head[2];
  unsigned char methods[255];
  // Greeting: version 5, a method count, then that many method bytes. A count of 0 reads nothing,
  // and the connection is then rejected because no-auth is not offered.
  if (!readExact(client, head, 2) || head[0] != 5 || !readExact(client, methods, head[1])) {
    ::close(client);
    return;
  }
  const bool noAuth = std::memchr(methods, 0, head[1]) != nullptr;
  // Method 0 means no authentication. 0xFF tells the client that none of its methods is
  // acceptable.
  const unsigned char choice[2] = {5, static_cast<unsigned char>(noAuth ? 0 : 0xFF)};
  if (!writeAll(client, choice, 2) || !noAuth) {
    ::close(client);
    return;
  }
  unsigned char req[4];
  // The request header is version, command, a reserved byte and the address type.
  if (!readExact(client, req, 4) || req[0] != 5) {
    ::close(client);
    return;
  }
  std::string host;
  unsigned char buf[256];
  // Address type 1 is IPv4 (4 bytes), 4 is IPv6 (16 bytes) and 3 is a domain name with a length
  // byte in front.
  if (req[3] == 1) {
    if (!readExact(client, buf, 4)) return (void)::close(client);
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, buf, text, sizeof text);
    host = text;
  } else if (req[3] == 4) {
    if (!readExact(client, buf, 16)) return (void)::close(client);
    char text[INET6_ADDRSTRLEN];
    inet_ntop(AF_INET6, buf, text, sizeof text);
    host = text;
  } else if (req[3] == 3) {
    if (!readExact(client, buf, 1)) return (void)::close(client);
    const auto n = buf[0];
    // A zero-length name is rejected. The maximum of 255 bytes fits in buf.
    if (n == 0 || !readExact(client, buf, n)) return (void)::close(client);
    host.assign(reinterpret_cast<char*>(buf), n);
  } else {
    reply(client, 8);  // address type not supported
    ::close(client);
    return;
  }
  unsigned char portBytes[2];
  if (!readExact(client, portBytes, 2)) return (void)::close(client);
  // The command is checked only after the whole address and port have been read.
  if (req[1] != 1) {
    reply(client, 7);  // command not supported
    ::close(client);
    return;
  }
  // The port arrives big-endian. For example, bytes 0x1F 0x90 give 8080.
  const int upstream = dial(host, static_cast<std::uint16_t>(portBytes[0] << 8 | portBytes[1]), source);
  if (upstream < 0) {
    reply(client, 5);  // connection refused
    ::close(client);
    return;
  }
  reply(client, 0);
  relay(client, upstream);
  ::close(upstream);
  ::close(client);
}

}  // namespace miraxo::devserver
