/*
 * Builds the UDP reachability probe: target addresses, the raw QUIC, STUN and DNS datagrams, and
 * the coroutine that sends them all from one socket and classifies the outcome. fromConfig parses
 * each configured entry through parseProbeEndpoint and falls back to the defaults list by list.
 * probeUdp443 draws connection ids, transaction ids and DNS ids from the supplied random-bytes
 * function.
 */
#include "app/ui/backends/network_probe.h"

#include <QHostAddress>
#include <QRandomGenerator>
#include <QtEndian>

#include "app/api/external_api_config.h"

namespace miraxo::ui {
namespace {

constexpr int kQuicProbeSize = 1200;

ProbeEndpoint endpoint(const char* host, quint16 port) {
  return {QString::fromLatin1(host), port};
}

void appendBe16(QByteArray& out, quint16 value) {
  out.append(static_cast<char>(value >> 8));
  out.append(static_cast<char>(value & 0xFF));
}

std::vector<ProbeEndpoint> parsedList(const std::vector<std::string>& texts) {
  std::vector<ProbeEndpoint> out;
  for (const auto& text : texts) {
    if (auto parsed = parseProbeEndpoint(text)) out.push_back(*parsed);
  }
  return out;
}

}  // namespace

ProbeTargets ProbeTargets::defaults() {
  ProbeTargets t;
  for (const char* host : {"1.1.1.1", "1.0.0.1", "104.16.124.96", "104.18.144.19", "8.8.8.8", "8.8.4.4"})
    t.quic.push_back(endpoint(host, 443));
  t.stun = endpoint("8.8.8.8", 19302);
  for (const char* host : {"1.1.1.1", "8.8.8.8", "208.67.222.222"}) t.dns.push_back(endpoint(host, 53));
  t.tcp = endpoint("1.1.1.1", 443);
  return t;
}

ProbeTargets ProbeTargets::fromConfig(const api::ExternalApiConfig* config) {
  ProbeTargets t = defaults();
  if (!config) return t;
  // A list is replaced only when at least one entry parses; unparsable entries are dropped, and an
  // all-invalid list keeps the defaults.
  if (auto quic = parsedList(config->networkProbeQuicTargets); !quic.empty()) t.quic = std::move(quic);
  if (auto dns = parsedList(config->networkProbeDnsTargets); !dns.empty()) t.dns = std::move(dns);
  if (auto stun = parseProbeEndpoint(config->networkProbeStunTarget)) t.stun = *stun;
  if (auto tcp = parseProbeEndpoint(config->networkProbeTcpTarget)) t.tcp = *tcp;
  return t;
}

std::optional<ProbeEndpoint> parseProbeEndpoint(const std::string& text) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  const QString host = QString::fromStdString(text.substr(0, colon)).trimmed();
  bool ok = false;
  const uint port = QString::fromStdString(text.substr(colon + 1)).trimmed().toUInt(&ok);
  QHostAddress address;
  // Empty or non-numeric ports, port 0, ports above 65535 and non-IPv4 hosts are rejected; the
  // host returned is the address's canonical text.
  if (!ok || port == 0 || port > 65535 || !address.setAddress(host) ||
      address.protocol() != QAbstractSocket::IPv4Protocol)
    return std::nullopt;
  return ProbeEndpoint{address.toString(), static_cast<quint16>(port)};
}

RandomBytes systemRandomBytes() {
  return [](int count) {
    QByteArray bytes(count, '\0');
    // The system generator is the operating system's secure source.
    for (char& b : bytes) b = static_cast<char>(QRandomGenerator::system()->generate() & 0xFF);
    return bytes;
  };
}

QByteArray quicInitialProbe(quint32 version, const QByteArray& destinationConnectionId) {
  // Bytes 1 to 4 carry the version big-endian, byte 5 an id length of 8, and bytes 6 to 13 the id
  // (zero-filled if shorter); every later byte stays zero.
  QByteArray out(kQuicProbeSize, '\0');
  out[0] = static_cast<char>(0xC0);  // long header, Initial
  qToBigEndian(version, out.data() + 1);
  out[5] = 8;
  for (int i = 0; i < 8 && i < destinationConnectionId.size(); ++i) out[6 + i] = destinationConnectionId[i];
  out[14] = 0;  // no source connection id
  return out;
}

QByteArray stunBindingRequest(const QByteArray& transactionId) {
  QByteArray out;
  appendBe16(out, 0x0001);  // Binding Request
  appendBe16(out, 0);       // no attributes
  out.append("\x21\x12\xA4\x42", 4);
  // The transaction id is cut or zero-padded to exactly 12 bytes, which makes a 20-byte message.
  out.append(transactionId.left(12).leftJustified(12, '\0'));
  return out;
}

QByteArray dnsRootQuery(quint16 id) {
  QByteArray out;
  // The message is a 12-byte header (id, flags, one question, three zero counts) followed by one
  // question, 17 bytes in all.
  appendBe16(out, id);
  appendBe16(out, 0x0100);  // recursion desired
  appendBe16(out, 1);       // one question
  appendBe16(out, 0);
  appendBe16(out, 0);
  appendBe16(out, 0);
  out.append('\0');    // the root name
  appendBe16(out, 1);  // A
  appendBe16(out, 1);  // IN
  return out;
}

QCoro::Task<UdpProbeResult> probeUdp443(std::shared_ptr<ProbeSockets> sockets, ProbeTargets targets,
                                        RandomBytes random) {
  std::unique_ptr<ProbeUdpSocket> udp = sockets->bindUdp();
  if (!udp) co_return UdpProbeResult::blocked;
  try {
    // A datagram that cannot be built or sent is skipped; the rest still go.
    for (const auto& target : targets.quic) {
      udp->send(target, quicInitialProbe(kQuicVersion1, random(8)));
      udp->send(target, quicInitialProbe(kQuicReservedVersion, random(8)));
    }
    for (int i = 0; i < 2; ++i) udp->send(targets.stun, stunBindingRequest(random(12)));
    for (const auto& target : targets.dns) {
      // The padding guarantees two bytes to read even if the generator returns fewer.
      const QByteArray id = random(2).leftJustified(2, '\0');
      udp->send(target, dnsRootQuery(qFromBigEndian<quint16>(id.constData())));
    }
    QCoro::Task<DatagramWait> wait = udp->waitForDatagram(kFirstReplyWait);
    const DatagramWait waited = co_await wait;
    if (waited == DatagramWait::arrived) co_return UdpProbeResult::ok;
    if (waited == DatagramWait::socketError) co_return UdpProbeResult::blocked;
    // Any other wait result reaches the TCP check. A working TCP connection means the network is
    // up but drops UDP; no connection means nothing answered.
    QCoro::Task<bool> connect = sockets->tcpConnects(targets.tcp, kTcpFallbackLimit);
    const bool tcpWorks = co_await connect;
    co_return tcpWorks ? UdpProbeResult::blocked : UdpProbeResult::timeout;
  } catch (...) {
    // Any exception while sending, waiting or connecting is reported as timeout, not as blocked.
    co_return UdpProbeResult::timeout;
  }
}

}  // namespace miraxo::ui
