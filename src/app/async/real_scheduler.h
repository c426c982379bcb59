#pragma once

#include <QObject>
#include <QPointer>
#include <memory>

#include "app/async/scheduler.h"

namespace miraxo {

// Scheduler on Qt timers of the thread that creates it. Timers still pending
// when the scheduler is destroyed are stopped.
class RealScheduler final : public Scheduler {
 public:
  RealScheduler();
  ~RealScheduler() override;

  std::chrono::system_clock::time_point now() const override;
  std::chrono::steady_clock::time_point monotonicNow() const override;
  TimerHandle singleShot(std::chrono::milliseconds delay, std::function<void()> callback) override;
  TimerHandle periodic(std::chrono::milliseconds interval, std::function<void()> callback) override;

 private:
  TimerHandle _start(std::chrono::milliseconds delay, bool repeat, std::function<void()> callback);

  std::unique_ptr<QObject> _timerParent;
};

}  // namespace miraxo
