// The helper's real pauses: a condition variable that interrupt() wakes for good.
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/platform.h"

namespace miraxo::tun {

class RealSleeper final : public Sleeper {
 public:
  bool sleepFor(std::chrono::milliseconds duration) override;
  void interrupt() override;

 private:
  std::mutex _mutex;
  std::condition_variable _cv;
  bool _interrupted = false;
};

}  // namespace miraxo::tun
