// The loopback listener: one JSON line in, one JSON line out, one request per connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "constants.h"
#include "platform/ipc_socket.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "tasks.h"

namespace miraxo::tun {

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
  void handleConnection(Connection connection);

  LineHandler _handler;
  TaskGroup& _tasks;
  std::chrono::milliseconds _deadline;
  std::unique_ptr<IpcListener> _listener;
  StopSignal _stop;
  std::uint16_t _port = 0;
  std::thread _acceptThread;
  std::thread _serveThread;
  struct Queue;
  std::unique_ptr<Queue> _queue;
};

}  // namespace miraxo::tun
