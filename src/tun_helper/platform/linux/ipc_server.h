// The loopback listener: one JSON line in, one JSON line out, one request per connection. (The
// Linux side of platform/service_system.h.)
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "tasks.h"

namespace miraxo::tun {

inline constexpr size_t kMaxLineBytes = 65535;

// An accepted connection: its descriptor.
using Connection = int;

// Answers one request line; the connection identifies the caller when a handler needs to.
using LineHandler = std::function<std::string(const std::string& line, Connection connection)>;

class IpcServer {
 public:
  IpcServer(LineHandler handler, TaskGroup& tasks, std::chrono::milliseconds deadline);
  ~IpcServer();
  IpcServer(const IpcServer&) = delete;
  IpcServer& operator=(const IpcServer&) = delete;

  // Binds 127.0.0.1:port, 5 attempts one second apart; "" on success. Port 0 picks a free one.
  std::string listen(std::uint16_t port, Sleeper& sleeper);
  std::uint16_t port() const { return _port; }

  // Starts accepting; connections are served until stop(). A stop ends accepting once it returns
  // and also ends the handlers still waiting for their request line; a request already read is
  // answered.
  void run();
  void stop();

 private:
  void acceptLoop();
  void serveLoop();
  void handleConnection(int fd);

  LineHandler _handler;
  TaskGroup& _tasks;
  std::chrono::milliseconds _deadline;
  int _listenFd = -1;
  int _stopFd = -1;  // eventfd
  std::uint16_t _port = 0;
  std::thread _acceptThread;
  std::thread _serveThread;
  struct Queue;
  std::unique_ptr<Queue> _queue;
};

// Reads one line (without the line feed and a carriage return before it) before the deadline; a
// last line may end with the stream. nullopt when none arrives, it is longer than maxBytes (the
// read stops right after the cap, so at most one line's worth is ever held) or cancelFd becomes
// readable.
std::optional<std::string> readLine(int fd, std::chrono::steady_clock::time_point deadline, size_t maxBytes,
                                    int cancelFd = -1);
bool writeAll(int fd, const std::string& data, std::chrono::steady_clock::time_point deadline);

}  // namespace miraxo::tun
