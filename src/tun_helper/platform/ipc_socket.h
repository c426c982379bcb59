// The service's loopback sockets on the system's socket API: the listener and the line I/O on an
// accepted connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/process.h"

namespace miraxo::tun {

// An accepted connection: the system's socket (a descriptor on Linux, a SOCKET on Windows).
using Connection = std::intptr_t;

class IpcListener {
 public:
  // Binds 127.0.0.1:port (0: any free port) for this service alone and listens; null with the
  // system's error text otherwise.
  static std::unique_ptr<IpcListener> open(std::uint16_t port, std::string& error);
  // Closes the listening socket.
  virtual ~IpcListener() = default;
  virtual std::uint16_t port() const = 0;
  // The next connection; nullopt once `stop` is set or accepting fails for good.
  virtual std::optional<Connection> accept(const StopSignal& stop) = 0;
};

// Reads one line (without the line feed and a carriage return before it) before the deadline; a
// last line may end with the stream. nullopt when none arrives, it is longer than maxBytes (the
// read stops right after the cap, so at most one line's worth is ever held) or `cancel` is set.
std::optional<std::string> readLine(Connection connection, std::chrono::steady_clock::time_point deadline,
                                    size_t maxBytes, const StopSignal* cancel = nullptr);
bool writeAll(Connection connection, const std::string& data, std::chrono::steady_clock::time_point deadline);
// Closes a connection; after an answer, so that the client surely reads it (Windows: our side is
// ended first and what the client still sends is read away, within the deadline).
void closeConnection(Connection connection, bool answered, std::chrono::steady_clock::time_point deadline);

}  // namespace miraxo::tun
