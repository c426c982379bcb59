#pragma once
// The single-instance guard: a TCP listener on 127.0.0.1 that the first
// instance holds for its whole life. It never accepts a connection; a second
// instance only learns that the port is taken.

#include <QTcpServer>
#include <memory>

namespace miraxo::desktop {

inline constexpr quint16 kSingleInstancePort = 57381;

// The guard's port: MIRAXOVPN_INSTANCE_PORT when set (tests), else the fixed one.
quint16 singleInstancePort();

// Binds the guard; none when the port is taken (another instance, or another
// program holding it).
std::unique_ptr<QTcpServer> acquireSingleInstance(quint16 port = singleInstancePort());

}  // namespace miraxo::desktop
