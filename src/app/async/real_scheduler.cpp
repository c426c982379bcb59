#include "app/async/real_scheduler.h"

#include <QTimer>
#include <algorithm>

namespace miraxo {

RealScheduler::RealScheduler() : _timerParent(std::make_unique<QObject>()) {}

RealScheduler::~RealScheduler() = default;

std::chrono::system_clock::time_point RealScheduler::now() const {
  return std::chrono::system_clock::now();
}

std::chrono::steady_clock::time_point RealScheduler::monotonicNow() const {
  return std::chrono::steady_clock::now();
}

TimerHandle RealScheduler::singleShot(std::chrono::milliseconds delay, std::function<void()> callback) {
  return _start(std::max(delay, std::chrono::milliseconds(0)), false, std::move(callback));
}

TimerHandle RealScheduler::periodic(std::chrono::milliseconds interval, std::function<void()> callback) {
  return _start(std::max(interval, std::chrono::milliseconds(1)), true, std::move(callback));
}

TimerHandle RealScheduler::_start(std::chrono::milliseconds delay, bool repeat,
                                  std::function<void()> callback) {
  auto state = std::make_shared<TimerHandle::State>();
  auto* timer = new QTimer(_timerParent.get());
  timer->setSingleShot(!repeat);
  timer->setTimerType(Qt::PreciseTimer);
  timer->setInterval(delay);

  QPointer<QTimer> guard(timer);
  state->onCancel = [guard] {
    if (guard) {
      guard->stop();
      guard->deleteLater();
    }
  };
  // A timer deleted with the scheduler must not look pending to its handles.
  QObject::connect(timer, &QObject::destroyed, [state] {
    state->active = false;
    state->onCancel = nullptr;
  });
  QObject::connect(timer, &QTimer::timeout, timer, [state, guard, repeat, callback = std::move(callback)] {
    if (!state->active) return;
    if (!repeat) {
      state->active = false;
      state->onCancel = nullptr;
      if (guard) guard->deleteLater();
    }
    // The lambda (and so `callback`) lives until the timer is deleted, which
    // deleteLater defers past this call even when the callback cancels.
    callback();
  });
  timer->start();
  return TimerHandle(state);
}

}  // namespace miraxo
