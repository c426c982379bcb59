// A small single-threaded epoll loop with timers, deferred work and a
// thread-safe way for worker threads to hand results back.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace miraxo::refcore {

class EventLoop;

// One watched descriptor. The owner keeps it alive while it is registered
// (and until the end of the current dispatch round; see EventLoop::defer).
struct IoSlot {
  int fd = -1;
  uint32_t events = 0;  // current interest
  bool registered = false;
  std::function<void(uint32_t)> onEvent;
};

// Lets other threads queue work onto the loop; outlives the loop safely.
class LoopPoster {
 public:
  explicit LoopPoster(int eventFd) : _eventFd(eventFd) {}
  // False when the loop has gone away (the work is dropped).
  bool post(std::function<void()> work);

 private:
  friend class EventLoop;
  std::vector<std::function<void()>> take();
  void close();

  std::mutex _mutex;
  int _eventFd;
  bool _closed = false;
  std::vector<std::function<void()>> _queue;
};

class EventLoop {
 public:
  using Clock = std::chrono::steady_clock;
  using TimerId = uint64_t;

  EventLoop();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Sets the interest of a slot; 0 removes it from epoll (so hang-ups on a
  // descriptor nobody waits on do not spin the loop).
  void setInterest(IoSlot& slot, uint32_t events);
  void remove(IoSlot& slot);

  TimerId addTimer(std::chrono::milliseconds delay, std::function<void()> fn);
  void cancelTimer(TimerId id);

  // Runs fn after the current dispatch round, when no event of this round
  // can still refer to what fn destroys.
  void defer(std::function<void()> fn);

  // Runs fn in the next round, after the events that are already waiting
  // (lets a busy connection yield to the others).
  void soon(std::function<void()> fn) { _soon.push_back(std::move(fn)); }

  std::shared_ptr<LoopPoster> poster() const { return _poster; }

  void run();
  void stop() { _stopped = true; }
  // Runs deferred work now (used after run() returned).
  void drainDeferred() { runDeferred(); }

 private:
  int timeoutMs() const;
  void runTimers();
  void runDeferred();

  int _epollFd = -1;
  int _eventFd = -1;
  bool _stopped = false;
  IoSlot _wakeSlot;
  std::shared_ptr<LoopPoster> _poster;
  TimerId _nextTimer = 1;
  std::map<std::pair<Clock::time_point, TimerId>, std::function<void()>> _timers;
  std::unordered_map<TimerId, Clock::time_point> _timerDue;
  std::vector<std::function<void()>> _deferred;
  std::vector<std::function<void()>> _soon;
};

}  // namespace miraxo::refcore
