// The loopback IPC on Winsock: the listener of the service and the line I/O both ends share. (The
// Windows side of platform/service_system.h.)
#pragma once

#include <winsock2.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "tasks.h"

namespace miraxo::tun {

inline constexpr size_t kMaxLineBytes = 65535;

// Starts Winsock once per process; false when it cannot be started.
bool startWinsock();
std::string socketErrorText(int code);

// Reads one line (without the line feed and a carriage return before it) before the deadline; a
// last line may end with the stream. nullopt when none arrives, it is longer than maxBytes or
// `cancelled` becomes true.
std::optional<std::string> readSocketLine(SOCKET s, std::chrono::steady_clock::time_point deadline,
                                          size_t maxBytes, const std::atomic<bool>* cancelled = nullptr);
bool writeSocket(SOCKET s, const std::string& data, std::chrono::steady_clock::time_point deadline);

// An accepted connection: its socket.
using Connection = SOCKET;

// Answers one request line; the connection identifies the caller when a handler needs to.
using LineHandler = std::function<std::string(const std::string& line, Connection connection)>;

class IpcServer {
 public:
  IpcServer(LineHandler handler, TaskGroup& tasks, std::chrono::milliseconds deadline);
  ~IpcServer();
  IpcServer(const IpcServer&) = delete;
  IpcServer& operator=(const IpcServer&) = delete;

  // Binds 127.0.0.1:port exclusively, 5 attempts one second apart; "" on success. Port 0 picks a
  // free one.
  std::string listen(std::uint16_t port, Sleeper& sleeper);
  std::uint16_t port() const { return _port; }

  void run();
  // Closes the listener and returns once no new handler can be started; handlers still waiting
  // for their request line give up.
  void stop();

 private:
  void acceptLoop();
  void serveLoop();
  void handleConnection(SOCKET s);

  LineHandler _handler;
  TaskGroup& _tasks;
  std::chrono::milliseconds _deadline;
  SOCKET _listen = INVALID_SOCKET;
  std::uint16_t _port = 0;
  std::atomic<bool> _stopping{false};
  std::mutex _mutex;
  std::condition_variable _cv;
  std::deque<SOCKET> _queue;  // accepted, not yet handed to a handler; at most 8
  std::thread _acceptThread;
  std::thread _serveThread;
};

}  // namespace miraxo::tun
