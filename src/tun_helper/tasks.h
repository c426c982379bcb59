// Background tasks of the service (connection handlers, exit waiters, owner monitors, re-warms).
// Each runs on a thread of its own; wait() returns once all of them have finished, so the
// service can be torn down without leaving a thread behind.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

namespace miraxo::tun {

class TaskGroup {
 public:
  TaskGroup() = default;
  ~TaskGroup() { wait(); }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Runs fn on a new thread; returns false when no thread could be created.
  bool spawn(std::function<void()> fn);
  void wait();
  int running() const;

 private:
  mutable std::mutex _mutex;
  std::condition_variable _cv;
  int _running = 0;
};

}  // namespace miraxo::tun
