#include "platform/windows/win_ipc.h"

#include <ws2tcpip.h>

#include <cstring>

#include "constants.h"
#include "logger.h"
#include "platform/windows/win_util.h"

namespace miraxo::tun {
namespace {

constexpr size_t kQueueSize = 8;
constexpr auto kStep = std::chrono::milliseconds(100);

// Milliseconds left, in steps short enough to notice a cancel; 0 once the deadline passed.
long stepMillis(std::chrono::steady_clock::time_point deadline) {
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
  timeval tv{millis / 1000, (millis % 1000) * 1000};
  return ::select(0, forWrite ? nullptr : &set, forWrite ? &set : nullptr, nullptr, &tv) > 0;
}

}  // namespace

bool startWinsock() {
  static const bool started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

std::string socketErrorText(int code) {
  return systemErrorText(static_cast<DWORD>(code));
}

std::optional<std::string> readSocketLine(SOCKET s, std::chrono::steady_clock::time_point deadline,
                                          size_t maxBytes, const std::atomic<bool>* cancelled) {
  std::string line;
  char buf[4096];
  for (;;) {
    if (cancelled != nullptr && cancelled->load()) return std::nullopt;
    const long millis = stepMillis(deadline);
    if (millis == 0) return std::nullopt;
    if (!waitSocket(s, false, millis)) continue;
    // Peek so that nothing after the line is consumed (the rest is never read anyway).
    const int got = ::recv(s, buf, sizeof buf, MSG_PEEK);
    if (got < 0) return std::nullopt;
    if (got == 0) {
      if (line.empty()) return std::nullopt;
      break;
    }
    const auto* nl = static_cast<const char*>(std::memchr(buf, '\n', static_cast<size_t>(got)));
    const int take = nl ? static_cast<int>(nl - buf) + 1 : got;
    if (::recv(s, buf, take, 0) != take) return std::nullopt;
    line.append(buf, nl ? take - 1 : take);
    if (nl) break;
    if (line.size() > maxBytes + 1) return std::nullopt;  // +1: room for a carriage return
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > maxBytes) return std::nullopt;
  return line;
}

bool writeSocket(SOCKET s, const std::string& data, std::chrono::steady_clock::time_point deadline) {
  size_t done = 0;
  while (done < data.size()) {
    const long millis = stepMillis(deadline);
    if (millis == 0) return false;
    if (!waitSocket(s, true, millis)) continue;
    const int n = ::send(s, data.data() + done, static_cast<int>(data.size() - done), 0);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------

IpcServer::IpcServer(LineHandler handler, TaskGroup& tasks, std::chrono::milliseconds deadline)
    : _handler(std::move(handler)), _tasks(tasks), _deadline(deadline) {
  startWinsock();
}

IpcServer::~IpcServer() {
  stop();
  std::lock_guard lock(_mutex);
  for (SOCKET s : _queue) ::closesocket(s);
  _queue.clear();
}

std::string IpcServer::listen(std::uint16_t port, Sleeper& sleeper) {
  const std::string address = std::string(kIpcHost) + ":" + std::to_string(port);
  for (int attempt = 1; attempt <= 5; ++attempt) {
    SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    std::string error;
    if (s == INVALID_SOCKET) {
      error = socketErrorText(::WSAGetLastError());
    } else {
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
      } else {
        int len = sizeof addr;
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
        _listen = s;
        _port = ntohs(addr.sin_port);
        logf("ipc: listening on %s:%u (attempt %d/5)", kIpcHost, _port, attempt);
        return {};
      }
    }
    logf("ipc: listen attempt %d/5 on %s failed: %s", attempt, address.c_str(), error.c_str());
    if (attempt < 5) sleeper.sleepFor(std::chrono::seconds(1));
  }
  return "ipc: could not bind " + address + " after 5 attempts";
}

void IpcServer::run() {
  _acceptThread = std::thread([this] { acceptLoop(); });
  _serveThread = std::thread([this] { serveLoop(); });
}

void IpcServer::stop() {
  if (!_stopping.exchange(true)) {
    std::lock_guard lock(_mutex);
    if (_listen != INVALID_SOCKET) {
      ::closesocket(_listen);  // ends a pending accept
      _listen = INVALID_SOCKET;
    }
  }
  _cv.notify_all();
  if (_acceptThread.joinable()) _acceptThread.join();
  if (_serveThread.joinable()) _serveThread.join();
}

void IpcServer::acceptLoop() {
  SOCKET listener;
  {
    std::lock_guard lock(_mutex);
    listener = _listen;
  }
  while (!_stopping) {
    SOCKET s = ::accept(listener, nullptr, nullptr);
    if (s == INVALID_SOCKET) break;
    std::unique_lock lock(_mutex);
    _cv.wait(lock, [this] { return _stopping || _queue.size() < kQueueSize; });
    if (_stopping) {
      ::closesocket(s);
      break;
    }
    _queue.push_back(s);
    _cv.notify_all();
  }
}

void IpcServer::serveLoop() {
  for (;;) {
    SOCKET s;
    {
      std::unique_lock lock(_mutex);
      _cv.wait(lock, [this] { return _stopping || !_queue.empty(); });
      if (_stopping) return;
      s = _queue.front();
      _queue.pop_front();
    }
    _cv.notify_all();
    if (!_tasks.spawn([this, s] { handleConnection(s); })) ::closesocket(s);
  }
}

void IpcServer::handleConnection(SOCKET s) {
  const auto deadline = std::chrono::steady_clock::now() + _deadline;
  if (auto line = readSocketLine(s, deadline, kMaxLineBytes, &_stopping)) {
    std::string reply;
    try {
      reply = _handler(*line, s);
    } catch (const std::exception& e) {
      logf("ipc: handler failed: %s", e.what());
      reply = "{\"id\":\"\",\"ok\":false,\"error\":\"internal_error\"}\n";
    }
    writeSocket(s, reply, deadline);
    // Closing with unread bytes would reset the connection and could discard the reply before
    // the client reads it: end our side and let the client close first (briefly).
    ::shutdown(s, SD_SEND);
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
