// Socket helpers and the asynchronous name resolver.
#pragma once

#include <sys/socket.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "event_loop.h"

namespace miraxo::refcore {

struct SockAddr {
  sockaddr_storage storage{};
  socklen_t length = 0;
  std::string toString() const;
  uint16_t port() const;
};

// Listening TCP socket, non-blocking; throws std::runtime_error naming the
// address on failure.
int listenTcp(const std::string& host, uint16_t port);

// Starts a non-blocking connect; returns the socket or -1 (errno set).
int connectNonBlocking(const SockAddr& addr);

void setNoDelay(int fd);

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
