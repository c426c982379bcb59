// The service's loopback sockets on Winsock: select-based line I/O in short steps (so that a stop
// is noticed) and an exclusive listener.
#include "platform/windows/win_ipc.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>

#include "constants.h"
#include "logger.h"
#include "platform/ipc_socket.h"
#include "platform/windows/win_util.h"

namespace miraxo::tun {
namespace {

// Longest single wait, so stop and cancel signals are checked at least every 100 ms.
constexpr auto kStep = std::chrono::milliseconds(100);

// Milliseconds left, in steps short enough to notice a stop; 0 once the deadline passed.
long stepMillis(std::chrono::steady_clock::time_point deadline) {
  // For example, 250 ms left gives 100, 40 ms left gives 40, and a passed deadline gives 0.
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  return static_cast<long>(
      std::min(left, std::chrono::duration_cast<std::chrono::milliseconds>(kStep)).count());
}

bool waitSocket(SOCKET s, bool forWrite, long millis) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  // Splits milliseconds into seconds and microseconds, so 1500 becomes {1, 500000}. Returns true
  // only when the socket became ready; a timeout and a select error both give false.
  timeval tv{millis / 1000, (millis % 1000) * 1000};
  return ::select(0, forWrite ? nullptr : &set, forWrite ? &set : nullptr, nullptr, &tv) > 0;
}

// A null signal counts as never set. The native value is used as a handle polled without waiting.
bool isSet(const StopSignal* signal) {
  return signal != nullptr &&
         ::WaitForSingleObject(reinterpret_cast<HANDLE>(signal->native()), 0) == WAIT_OBJECT_0;
}

SOCKET socketOf(Connection connection) {
  return static_cast<SOCKET>(connection);
}

class SocketListener final : public IpcListener {
 public:
  SocketListener(SOCKET s, std::uint16_t port) : _s(s), _port(port) {}
  ~SocketListener() override { ::closesocket(_s); }
  std::uint16_t port() const override { return _port; }

  // Polls the stop signal between 100 ms waits. A reset or interrupted pending connection is
  // skipped; any other accept error ends listening with nullopt.
  std::optional<Connection> accept(const StopSignal& stop) override {
    for (;;) {
      if (isSet(&stop)) return std::nullopt;
      if (!waitSocket(_s, false, static_cast<long>(kStep.count()))) continue;
      const SOCKET s = ::accept(_s, nullptr, nullptr);
      if (s != INVALID_SOCKET) return static_cast<Connection>(s);
      const int e = ::WSAGetLastError();
      if (e == WSAEWOULDBLOCK || e == WSAECONNRESET || e == WSAEINTR) continue;
      logf("ipc: accept failed: %s", socketErrorText(e).c_str());
      return std::nullopt;
    }
  }

 private:
  SOCKET _s;
  std::uint16_t _port;
};

}  // namespace

bool startWinsock() {
  // Function-local static: WSAStartup runs once, and a failure is cached and never retried.
  static const bool started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

std::string socketErrorText(int code) {
  return systemErrorText(static_cast<DWORD>(code));
}

SOCKET newTcpSocket(std::string& error) {
  if (!startWinsock()) {
    error = socketErrorText(WSASYSNOTREADY);
    return INVALID_SOCKET;
  }
  const SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) error = socketErrorText(::WSAGetLastError());
  return s;
}

// After bind, getsockname reads back the actual port, which differs from the one requested when
// port is 0.
std::unique_ptr<IpcListener> IpcListener::open(std::uint16_t port, std::string& error) {
  SOCKET s = newTcpSocket(error);
  if (s == INVALID_SOCKET) return nullptr;
  // No other program may bind the same port beside us and receive our callers.
  BOOL exclusive = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
               sizeof exclusive);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, SOMAXCONN) != 0) {
    error = socketErrorText(::WSAGetLastError());
    ::closesocket(s);
    return nullptr;
  }
  int len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  return std::make_unique<SocketListener>(s, ntohs(addr.sin_port));
}

std::optional<std::string> readLine(Connection connection, std::chrono::steady_clock::time_point deadline,
                                    size_t maxBytes, const StopSignal* cancel) {
  const SOCKET s = socketOf(connection);
  std::string line;
  char buf[4096];
  for (;;) {
    // A false waitSocket loops back here, so the cancel signal and the deadline are checked again.
    if (isSet(cancel)) return std::nullopt;
    const long millis = stepMillis(deadline);
    if (millis == 0) return std::nullopt;
    if (!waitSocket(s, false, millis)) continue;
    // Peek so that nothing after the line is consumed (the rest is never read anyway).
    const int got = ::recv(s, buf, sizeof buf, MSG_PEEK);
    if (got < 0) return std::nullopt;
    // If the peer closes after a partial line, that line is returned without a newline; if it
    // closes before any byte, the result is nullopt.
    if (got == 0) {
      if (line.empty()) return std::nullopt;
      break;
    }
    // Only the bytes up to and including the newline are consumed. Peeking "abc\ndef" gives got 7
    // and nl at index 3, so take is 4: "abc" is appended while "def" stays unread.
    const auto* nl = static_cast<const char*>(std::memchr(buf, '\n', static_cast<size_t>(got)));
    const int take = nl ? static_cast<int>(nl - buf) + 1 : got;
    if (::recv(s, buf, take, 0) != take) return std::nullopt;
    line.append(buf, nl ? take - 1 : take);
    if (nl) break;
    if (line.size() > maxBytes + 1) return std::nullopt;  // +1: room for a carriage return
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // The CR is dropped first, so a line of exactly maxBytes followed by "\r\n" is accepted.
  if (line.size() > maxBytes) return std::nullopt;
  return line;
}

bool writeAll(Connection connection, const std::string& data,
              std::chrono::steady_clock::time_point deadline) {
  const SOCKET s = socketOf(connection);
  size_t done = 0;
  while (done < data.size()) {
    const long millis = stepMillis(deadline);
    if (millis == 0) return false;
    if (!waitSocket(s, true, millis)) continue;
    const int n = ::send(s, data.data() + done, static_cast<int>(data.size() - done), 0);
    // A failed or zero send returns false; a partial send continues from where it stopped.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void closeConnection(Connection connection, bool answered, std::chrono::steady_clock::time_point deadline) {
  const SOCKET s = socketOf(connection);
  if (answered) {
    // Closing with unread bytes would reset the connection and could discard the reply before
    // the client reads it: end our side and let the client close first (briefly).
    ::shutdown(s, SD_SEND);
    // Draining stops at EOF or an error, after 2 * kMaxLineBytes bytes, or after 1 second or the
    // caller's deadline, whichever comes sooner.
    const auto drainUntil = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::seconds(1));
    char buf[4096];
    size_t drained = 0;
    while (drained < 2 * kMaxLineBytes) {
      const long millis = stepMillis(drainUntil);
      if (millis == 0) break;
      if (!waitSocket(s, false, millis)) continue;
      const int n = ::recv(s, buf, sizeof buf, 0);
      if (n <= 0) break;
      drained += static_cast<size_t>(n);
    }
  }
  ::closesocket(s);
}

}  // namespace miraxo::tun
