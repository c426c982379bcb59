/*
 * Pauses wait on a condition variable until the time passes or interrupt() sets a flag that ends
 * current and later pauses.
 */
#include "platform/real_sleeper.h"

namespace miraxo::tun {

bool RealSleeper::sleepFor(std::chrono::milliseconds duration) {
  std::unique_lock lock(_mutex);
  return !_cv.wait_for(lock, duration, [this] { return _interrupted; });
}

void RealSleeper::interrupt() {
  {
    std::lock_guard lock(_mutex);
    _interrupted = true;
  }
  _cv.notify_all();
}

}  // namespace miraxo::tun
