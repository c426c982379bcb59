// Winsock for the helper's loopback IPC (platform/ipc_socket.h is implemented on it).
#pragma once

#include <winsock2.h>

#include <string>

namespace miraxo::tun {

// Starts Winsock once per process; false when it cannot be started.
bool startWinsock();
std::string socketErrorText(int code);
// A TCP socket that started programs do not inherit (Winsock started first), or INVALID_SOCKET
// with error set.
SOCKET newTcpSocket(std::string& error);

}  // namespace miraxo::tun
