// Moves bytes both ways between two connected sockets, through a pipe with
// splice(2) so the payload never enters user space; falls back to plain
// copies where the kernel refuses to splice.
#pragma once

#include <cstdint>
#include <string>

namespace miraxo::refcore {

// Where the bytes moved in one direction are counted.
struct TrafficSink {
  uint64_t* connection = nullptr;
  uint64_t* total = nullptr;
  void add(uint64_t n) const {
    if (connection) *connection += n;
    if (total) *total += n;
  }
};

class Relay {
 public:
  // toRemote/toClient: bytes already read that must go out first.
  Relay(int clientFd, int remoteFd, std::string toRemote, std::string toClient, TrafficSink up,
        TrafficSink down);
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  enum class State { Running, Finished, Failed };
  // Moves what can be moved without blocking, up to a fair share; the
  // sockets are watched edge-triggered, so when busy() is true after a
  // pump the caller must pump again soon without waiting for an event.
  State pump();
  bool busy() const { return _dirs[0].busy || _dirs[1].busy; }

 private:
  struct Direction {
    int src = -1, dst = -1;
    int pipe[2] = {-1, -1};
    size_t inPipe = 0;
    std::string pending;
    bool eof = false, shut = false, copyMode = false;
    bool busy = false;
    TrafficSink counter;
  };
  bool pumpDirection(Direction& d);

  Direction _dirs[2];  // 0: client → remote, 1: remote → client
};

}  // namespace miraxo::refcore
