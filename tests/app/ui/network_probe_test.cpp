// The start-up UDP probe: its datagrams byte for byte, its targets from the
// configuration, and its verdict against loopback responders.
#include "app/ui/backends/network_probe.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QProcess>
#include <QTcpServer>
#include <QUdpSocket>
#include <fstream>

#include "app/api/external_api_config.h"
#include "app/async/real_scheduler.h"
#include "test_app.h"

namespace miraxo::ui {
namespace {

using testing::ensureApp;

// Decodes a hex literal so expected datagrams can be written as the bytes they must equal.
QByteArray hex(const char* text) {
  return QByteArray::fromHex(text);
}

// Only structure is asserted. The QUIC probe is padded to 1200 bytes: its first 15 bytes match the
// literal and the other 1185 are zero. The reserved-version probe differs only in bytes 1 to 4,
// the four bytes that follow the version argument.
TEST(ProbeDatagrams, AreBuiltByteForByte) {
  const QByteArray dcid = hex("0102030405060708");
  const QByteArray v1 = quicInitialProbe(kQuicVersion1, dcid);
  ASSERT_EQ(v1.size(), 1200);
  EXPECT_EQ(v1.left(15), hex("c0000000010801020304050607080000").left(15));
  EXPECT_EQ(v1.mid(15), QByteArray(1185, '\0'));
  const QByteArray reserved = quicInitialProbe(kQuicReservedVersion, dcid);
  EXPECT_EQ(reserved.mid(1, 4), hex("5a5a5a5a"));
  EXPECT_EQ(reserved.mid(5), v1.mid(5));

  // The expected STUN request is 8 fixed bytes followed by the 12 caller-supplied id bytes
  // verbatim, 20 bytes in all.
  EXPECT_EQ(stunBindingRequest(hex("0a0b0c0d0e0f101112131415")),
            hex("000100002112a4420a0b0c0d0e0f101112131415"));
  // The expected root query is 12 + 1 + 2 + 2 = 17 bytes, with 0xBEEF as its first two bytes. The
  // responder test below relies on that length to recognise DNS datagrams.
  EXPECT_EQ(dnsRootQuery(0xBEEF), hex("beef01000001000000000000"
                                      "00"
                                      "0001"
                                      "0001"));
}

// The defaults are checked first, so the later comparisons can show which fields the file overrode
// and which fell back.
TEST(ProbeTargets, ComeFromTheConfigurationEntryByEntry) {
  ensureApp();
  const auto defaults = ProbeTargets::defaults();
  ASSERT_EQ(defaults.quic.size(), 6u);
  EXPECT_EQ(defaults.quic.front(), (ProbeEndpoint{"1.1.1.1", 443}));
  EXPECT_EQ(defaults.quic.back(), (ProbeEndpoint{"8.8.4.4", 443}));
  EXPECT_EQ(defaults.stun, (ProbeEndpoint{"8.8.8.8", 19302}));
  ASSERT_EQ(defaults.dns.size(), 3u);
  EXPECT_EQ(defaults.dns[2], (ProbeEndpoint{"208.67.222.222", 53}));
  EXPECT_EQ(defaults.tcp, (ProbeEndpoint{"1.1.1.1", 443}));

  // MIRAXO_TEST_TMP chooses the scratch directory for the config file, and /tmp is used when it is
  // unset.
  const char* tmp = std::getenv("MIRAXO_TEST_TMP");
  const std::string file = std::string(tmp ? tmp : "/tmp") + "/probe-api.yaml";
  std::ofstream(file)
      << "base_url: http://127.0.0.1:1\nheartbeat_interval_seconds: 60\n"
         "heartbeat_failure_disconnect_threshold: 3\nmihomo_url_test_interval_seconds: 30\n"
         "mihomo_url_test_tolerance: 50\nmihomo_url_test_url: http://127.0.0.1:1/\n"
         "mihomo_url_test_failure_reconnect_threshold: 3\nmihomo_url_test_result_stale_seconds: 9\n"
         "connect_node_timeout_seconds: 9\nconnect_node_timeout_retry_count: 1\n"
         "region_cache_days: 7\nrequest_timeout_seconds: 9\n"
         "network_probe_quic_targets: ['127.0.0.1:4433', 'not-an-address:1', '127.0.0.2:0']\n"
         "network_probe_stun_target: '127.0.0.1:3478'\n"
         "network_probe_dns_targets: []\n"
         "network_probe_tcp_target: 'localhost:443'\n";
  const auto config = api::ExternalApiConfig::fromSources(std::nullopt, file);
  const auto targets = ProbeTargets::fromConfig(&config);
  // QUIC entries are filtered one at a time. The host-name entry and the port-0 entry are dropped,
  // while the valid loopback entry survives.
  EXPECT_EQ(targets.quic, (std::vector<ProbeEndpoint>{{"127.0.0.1", 4433}}));
  EXPECT_EQ(targets.stun, (ProbeEndpoint{"127.0.0.1", 3478}));
  EXPECT_EQ(targets.dns, defaults.dns) << "an empty list keeps the defaults";
  EXPECT_EQ(targets.tcp, defaults.tcp) << "only IPv4 literals are accepted";
}

// A loopback UDP responder that answers only datagrams `answers` accepts.
class Responder {
 public:
  // Binding to port 0 on loopback lets the OS pick a free port, which endpoint() reports back to
  // the probe targets.
  explicit Responder(std::function<bool(const QByteArray&)> answers) : _answers(std::move(answers)) {
    _socket.bind(QHostAddress::LocalHost, 0);
    QObject::connect(&_socket, &QUdpSocket::readyRead, [this] {
      while (_socket.hasPendingDatagrams()) {
        // The buffer is sized from pendingDatagramSize, so each datagram is read whole before the
        // predicate sees it.
        QByteArray data(static_cast<int>(_socket.pendingDatagramSize()), '\0');
        QHostAddress from;
        quint16 port = 0;
        _socket.readDatagram(data.data(), data.size(), &from, &port);
        // The counter includes every datagram, answered or not. The verdict test's count of
        // datagrams sent to the silent responder depends on this.
        ++received;
        if (_answers(data)) _socket.writeDatagram(QByteArray("reply"), from, port);
      }
    });
  }
  ProbeEndpoint endpoint() const { return {"127.0.0.1", _socket.localPort()}; }
  int received = 0;

 private:
  std::function<bool(const QByteArray&)> _answers;
  QUdpSocket _socket;
};

// waitFor runs the event loop until the task finishes. That lets the responders' readyRead
// handlers, which live on this thread, reply while the probe waits.
UdpProbeResult runProbe(Scheduler& scheduler, const ProbeTargets& targets) {
  auto task = probeUdp443(makeQtProbeSockets(scheduler), targets, systemRandomBytes());
  return QCoro::waitFor(task);
}

// A port nothing listens on (TCP and UDP).
quint16 closedPort() {
  // The server closes when it leaves scope, so the returned port was free a moment ago and nothing
  // remains bound to it.
  QTcpServer server;
  server.listen(QHostAddress::LocalHost, 0);
  return server.serverPort();
}

TEST(UdpProbe, VerdictsAgainstLoopbackResponders) {
  ensureApp();
  RealScheduler scheduler;
  // Seventeen bytes is the size of a dnsRootQuery datagram, so this responder answers DNS probes
  // and ignores QUIC and STUN.
  const auto isDns = [](const QByteArray& d) { return d.size() == 17; };
  Responder dnsOnly(isDns);
  Responder silent([](const QByteArray&) { return false; });
  QTcpServer tcp;
  ASSERT_TRUE(tcp.listen(QHostAddress::LocalHost, 0));

  ProbeTargets targets;
  targets.quic = {silent.endpoint()};
  targets.stun = silent.endpoint();
  targets.dns = {silent.endpoint(), dnsOnly.endpoint()};
  targets.tcp = {"127.0.0.1", closedPort()};
  // QUIC, STUN and the first DNS target all hit the silent responder, and TCP goes to a closed
  // port. The ok verdict therefore rests on dnsOnly's reply alone.
  EXPECT_EQ(runProbe(scheduler, targets), UdpProbeResult::ok) << "a DNS-only answer is enough";
  // The single QUIC target still receives two datagrams.
  EXPECT_EQ(silent.received, 2 + 2 + 1) << "two QUIC, two STUN and one DNS datagram";

  targets.dns = {silent.endpoint()};
  // With every UDP target silent but a TCP listener reachable, the verdict becomes blocked rather
  // than timeout.
  targets.tcp = {"127.0.0.1", tcp.serverPort()};
  EXPECT_EQ(runProbe(scheduler, targets), UdpProbeResult::blocked) << "TCP works, UDP does not";

  targets.tcp = {"127.0.0.1", closedPort()};
  EXPECT_EQ(runProbe(scheduler, targets), UdpProbeResult::timeout) << "nothing answers";

  // Closed UDP ports answer with ICMP errors, which are no reply either.
  targets.quic = {{"127.0.0.1", closedPort()}};
  EXPECT_EQ(runProbe(scheduler, targets), UdpProbeResult::timeout);
}

TEST(UdpProbe, TheReferenceBackendsResponderAnswersEveryKind) {
  ensureApp();
  RealScheduler scheduler;
  QProcess server;
  const char* tmp = std::getenv("MIRAXO_TEST_TMP");
  // The reference server keeps its data under the scratch directory and binds its UDP responder to
  // an ephemeral loopback port.
  server.start(MIRAXO_DEVSERVER_PATH, {"--data", QString(tmp ? tmp : "/tmp") + "/probe-devserver",
                                       "--udp-responder", "127.0.0.1:0", "--no-access-log"});
  ASSERT_TRUE(server.waitForStarted());
  QByteArray lines;
  while (lines.count('\n') < 2 && server.waitForReadyRead(10000)) lines += server.readAllStandardOutput();
  // Parsing with exceptions off leaves a non-object on malformed output, so the assertion below
  // fails and prints what was read.
  const auto ready = Json::parse(lines.split('\n').value(1).toStdString(), nullptr, false);
  ASSERT_TRUE(ready.is_object()) << lines.toStdString();
  const auto endpoint = parseProbeEndpoint(ready["udp_responder"].get<std::string>());
  ASSERT_TRUE(endpoint);
  // Each round aims exactly one probe kind at the responder. The QUIC and DNS lists are empty in
  // the other rounds, and STUN, which always has one target, goes to a closed port instead. An ok
  // verdict therefore shows that this kind alone got an answer.
  for (int kind = 0; kind < 3; ++kind) {
    ProbeTargets targets;
    targets.quic = kind == 0 ? std::vector{*endpoint} : std::vector<ProbeEndpoint>{};
    targets.stun = kind == 1 ? *endpoint : ProbeEndpoint{"127.0.0.1", closedPort()};
    targets.dns = kind == 2 ? std::vector{*endpoint} : std::vector<ProbeEndpoint>{};
    targets.tcp = {"127.0.0.1", closedPort()};
    EXPECT_EQ(runProbe(scheduler, targets), UdpProbeResult::ok) << "kind " << kind;
  }
  // The child is terminated and awaited, so it has exited before the test returns.
  server.terminate();
  server.waitForFinished();
}

}  // namespace
}  // namespace miraxo::ui
