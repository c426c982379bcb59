// The helper's own IPC client on Winsock (the status command).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <cstdlib>

#include "constants.h"
#include "ipc_client.h"
#include "platform/windows/win_ipc.h"

namespace miraxo::tun {
namespace {

// Bounds the wait for the loopback connect: a connect that has not finished within 3 seconds is
// reported as "i/o timeout".
constexpr auto kConnectTimeout = std::chrono::seconds(3);
// One deadline, counted from after the connection is made, covers both writing the request and
// reading the reply in send.
constexpr auto kExchangeDeadline = std::chrono::seconds(10);
// Longest reply line accepted, 65536 bytes; a longer reply makes the read fail.
constexpr size_t kMaxReply = 64 * 1024;

// Connects to the loopback address on port. The socket is non-blocking so that select can bound
// the connect. Returns the connected socket, or INVALID_SOCKET with error set and the socket
// closed.
SOCKET dial(std::uint16_t port, std::string& error) {
  if (!startWinsock()) {
    error = socketErrorText(WSASYSNOTREADY);
    return INVALID_SOCKET;
  }
  SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) {
    error = socketErrorText(::WSAGetLastError());
    return INVALID_SOCKET;
  }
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
      return INVALID_SOCKET;
    }
    // WSAEWOULDBLOCK means the connect is still in progress: Winsock reports success through the
    // write set and failure through the except set, and SO_ERROR gives the cause.
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    timeval tv{static_cast<long>(kConnectTimeout.count()), 0};
    const int n = ::select(0, nullptr, &writable, &failed, &tv);
    int soError = 0;
    int len = sizeof soError;
    ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &len);
    // n <= 0 covers both a timeout and a select failure; a failed set with no SO_ERROR is reported
    // as connection refused.
    if (n <= 0 || soError != 0 || FD_ISSET(s, &failed)) {
      error = "connect: " +
              (n <= 0 ? std::string("i/o timeout") : socketErrorText(soError ? soError : WSAECONNREFUSED));
      ::closesocket(s);
      return INVALID_SOCKET;
    }
  }
  return s;
}

}  // namespace

std::uint16_t configuredPort() {
  // Only a whole decimal number in 1..65535 is used. "8080" gives 8080, while "80x" (end stops at
  // 'x'), "0" and "70000" fall back to kIpcPort, as does an unset or empty variable.
  if (const char* text = std::getenv(kPortEnv); text != nullptr && *text != '\0') {
    char* end = nullptr;
    const long port = std::strtol(text, &end, 10);
    if (*end == '\0' && port > 0 && port <= 65535) return static_cast<std::uint16_t>(port);
  }
  return kIpcPort;
}

bool IpcClient::send(const IpcCmd& request, IpcResp& response, std::string& error) const {
  // The host:port text is used only in the error message.
  const std::string address = std::string(kIpcHost) + ":" + std::to_string(_port);
  std::string dialError;
  const SOCKET s = dial(_port, dialError);
  if (s == INVALID_SOCKET) {
    error = "dial IPC " + address + ": " + dialError;
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + kExchangeDeadline;
  std::string line;
  try {
    line = encodeIpcCmd(request);
  } catch (const std::exception& e) {
    ::closesocket(s);
    error = std::string("write IPC: ") + e.what();
    return false;
  }
  if (!writeSocket(s, line, deadline)) {
    error = "write IPC: " + socketErrorText(::WSAGetLastError());
    ::closesocket(s);
    return false;
  }
  // The socket is closed whether or not a line arrived, and before the reply is parsed.
  const auto reply = readSocketLine(s, deadline, kMaxReply);
  ::closesocket(s);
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
  // A reply without data, or whose data is not a JSON object, gives an empty object rather than an
  // error.
  data = resp.data && resp.data->is_object() ? *resp.data : OrderedJson::object();
  return true;
}

}  // namespace miraxo::tun
