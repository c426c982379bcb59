#pragma once
// Answers the app's start-up network probe on loopback: a DNS query gets a
// DNS answer header, a STUN binding request a binding success, a QUIC long
// header a version negotiation, anything else its own bytes back. Lets the
// demo and tests see "UDP works" without reaching the internet.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace miraxo::devserver {

// The reply to one probe datagram (empty: no reply).
std::vector<unsigned char> udpProbeReply(const std::vector<unsigned char>& datagram);

class UdpResponder {
 public:
  UdpResponder() = default;
  ~UdpResponder();
  UdpResponder(const UdpResponder&) = delete;
  UdpResponder& operator=(const UdpResponder&) = delete;

  /// Binds host:port (a 127.x address; port 0 picks one) and answers on a
  /// thread of its own. Returns the bound port; throws std::runtime_error.
  int start(const std::string& host, int port);
  void stop();

 private:
  void loop();

  int _socket = -1;
  int _wake[2] = {-1, -1};
  std::atomic<bool> _stopping{false};
  std::thread _thread;
};

}  // namespace miraxo::devserver
