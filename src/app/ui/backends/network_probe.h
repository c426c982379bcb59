#pragma once
// The start-up check whether UDP gets out: QUIC-shaped datagrams to port 443,
// STUN binding requests and DNS root queries from one socket; the first reply
// of any kind means UDP works. Without a reply, a TCP connection tells a
// network that drops UDP ("blocked") from one that answers nothing ("timeout").

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/backends/probe_sockets.h"

namespace miraxo::api {
struct ExternalApiConfig;
}

namespace miraxo::ui {

enum class UdpProbeResult { ok, blocked, timeout };

// Where the probe sends its datagrams. The defaults are public resolvers and
// QUIC servers; the configuration may replace each list (tests and the demo
// point them at loopback).
struct ProbeTargets {
  std::vector<ProbeEndpoint> quic;  // each gets a version 1 and a reserved-version packet
  ProbeEndpoint stun;               // gets two binding requests
  std::vector<ProbeEndpoint> dns;   // each gets a root query with its own id
  ProbeEndpoint tcp;                // the fallback connection

  static ProbeTargets defaults();
  // The defaults with every configured, valid entry in place of its default.
  static ProbeTargets fromConfig(const api::ExternalApiConfig* config);
};

// "host:port" with an IPv4 literal host; none otherwise.
std::optional<ProbeEndpoint> parseProbeEndpoint(const std::string& text);

// Secure random bytes.
using RandomBytes = std::function<QByteArray(int count)>;
RandomBytes systemRandomBytes();

// The probe datagrams, byte for byte.
inline constexpr quint32 kQuicVersion1 = 0x00000001;
inline constexpr quint32 kQuicReservedVersion = 0x5A5A5A5A;
QByteArray quicInitialProbe(quint32 version, const QByteArray& destinationConnectionId);
QByteArray stunBindingRequest(const QByteArray& transactionId);
QByteArray dnsRootQuery(quint16 id);

// Waits for the first reply at most this long.
inline constexpr std::chrono::milliseconds kFirstReplyWait{1500};
// The fallback TCP connection's own limit (the caller bounds the whole probe).
inline constexpr std::chrono::milliseconds kTcpFallbackLimit{4000};

QCoro::Task<UdpProbeResult> probeUdp443(std::shared_ptr<ProbeSockets> sockets, ProbeTargets targets,
                                        RandomBytes random);

}  // namespace miraxo::ui
