#pragma once
// The one-shot timers of a screen's backend (a button's cool-down, a check
// mark that turns back). They run on the page's Scheduler, so tests drive
// them in virtual time, and they are cancelled when the backend goes away.

#include <chrono>
#include <functional>
#include <vector>

#include "app/async/scheduler.h"

namespace miraxo::ui {

class ViewTimers {
 public:
  ViewTimers() = default;
  ViewTimers(const ViewTimers&) = delete;
  ViewTimers& operator=(const ViewTimers&) = delete;
  ~ViewTimers() { cancelAll(); }

  void after(Scheduler& scheduler, std::chrono::milliseconds delay, std::function<void()> callback) {
    std::erase_if(_handles, [](const TimerHandle& handle) { return !handle.isActive(); });
    _handles.push_back(scheduler.singleShot(delay, std::move(callback)));
  }
  void cancelAll() {
    for (auto& handle : _handles) handle.cancel();
    _handles.clear();
  }

 private:
  std::vector<TimerHandle> _handles;
};

}  // namespace miraxo::ui
