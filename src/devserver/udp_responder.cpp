/*
 * Answers loopback UDP probes. udpProbeReply sorts each datagram in a fixed order: a STUN binding
 * request, then a QUIC long-header packet, then a DNS query, and anything else is echoed.
 * UdpResponder::start binds the socket, creates a wake pipe, and starts a thread that polls both.
 * stop sets the stop flag, writes one byte to the pipe to wake that thread, joins it, and closes
 * all three descriptors. The destructor calls stop, so the thread never outlives the object.
 */
#include "devserver/udp_responder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace miraxo::devserver {
namespace {

using Bytes = std::vector<unsigned char>;

constexpr unsigned char kStunCookie[4] = {0x21, 0x12, 0xA4, 0x42};

// Requires a full 20-byte header, message type 0x0001 in the first two bytes, and kStunCookie at
// bytes 4 to 7.
bool isStunBindingRequest(const Bytes& d) {
  return d.size() >= 20 && d[0] == 0x00 && d[1] == 0x01 && std::memcmp(d.data() + 4, kStunCookie, 4) == 0;
}

// Seven bytes guarantee that the destination id length at byte 5 exists; the rest is
// bounds-checked in quicVersionNegotiation.
bool isQuicLongHeader(const Bytes& d) {
  return d.size() >= 7 && (d[0] & 0x80) != 0;
}

// The high bit of byte 2 clear marks a query, not a response. Since QUIC is tested first, a
// datagram whose first byte has its high bit set never reaches this test.
bool isDnsQuery(const Bytes& d) {
  return d.size() >= 12 && (d[2] & 0x80) == 0;
}

// Keeps the first 20 bytes, so the cookie and the 12-byte transaction id at bytes 8 to 19 match
// the request, and sets the length field to zero.
Bytes stunSuccess(const Bytes& request) {
  Bytes out(request.begin(), request.begin() + 20);
  out[0] = 0x01;  // Binding Success Response
  out[1] = 0x01;
  out[2] = out[3] = 0;  // no attributes
  return out;
}

// Input layout: byte 0 is flags, bytes 1 to 4 the version, byte 5 the destination id length, then
// that id, then the source id length and source id. Example: dcidLen 8 and scidLen 0 give a
// 19-byte reply, made of 5 header bytes, 1 length byte, no id, 1 length byte, 8 id bytes and 4
// version bytes.
Bytes quicVersionNegotiation(const Bytes& packet) {
  // Echo the connection ids swapped and offer version 1.
  const std::size_t dcidLen = packet[5];
  // The byte at 6 + dcidLen must exist before it is read as the source id length; a truncated
  // packet gets no reply.
  if (packet.size() < 6 + dcidLen + 1) return {};
  const std::size_t scidLen = packet[6 + dcidLen];
  if (packet.size() < 7 + dcidLen + scidLen) return {};
  // First byte 0x80 followed by version zero is how QUIC marks a version negotiation packet.
  Bytes out = {0x80, 0, 0, 0, 0};
  out.push_back(static_cast<unsigned char>(scidLen));
  out.insert(out.end(), packet.begin() + 7 + dcidLen, packet.begin() + 7 + dcidLen + scidLen);
  out.push_back(static_cast<unsigned char>(dcidLen));
  out.insert(out.end(), packet.begin() + 6, packet.begin() + 6 + dcidLen);
  out.insert(out.end(), {0, 0, 0, 1});
  return out;
}

// The question and the section counts are echoed unchanged; only the two flag bytes are rewritten.
// Example: a query with byte 2 equal to 0x01 gets 0x81 back.
Bytes dnsAnswer(const Bytes& query) {
  Bytes out = query;
  out[2] = static_cast<unsigned char>(0x80 | (query[2] & 0x01));  // response, RD copied
  out[3] = 0x80;                                                  // recursion available, no error
  return out;
}

}  // namespace

// An empty datagram gets no reply. The tests run in a fixed order, so a datagram matching several
// formats gets the first matching reply.
Bytes udpProbeReply(const Bytes& datagram) {
  if (datagram.empty()) return {};
  if (isStunBindingRequest(datagram)) return stunSuccess(datagram);
  if (isQuicLongHeader(datagram)) return quicVersionNegotiation(datagram);
  if (isDnsQuery(datagram)) return dnsAnswer(datagram);
  return datagram;
}

UdpResponder::~UdpResponder() {
  stop();
}

int UdpResponder::start(const std::string& host, int port) {
  in_addr addr{};
  if (inet_pton(AF_INET, host.c_str(), &addr) != 1 || (ntohl(addr.s_addr) >> 24) != 127) {
    throw std::runtime_error("--udp-responder needs a 127.x.x.x address");
  }
  _socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr = addr;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  if (_socket < 0 || ::bind(_socket, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::pipe2(_wake, O_CLOEXEC) != 0) {
    // errno is captured before stop, whose close calls could overwrite it.
    const std::string error = std::strerror(errno);
    stop();
    throw std::runtime_error("UDP responder cannot bind " + host + ":" + std::to_string(port) + ": " + error);
  }
  socklen_t len = sizeof sa;
  // When port 0 asks the system to choose, this reads back the port it actually chose.
  getsockname(_socket, reinterpret_cast<sockaddr*>(&sa), &len);
  // The thread starts only after the socket and pipe are both open, so loop always polls valid
  // descriptors.
  _thread = std::thread([this] { loop(); });
  return ntohs(sa.sin_port);
}

void UdpResponder::stop() {
  // The flag is set before the wake byte, so a thread woken by it, or returning from EINTR, sees
  // the flag and exits.
  _stopping = true;
  if (_wake[1] >= 0) {
    const char byte = 0;
    // Only readability matters, so the result of this write is ignored.
    [[maybe_unused]] auto written = ::write(_wake[1], &byte, 1);
  }
  if (_thread.joinable()) _thread.join();
  // Descriptors are closed only after the join, so the thread never polls a closed descriptor.
  // Resetting them to -1 lets stop run twice, once explicitly and again from the destructor.
  for (int* fd : {&_socket, &_wake[0], &_wake[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void UdpResponder::loop() {
  // 65536 bytes exceeds the largest possible UDP payload, so no datagram is truncated.
  Bytes buffer(65536);
  while (!_stopping) {
    pollfd fds[2] = {{_socket, POLLIN, 0}, {_wake[0], POLLIN, 0}};
    // A signal interrupting poll is retried; any other poll error ends the thread.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Any event on the wake pipe ends the loop, even if a datagram is waiting on the socket.
    if (fds[1].revents) return;
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    const auto n =
        ::recvfrom(_socket, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n <= 0) continue;
    const Bytes reply = udpProbeReply(Bytes(buffer.begin(), buffer.begin() + n));
    // sendto errors are ignored; a probe that gets no reply is simply lost.
    if (!reply.empty())
      ::sendto(_socket, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLen);
  }
}

}  // namespace miraxo::devserver
