#include "app/desktop/single_instance.h"

#include <QHostAddress>

namespace miraxo::desktop {

quint16 singleInstancePort() {
  bool ok = false;
  const uint port = qEnvironmentVariable("MIRAXOVPN_INSTANCE_PORT").toUInt(&ok);
  return ok && port > 0 && port <= 65535 ? static_cast<quint16>(port) : kSingleInstancePort;
}

std::unique_ptr<QTcpServer> acquireSingleInstance(quint16 port) {
  auto server = std::make_unique<QTcpServer>();
  // No connection is ever taken off the queue: with no room for pending
  // connections the server never accepts one.
  server->setMaxPendingConnections(0);
  if (!server->listen(QHostAddress(QHostAddress::LocalHost), port)) return nullptr;
  return server;
}

}  // namespace miraxo::desktop
