#include "platform/ipc_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/ipc_socket.h"
#include "platform/process.h"

namespace miraxo::tun {
namespace {

class SocketStream final : public IpcStream {
 public:
  explicit SocketStream(int fd) : _fd(fd) {}
  ~SocketStream() override { ::close(_fd); }

  bool writeAll(const std::string& data, std::chrono::steady_clock::time_point deadline,
                std::string& error) override {
    if (miraxo::tun::writeAll(_fd, data, deadline)) return true;
    error = errnoText(errno);
    return false;
  }
  std::optional<std::string> readLine(std::chrono::steady_clock::time_point deadline,
                                      size_t maxBytes) override {
    // No cancel signal is passed, so only the deadline, the size cap or the peer can end the read.
    return miraxo::tun::readLine(_fd, deadline, maxBytes);
  }

 private:
  int _fd;
};

}  // namespace

std::unique_ptr<IpcStream> IpcStream::dial(std::uint16_t port, std::chrono::milliseconds timeout,
                                           std::string& error) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = errnoText(errno);
    return nullptr;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A nonblocking connect can finish at once or report EINPROGRESS. In the second case the code
  // waits up to timeout for writability, then reads SO_ERROR to learn the result. A poll that
  // times out or fails is reported as "i/o timeout".
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) {
      error = "connect: " + errnoText(errno);
      ::close(fd);
      return nullptr;
    }
    pollfd p{fd, POLLOUT, 0};
    const int n = ::poll(&p, 1, static_cast<int>(timeout.count()));
    int soError = 0;
    socklen_t len = sizeof soError;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
    if (n <= 0 || soError != 0) {
      error = "connect: " + (n <= 0 ? std::string("i/o timeout") : errnoText(soError));
      ::close(fd);
      return nullptr;
    }
  }
  return std::make_unique<SocketStream>(fd);
}

}  // namespace miraxo::tun
