/*
 * Counts running tasks under one mutex. spawn raises the count before the thread exists, and each
 * thread lowers it after fn ends. This lets wait() block until the count reaches zero.
 */
#include "tasks.h"

#include <system_error>
#include <thread>

#include "logger.h"

namespace miraxo::tun {

bool TaskGroup::spawn(std::function<void()> fn) {
  {
    std::lock_guard lock(_mutex);
    ++_running;
  }
  try {
    std::thread([this, fn = std::move(fn)]() mutable {
      try {
        fn();
      } catch (const std::exception& e) {
        logf("task: unexpected error: %s", e.what());
      } catch (...) {
        logf("task: unexpected error");
      }
      // fn and its captures are destroyed before the count drops, so nothing they hold outlives
      // wait().
      fn = nullptr;
      std::lock_guard lock(_mutex);
      if (--_running == 0) _cv.notify_all();
    }).detach();
    return true;
  } catch (const std::system_error&) {
    std::lock_guard lock(_mutex);
    if (--_running == 0) _cv.notify_all();
    return false;
  }
}

void TaskGroup::wait() {
  std::unique_lock lock(_mutex);
  _cv.wait(lock, [this] { return _running == 0; });
}

int TaskGroup::running() const {
  std::lock_guard lock(_mutex);
  return _running;
}

}  // namespace miraxo::tun
