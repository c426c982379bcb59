#include "app/async/scheduler.h"

namespace miraxo {

void TimerHandle::cancel() {
  if (!_state || !_state->active) return;
  _state->active = false;
  auto onCancel = std::exchange(_state->onCancel, nullptr);
  if (onCancel) onCancel();
}

bool TimerHandle::isActive() const {
  return _state && _state->active;
}

namespace {

// g++ 12 runs the destructor of a temporary custom awaiter one extra time in
// `co_await Awaiter{...}`, so awaiters here are named locals with no
// destructor; the cleanup lives in a separate guard object.
struct TimerAwaiter {
  Scheduler* scheduler;
  std::chrono::milliseconds delay;
  TimerHandle* timer;

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    *timer = scheduler->singleShot(delay, [h] { h.resume(); });
  }
  void await_resume() const noexcept {}
};

// Never resume a frame that no longer exists.
struct CancelOnExit {
  TimerHandle& timer;
  ~CancelOnExit() { timer.cancel(); }
};

}  // namespace

QCoro::Task<void> Scheduler::sleep(std::chrono::milliseconds delay) {
  TimerHandle timer;
  CancelOnExit guard{timer};
  TimerAwaiter awaiter{this, delay, &timer};
  co_await awaiter;
}

QCoro::Task<void> Scheduler::yieldOnce() {
  return sleep(std::chrono::milliseconds(0));
}

QCoro::Task<void> Scheduler::raceAgainstTimer(std::chrono::milliseconds limit,
                                              std::shared_ptr<detail::RaceBase> race,
                                              QCoro::Task<void> runner) {
  // `runner` started eagerly and may already have settled the race. Once this
  // frame ends it runs on detached and frees itself when it finishes.
  if (!race->settled) {
    TimerHandle timer = singleShot(limit, [race] { race->settle(true); });
    CancelOnExit cancelTimer{timer};
    detail::RaceWaiterGuard waiterGuard{race.get()};
    detail::RaceAwaiter awaiter{race.get()};
    co_await awaiter;
  }
  (void)runner;
}

QCoro::Task<bool> Scheduler::waitAtMost(std::chrono::milliseconds limit, QCoro::Task<void> task) {
  auto race = std::make_shared<detail::Race<void>>();
  co_await raceAgainstTimer(limit, race, detail::runIntoRace<void>(std::move(task), race));
  if (race->timedOut) co_return false;
  if (race->error) std::rethrow_exception(race->error);
  co_return true;
}

}  // namespace miraxo
