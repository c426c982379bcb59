/*
 * Implements the probe sockets with Qt Network sockets and turns their signal-driven events into
 * coroutine results. Each wait creates a shared PendingAnswer that several callbacks (a socket
 * signal, an error signal and a scheduler timer) can settle. The coroutine suspends on an awaiter
 * over that answer and cancels the timer once it resumes. Sockets are owned through a deleter that
 * calls deleteLater, because the coroutine can resume from inside one of the socket's own signals.
 */
#include "app/ui/backends/probe_sockets.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QUdpSocket>

#include "app/async/scheduler.h"
#include "app/ui/backends/pending_answer.h"

namespace miraxo::ui {
namespace {

// Sockets are resumed from inside their own signals, so they are deleted later.
struct LaterDeleter {
  void operator()(QObject* object) const { object->deleteLater(); }
};
template <typename T>
using SocketPtr = std::unique_ptr<T, LaterDeleter>;

class QtUdp final : public ProbeUdpSocket {
 public:
  QtUdp(Scheduler& scheduler, SocketPtr<QUdpSocket> socket)
      : _scheduler(scheduler), _socket(std::move(socket)) {}

  bool send(const ProbeEndpoint& to, const QByteArray& datagram) override {
    // writeDatagram returns the number of bytes written, or -1 on failure, so both a short write
    // and a failed write give false.
    return _socket->writeDatagram(datagram, QHostAddress(to.host), to.port) == datagram.size();
  }

  QCoro::Task<DatagramWait> waitForDatagram(std::chrono::milliseconds limit) override {
    // A datagram queued before the wait began would not raise readyRead again, so it is answered
    // at once without suspending.
    if (_socket->hasPendingDatagrams()) co_return DatagramWait::arrived;
    auto pending = std::make_shared<PendingAnswer<DatagramWait>>();
    // When this local object is destroyed as the coroutine ends, Qt drops both connections, so
    // later signals cannot reach this wait.
    QObject context;
    QObject::connect(_socket.get(), &QUdpSocket::readyRead, &context,
                     [pending] { pending->settle(DatagramWait::arrived); });
    // ICMP "port unreachable" from a closed loopback port surfaces as a
    // connection-refused error on some kernels: that is no answer, keep waiting.
    QObject::connect(_socket.get(), &QUdpSocket::errorOccurred, &context,
                     [pending](QAbstractSocket::SocketError error) {
                       if (error != QAbstractSocket::ConnectionRefusedError)
                         pending->settle(DatagramWait::socketError);
                     });
    // Every callback holds its own reference to the shared answer, so the answer stays alive for
    // whichever callback fires.
    TimerHandle timer = _scheduler.singleShot(limit, [pending] { pending->settle(DatagramWait::timedOut); });
    PendingAnswerAwaiter<DatagramWait> awaiter{pending.get()};
    const DatagramWait result = co_await awaiter;
    // After a datagram or an error has answered first, the timeout is stopped so that it does not
    // fire for nothing.
    timer.cancel();
    co_return result;
  }

 private:
  Scheduler& _scheduler;
  SocketPtr<QUdpSocket> _socket;
};

class QtProbeSockets final : public ProbeSockets {
 public:
  explicit QtProbeSockets(Scheduler& scheduler) : _scheduler(scheduler) {}

  std::unique_ptr<ProbeUdpSocket> bindUdp() override {
    SocketPtr<QUdpSocket> socket(new QUdpSocket);
    // Port 0 lets the system pick an ephemeral port. On failure the unique_ptr releases the socket
    // through deleteLater.
    if (!socket->bind(QHostAddress::AnyIPv4, 0)) return nullptr;
    return std::make_unique<QtUdp>(_scheduler, std::move(socket));
  }

  QCoro::Task<bool> tcpConnects(ProbeEndpoint target, std::chrono::milliseconds limit) override {
    SocketPtr<QTcpSocket> socket(new QTcpSocket);
    auto pending = std::make_shared<PendingAnswer<bool>>();
    QObject::connect(socket.get(), &QTcpSocket::connected, [pending] { pending->settle(true); });
    // Any socket error counts as not connecting, whether the connection was refused or the host
    // was unreachable.
    QObject::connect(socket.get(), &QTcpSocket::errorOccurred, [pending] { pending->settle(false); });
    TimerHandle timer = _scheduler.singleShot(limit, [pending] { pending->settle(false); });
    // The connection starts only after the handlers and the timer are in place, so an immediate
    // error still finds its handler.
    socket->connectToHost(QHostAddress(target.host), target.port);
    PendingAnswerAwaiter<bool> awaiter{pending.get()};
    const bool connected = co_await awaiter;
    timer.cancel();
    // abort closes the connection at once without flushing. The socket object itself is destroyed
    // later through the deleter.
    socket->abort();
    co_return connected;
  }

 private:
  Scheduler& _scheduler;
};

}  // namespace

std::shared_ptr<ProbeSockets> makeQtProbeSockets(Scheduler& scheduler) {
  return std::make_shared<QtProbeSockets>(scheduler);
}

}  // namespace miraxo::ui
