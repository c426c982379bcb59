// The service's loopback sockets on Linux: poll-based line I/O and a listener that an eventfd
// stops.
#include "platform/ipc_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "logger.h"

namespace miraxo::tun {
namespace {

// Turns the time left until the deadline into a poll timeout in milliseconds, clamped at 0;
// callers treat 0 as expired instead of polling with it. Example: 1.7 ms left truncates to 1,
// while 0.4 ms left becomes 0 and ends the wait.
int pollTimeout(std::chrono::steady_clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(left.count());
}

class SocketListener final : public IpcListener {
 public:
  SocketListener(int fd, std::uint16_t port) : _fd(fd), _port(port) {}
  ~SocketListener() override { ::close(_fd); }
  std::uint16_t port() const override { return _port; }

  // Waits with no timeout on both the listening socket and the stop signal. The stop signal is
  // checked first, so once it is set no pending connection is accepted. Accepted sockets are
  // nonblocking and close-on-exec, which suits the poll-driven readLine and writeAll below.
  std::optional<Connection> accept(const StopSignal& stop) override {
    for (;;) {
      pollfd fds[2] = {{_fd, POLLIN, 0}, {static_cast<int>(stop.native()), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return std::nullopt;
      }
      if (fds[1].revents != 0) return std::nullopt;
      const int conn = ::accept4(_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (conn >= 0) return conn;
      // The pending connection can vanish between poll and accept4, for example when the client
      // gives up; these cases go back to waiting rather than ending the listener.
      if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
      logf("ipc: accept failed: %s", errnoText(errno).c_str());
      return std::nullopt;
    }
  }

 private:
  int _fd;
  std::uint16_t _port;
};

}  // namespace

std::unique_ptr<IpcListener> IpcListener::open(std::uint16_t port, std::string& error) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = errnoText(errno);
    return nullptr;
  }
  // Every answered request leaves the port in TIME_WAIT on our side (we close first); without
  // this a restart within a minute of serving could not bind. A live listener still blocks a
  // second instance (SO_REUSEADDR is not SO_REUSEPORT).
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    error = errnoText(errno);
    ::close(fd);
    return nullptr;
  }
  // Reads back the bound address so that port() reports the real port even when 0 was requested.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return std::make_unique<SocketListener>(fd, ntohs(addr.sin_port));
}

std::optional<std::string> readLine(Connection connection, std::chrono::steady_clock::time_point deadline,
                                    size_t maxBytes, const StopSignal* cancel) {
  const int fd = static_cast<int>(connection);
  const int cancelFd = cancel ? static_cast<int>(cancel->native()) : -1;
  std::string line;
  char buf[4096];
  for (;;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {cancelFd, POLLIN, 0}};
    const int timeout = pollTimeout(deadline);
    // Checked before every poll, so repeated partial reads together never wait past the deadline.
    if (timeout == 0) return std::nullopt;
    const int n = ::poll(p, cancelFd >= 0 ? 2 : 1, timeout);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || (cancelFd >= 0 && p[1].revents != 0)) return std::nullopt;
    // Peek so that nothing after the line is consumed (the rest is never read anyway).
    const ssize_t got = ::recv(fd, buf, sizeof buf, MSG_PEEK);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    // End of stream: a line without a line feed still counts if any bytes were collected; a stream
    // that ends before any bytes arrive yields nullopt.
    if (got == 0) {
      if (line.empty()) return std::nullopt;
      break;
    }
    // The second recv consumes only up to and including the first line feed. Example: a peek of
    // "ab\ncd" takes 3 bytes and appends "ab".
    const auto* nl = static_cast<const char*>(std::memchr(buf, '\n', static_cast<size_t>(got)));
    const size_t take = nl ? static_cast<size_t>(nl - buf) + 1 : static_cast<size_t>(got);
    if (::recv(fd, buf, take, 0) != static_cast<ssize_t>(take)) return std::nullopt;
    line.append(buf, nl ? take - 1 : take);
    if (nl) break;
    if (line.size() > maxBytes + 1) return std::nullopt;  // +1: room for a carriage return
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // Rechecked after the carriage return is stripped. Example with maxBytes 10: 10 bytes plus "\r"
  // pass, while 11 bytes without one fail.
  if (line.size() > maxBytes) return std::nullopt;
  return line;
}

// Sends in pieces until all of data is out, waiting for writability before each send under one
// deadline. MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE. Returns
// false on timeout, poll failure or a send error.
bool writeAll(Connection connection, const std::string& data,
              std::chrono::steady_clock::time_point deadline) {
  const int fd = static_cast<int>(connection);
  size_t done = 0;
  while (done < data.size()) {
    pollfd p{fd, POLLOUT, 0};
    const int timeout = pollTimeout(deadline);
    if (timeout == 0 || ::poll(&p, 1, timeout) <= 0) return false;
    const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The flag and deadline are ignored here; the descriptor is simply closed.
void closeConnection(Connection connection, bool, std::chrono::steady_clock::time_point) {
  ::close(static_cast<int>(connection));
}

}  // namespace miraxo::tun
