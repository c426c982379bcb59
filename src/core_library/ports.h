#pragma once
// Loopback ports: availability, free-port picking and who holds a port.

#include <cstdint>
#include <string>
#include <vector>

namespace miraxo::corelib {

/// The port named by environment variable `name` when it holds 1..65535, else `fallback`.
std::uint16_t portFromEnv(const char* name, std::uint16_t fallback);

/// The local proxy port: 7890, or MIRAXOVPN_MIXED_PORT when set (tests).
std::uint16_t mixedPort();

/// Whether a listener could bind 127.0.0.1:`port` right now.
bool portAvailable(std::uint16_t port);

/// A currently free loopback port chosen by the system.
std::uint16_t pickFreePort();

/// "name(pid);name(pid)" of the processes listening on `port`, empty when
/// none can be seen (for example sockets of other users).
std::string portHolders(std::uint16_t port);

/// The owner uids of the sockets listening on loopback or any-address
/// `port` (from /proc/net/tcp and tcp6), in table order.
std::vector<unsigned> listenerUids(std::uint16_t port);

/// Whether something accepts TCP connections on 127.0.0.1:`port`.
bool portAccepting(std::uint16_t port, int timeoutMs = 300);

}  // namespace miraxo::corelib
