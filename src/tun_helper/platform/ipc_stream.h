// The client's end of a loopback connection to the service's port, on the system's sockets (the
// helper's own status query uses it).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace miraxo::tun {

class IpcStream {
 public:
  // Connects to 127.0.0.1:port, waiting at most `timeout`; null with error set otherwise
  // ("connect: ..." when the connection itself fails).
  static std::unique_ptr<IpcStream> dial(std::uint16_t port, std::chrono::milliseconds timeout,
                                         std::string& error);
  // Closes the connection.
  virtual ~IpcStream() = default;

  // Sends all of `data` before the deadline; false with error set to the system's text.
  virtual bool writeAll(const std::string& data, std::chrono::steady_clock::time_point deadline,
                        std::string& error) = 0;
  // One line (without its line feed and a carriage return before it) before the deadline; a last
  // line may end with the stream. nullopt when none arrives or it is longer than maxBytes.
  virtual std::optional<std::string> readLine(std::chrono::steady_clock::time_point deadline,
                                              size_t maxBytes) = 0;
};

}  // namespace miraxo::tun
