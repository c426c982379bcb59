// Winsock for the helper's loopback IPC (platform/ipc_socket.h is implemented on it).
#pragma once

#include <winsock2.h>

#include <string>

namespace miraxo::tun {

// Starts Winsock once per process; false when it cannot be started.
bool startWinsock();
std::string socketErrorText(int code);

}  // namespace miraxo::tun
