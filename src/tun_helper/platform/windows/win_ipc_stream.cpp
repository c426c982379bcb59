/*
 * Gives the helper a client stream to the service's loopback port. dial connects with a bounded
 * wait and wraps the socket in a SocketStream. Its writes and line reads go through the same
 * Winsock helpers the service uses, without a cancel signal. The stream owns the socket and closes
 * it when destroyed.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/ipc_socket.h"
#include "platform/ipc_stream.h"
#include "platform/windows/win_ipc.h"

namespace miraxo::tun {
namespace {

class SocketStream final : public IpcStream {
 public:
  explicit SocketStream(SOCKET s) : _s(s) {}
  ~SocketStream() override { ::closesocket(_s); }

  bool writeAll(const std::string& data, std::chrono::steady_clock::time_point deadline,
                std::string& error) override {
    if (miraxo::tun::writeAll(static_cast<Connection>(_s), data, deadline)) return true;
    // The error text comes from the last Winsock error left by the failed write.
    error = socketErrorText(::WSAGetLastError());
    return false;
  }
  std::optional<std::string> readLine(std::chrono::steady_clock::time_point deadline,
                                      size_t maxBytes) override {
    return miraxo::tun::readLine(static_cast<Connection>(_s), deadline, maxBytes);
  }

 private:
  SOCKET _s;
};

}  // namespace

std::unique_ptr<IpcStream> IpcStream::dial(std::uint16_t port, std::chrono::milliseconds timeout,
                                           std::string& error) {
  SOCKET s = newTcpSocket(error);
  if (s == INVALID_SOCKET) return nullptr;
  u_long nonBlocking = 1;
  ::ioctlsocket(s, FIONBIO, &nonBlocking);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const int e = ::WSAGetLastError();
    if (e != WSAEWOULDBLOCK) {
      error = "connect: " + socketErrorText(e);
      ::closesocket(s);
      return nullptr;
    }
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    // For example, a timeout of 2500 ms becomes {2, 500000}; a connect that finishes immediately
    // skips this wait.
    const long millis = static_cast<long>(timeout.count());
    timeval tv{millis / 1000, (millis % 1000) * 1000};
    const int n = ::select(0, nullptr, &writable, &failed, &tv);
    int soError = 0;
    int len = sizeof soError;
    ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &len);
    // A timeout or select failure gives "i/o timeout"; a failed set with no SO_ERROR is reported
    // as connection refused.
    if (n <= 0 || soError != 0 || FD_ISSET(s, &failed)) {
      error = "connect: " +
              (n <= 0 ? std::string("i/o timeout") : socketErrorText(soError ? soError : WSAECONNREFUSED));
      ::closesocket(s);
      return nullptr;
    }
  }
  return std::make_unique<SocketStream>(s);
}

}  // namespace miraxo::tun
