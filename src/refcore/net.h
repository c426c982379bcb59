// Socket helpers and the asynchronous name resolver.
#pragma once

#include <sys/socket.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "address.h"
#include "event_loop.h"

namespace miraxo::refcore {

struct SockAddr {
  sockaddr_storage storage{};
  socklen_t length = 0;
  std::string toString() const;
  uint16_t port() const;
  std::optional<IpAddr> ip() const;
};

// The local port a socket is bound to.
uint16_t boundPort(int fd);

// Listening TCP socket, non-blocking; throws std::runtime_error naming the
// address on failure.
int listenTcp(const std::string& host, uint16_t port);

// Starts a non-blocking connect; returns the socket or -1 (errno set).
int connectNonBlocking(const SockAddr& addr);

void setNoDelay(int fd);

// How the core's own outbound sockets leave the machine. In TUN mode they
// carry the routing mark (policy routing lets marked traffic use the main
// table), may be bound to the detected uplink, and never connect into the
// TUN device's own ranges (that would loop back into the core).
struct OutboundPolicy {
  uint32_t mark = 0;
  std::string device4, device6;  // "" = let the routing decide
  std::vector<Cidr> refused;
};
void setOutboundPolicy(OutboundPolicy policy);
void setOutboundDevices(const std::string& device4, const std::string& device6);
void setOutboundRefused(std::vector<Cidr> refused);
// Applies the policy to a new socket for `dest`; false (errno set) when the
// destination is refused or the socket cannot be set up.
bool applyOutboundPolicy(int fd, const SockAddr& dest);

// Names the core is looking up itself right now. The system resolver's
// queries for them reach the TUN inbound like anyone's, and must be sent to
// the real server instead of being answered with a placeholder address.
namespace own_lookups {
bool pending(const std::string& queryName);
}

// Numeric addresses without asking the resolver.
bool numericAddress(const std::string& host, uint16_t port, SockAddr& out);

// Blocking lookup (for worker threads).
std::vector<SockAddr> resolveBlocking(const std::string& host, uint16_t port, std::string& error);

// Looks names up on a few worker threads and hands the answer back on the
// loop. A lookup whose requester has gone away is answered into the void.
class Resolver {
 public:
  using Callback = std::function<void(std::vector<SockAddr>, std::string error)>;
  explicit Resolver(std::shared_ptr<LoopPoster> poster, int threads = 2);
  ~Resolver();

  void resolve(const std::string& host, uint16_t port, std::weak_ptr<void> requester, Callback cb);

 private:
  struct Job {
    std::string host;
    uint16_t port;
    std::weak_ptr<void> requester;
    Callback cb;
  };
  void work();

  std::shared_ptr<LoopPoster> _poster;
  std::mutex _mutex;
  std::condition_variable _cv;
  std::deque<Job> _jobs;
  bool _stopping = false;
  std::vector<std::thread> _threads;
};

}  // namespace miraxo::refcore
