#pragma once
// The operating-system networking the start-up network probe needs, behind a
// small interface: one UDP socket that sends datagrams and waits for the
// first reply, and a TCP connection attempt. QtProbeSockets is the real one.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <chrono>
#include <memory>

namespace miraxo {
class Scheduler;
}

namespace miraxo::ui {

struct ProbeEndpoint {
  QString host;  // an IPv4 literal
  quint16 port = 0;
  bool operator==(const ProbeEndpoint&) const = default;
};

// What waiting for the first datagram came to.
enum class DatagramWait { arrived, timedOut, socketError };

class ProbeUdpSocket {
 public:
  virtual ~ProbeUdpSocket() = default;
  // False when the datagram could not be handed to the system.
  virtual bool send(const ProbeEndpoint& to, const QByteArray& datagram) = 0;
  // Completes when a datagram from any sender is waiting, after `limit`, or
  // on a socket error, whichever comes first.
  virtual QCoro::Task<DatagramWait> waitForDatagram(std::chrono::milliseconds limit) = 0;
};

class ProbeSockets {
 public:
  virtual ~ProbeSockets() = default;
  // A UDP socket bound to any IPv4 address and an ephemeral port; none when
  // binding failed.
  virtual std::unique_ptr<ProbeUdpSocket> bindUdp() = 0;
  // True when a TCP connection to `target` opens within `limit` (it is closed
  // again at once).
  virtual QCoro::Task<bool> tcpConnects(ProbeEndpoint target, std::chrono::milliseconds limit) = 0;
};

// Qt Network sockets; every wait goes through `scheduler`, which must outlive
// the sockets and the tasks.
std::shared_ptr<ProbeSockets> makeQtProbeSockets(Scheduler& scheduler);

}  // namespace miraxo::ui
