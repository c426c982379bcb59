/*
 * Connects to a helper on a loopback port, sends one newline-terminated JSON request and reads one
 * JSON line back, all bounded by a single deadline taken from the caller's timeout. Any socket,
 * timeout or parse problem is thrown as HelperUnavailable, so callers get either a reply object or
 * an exception. checkHelperListener is a separate check of who owns the listening socket,
 * accepting root, or the current user on the test port.
 */
#include "tun_helper_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "c_text.h"
#include "common/json_bounded.h"
#include "ports.h"

namespace miraxo::corelib {

using json = nlohmann::ordered_json;
using namespace std::chrono;

namespace {

// Closes the descriptor on every exit path, including each throw below.
class Socket {
 public:
  explicit Socket(int fd) : _fd(fd) {}
  ~Socket() {
    if (_fd >= 0) ::close(_fd);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return _fd; }

 private:
  int _fd;
};

// Milliseconds left until the deadline, clamped at 0 so poll never receives a negative, unbounded
// wait.
int remainingMs(steady_clock::time_point deadline) {
  return static_cast<int>(
      std::max<long long>(0, duration_cast<milliseconds>(deadline - steady_clock::now()).count()));
}

}  // namespace

std::uint16_t tunHelperPort() {
  return portFromEnv("MIRAXOVPN_TUN_HELPER_PORT", 47891);
}

std::string checkHelperListener() {
  const std::uint16_t port = tunHelperPort();
  const bool testPort = std::getenv("MIRAXOVPN_TUN_HELPER_PORT") != nullptr;
  for (const unsigned uid : listenerUids(port)) {
    // On the test port a listener owned by the effective user is also accepted; the first other
    // owner found yields the message.
    if (uid == 0 || (testPort && uid == ::geteuid())) continue;
    return "the process listening on 127.0.0.1:" + std::to_string(port) +
           " is not the TUN helper (owner uid " + std::to_string(uid) + ", not root)";
  }
  return {};
}

json sendHelperCommand(const std::string& cmd, const json* profile, int timeoutMs) {
  // Shared across threads so each request id in this process is distinct, e.g. corelib-1234-1,
  // then corelib-1234-2.
  static std::atomic<unsigned> counter{0};
  const std::uint16_t port = tunHelperPort();
  const std::string address = "127.0.0.1:" + std::to_string(port);
  const auto deadline = steady_clock::now() + milliseconds(timeoutMs);

  Socket sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (sock.fd() < 0) throw HelperUnavailable("dial IPC " + address + ": " + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(sock.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) throw HelperUnavailable("dial IPC " + address + ": " + std::strerror(errno));
    pollfd pfd{sock.fd(), POLLOUT, 0};
    // The connect wait is capped at three seconds even when more of the deadline remains.
    if (::poll(&pfd, 1, std::min(3000, remainingMs(deadline))) != 1)
      throw HelperUnavailable("dial IPC " + address + ": i/o timeout");
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(sock.fd(), SOL_SOCKET, SO_ERROR, &error, &size);
    if (error != 0) throw HelperUnavailable("dial IPC " + address + ": " + std::strerror(error));
  }

  json request;
  request["id"] = "corelib-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  request["cmd"] = cmd;
  if (profile) request["profile"] = *profile;
  const std::string line = dumpJson(request) + "\n";
  std::size_t sent = 0;
  while (sent < line.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE; a partial send continues
    // from where it stopped.
    const ssize_t n = ::send(sock.fd(), line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd pfd{sock.fd(), POLLOUT, 0};
      if (::poll(&pfd, 1, remainingMs(deadline)) == 1) continue;
    }
    throw HelperUnavailable("write IPC: " + std::string(std::strerror(errno)));
  }

  std::string reply;
  for (;;) {
    const auto newline = reply.find('\n');
    if (newline != std::string::npos) {
      reply.resize(newline);
      break;
    }
    // A reply over 64 KiB without a newline is refused; any bytes after the first newline are
    // discarded.
    if (reply.size() > 64 * 1024) throw HelperUnavailable("read IPC response: line too long");
    pollfd pfd{sock.fd(), POLLIN, 0};
    const int left = remainingMs(deadline);
    if (left == 0 || ::poll(&pfd, 1, left) != 1) throw HelperUnavailable("read IPC response: EOF or timeout");
    char buffer[4096];
    const ssize_t n = ::recv(sock.fd(), buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) {
      // End of stream after some bytes accepts them as the reply line, even without a newline.
      if (reply.empty()) throw HelperUnavailable("read IPC response: EOF or timeout");
      break;
    }
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  // Accepts CRLF line endings.
  if (!reply.empty() && reply.back() == '\r') reply.pop_back();
  json answer = miraxo::parseJsonBounded(reply);
  if (answer.is_discarded() || !answer.is_object())
    throw HelperUnavailable("parse IPC response: not a JSON object");
  return answer;
}

}  // namespace miraxo::corelib
