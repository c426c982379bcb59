#include "ipc_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "constants.h"
#include "ipc_server.h"
#include "platform/process.h"

namespace miraxo::tun {
namespace {

constexpr auto kConnectTimeout = std::chrono::seconds(3);
constexpr auto kExchangeDeadline = std::chrono::seconds(10);
constexpr size_t kMaxReply = 64 * 1024;

// Returns a connected socket or -1 with errno-style text in error.
int dial(std::uint16_t port, std::string& error) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = errnoText(errno);
    return -1;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) {
      error = "connect: " + errnoText(errno);
      ::close(fd);
      return -1;
    }
    pollfd p{fd, POLLOUT, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kConnectTimeout).count()));
    int soError = 0;
    socklen_t len = sizeof soError;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
    if (n <= 0 || soError != 0) {
      error = "connect: " + (n <= 0 ? std::string("i/o timeout") : errnoText(soError));
      ::close(fd);
      return -1;
    }
  }
  return fd;
}

}  // namespace

std::uint16_t configuredPort() {
  if (const char* text = std::getenv(kPortEnv); text != nullptr && *text != '\0') {
    char* end = nullptr;
    const long port = std::strtol(text, &end, 10);
    if (*end == '\0' && port > 0 && port <= 65535) return static_cast<std::uint16_t>(port);
  }
  return kIpcPort;
}

bool IpcClient::send(const IpcCmd& request, IpcResp& response, std::string& error) const {
  const std::string address = std::string(kIpcHost) + ":" + std::to_string(_port);
  std::string dialError;
  const int fd = dial(_port, dialError);
  if (fd < 0) {
    error = "dial IPC " + address + ": " + dialError;
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + kExchangeDeadline;
  std::string line;
  try {
    line = encodeIpcCmd(request);
  } catch (const std::exception& e) {
    ::close(fd);
    error = std::string("write IPC: ") + e.what();
    return false;
  }
  if (!writeAll(fd, line, deadline)) {
    error = "write IPC: " + errnoText(errno);
    ::close(fd);
    return false;
  }
  const auto reply = readLine(fd, deadline, kMaxReply);
  ::close(fd);
  if (!reply) {
    error = "read IPC response: EOF or timeout";
    return false;
  }
  try {
    response = decodeIpcResp(*reply);
  } catch (const std::exception& e) {
    error = std::string("parse IPC response: ") + e.what();
    return false;
  }
  return true;
}

bool IpcClient::status(OrderedJson& data, std::string& error) const {
  IpcResp resp;
  if (!send(IpcCmd{"cli-status", "status", ""}, resp, error)) return false;
  data = resp.data && resp.data->is_object() ? *resp.data : OrderedJson::object();
  return true;
}

}  // namespace miraxo::tun
