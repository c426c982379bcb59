#pragma once
// The one source of time for app flows: clocks, sleeps, timers and "wait at
// most". Flows receive a Scheduler by reference so that tests can run them in
// virtual time (VirtualScheduler) and the app on Qt timers (RealScheduler).

#include <QCoro/QCoroTask>
#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace miraxo {

// A handle to a single-shot or periodic timer. Copies share the timer.
// Dropping a handle does not cancel the timer; cancel() does, also from inside
// the timer's own callback.
class TimerHandle {
 public:
  TimerHandle() = default;

  void cancel();
  // True until a single-shot timer has fired or the timer was cancelled.
  bool isActive() const;

  // For Scheduler implementations.
  struct State {
    bool active = true;
    std::function<void()> onCancel;  // called once by cancel() while active
  };
  explicit TimerHandle(std::shared_ptr<State> state) : _state(std::move(state)) {}
  const std::shared_ptr<State>& state() const { return _state; }

 private:
  std::shared_ptr<State> _state;
};

namespace detail {

// Shared state of one waitAtMost race. The task's runner and the timer both
// hold it; whichever settles it first resumes the waiting coroutine, the
// other one finds it settled and leaves it alone.
struct RaceBase {
  std::coroutine_handle<> waiter;
  bool settled = false;
  bool timedOut = false;
  std::exception_ptr error;

  void settle(bool byTimeout) {
    if (settled) return;
    settled = true;
    timedOut = byTimeout;
    if (auto h = std::exchange(waiter, {})) h.resume();
  }
};

template <typename T>
struct Race : RaceBase {
  std::optional<T> value;
};

template <>
struct Race<void> : RaceBase {};

// Named, trivially destructible awaiter (see the g++ 12 note in scheduler.cpp).
struct RaceAwaiter {
  RaceBase* race;
  bool await_ready() const noexcept { return race->settled; }
  void await_suspend(std::coroutine_handle<> h) noexcept { race->waiter = h; }
  void await_resume() const noexcept {}
};

// Clears the waiter if the waiting frame goes away before the race settles.
struct RaceWaiterGuard {
  RaceBase* race;
  ~RaceWaiterGuard() { race->waiter = {}; }
};

template <typename T>
QCoro::Task<void> runIntoRace(QCoro::Task<T> task, std::shared_ptr<Race<T>> race) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await task;
    } else {
      T result = co_await task;
      if (!race->settled) race->value.emplace(std::move(result));
    }
  } catch (...) {
    if (!race->settled) race->error = std::current_exception();
  }
  race->settle(false);
}

}  // namespace detail

// Used from the thread that runs the Qt event loop (the UI thread); timer
// callbacks run there too and must not throw.
class Scheduler {
 public:
  virtual ~Scheduler() = default;

  // Wall clock (for time stamps and server time arithmetic).
  virtual std::chrono::system_clock::time_point now() const = 0;
  // Monotonic clock (for elapsed-time measurements).
  virtual std::chrono::steady_clock::time_point monotonicNow() const = 0;

  // Runs `callback` once after `delay` (a negative delay counts as zero).
  virtual TimerHandle singleShot(std::chrono::milliseconds delay, std::function<void()> callback) = 0;
  // Runs `callback` every `interval` until cancelled (intervals below 1 ms
  // count as 1 ms).
  virtual TimerHandle periodic(std::chrono::milliseconds interval, std::function<void()> callback) = 0;

  // Completes after `delay`.
  virtual QCoro::Task<void> sleep(std::chrono::milliseconds delay);
  // Gives the event loop one turn before continuing.
  virtual QCoro::Task<void> yieldOnce();

  // Races `task` against a timer. The value when the task finishes first, none
  // when the time runs out first; an exception of a task that finishes first
  // is rethrown. The losing task keeps running and its late result or
  // exception is dropped, so whatever it refers to must outlive it (guard
  // owners with QPointer after each co_await, as everywhere).
  template <typename T>
  requires(!std::is_void_v<T>) QCoro::Task<std::optional<T>> waitAtMost(std::chrono::milliseconds limit,
                                                                        QCoro::Task<T> task) {
    auto race = std::make_shared<detail::Race<T>>();
    co_await raceAgainstTimer(limit, race, detail::runIntoRace<T>(std::move(task), race));
    if (race->timedOut) co_return std::nullopt;
    if (race->error) std::rethrow_exception(race->error);
    co_return std::move(race->value);
  }

  // Void form: true when the task finished in time.
  QCoro::Task<bool> waitAtMost(std::chrono::milliseconds limit, QCoro::Task<void> task);

 private:
  // Waits until the race settles; `runner` is the detached task runner.
  QCoro::Task<void> raceAgainstTimer(std::chrono::milliseconds limit, std::shared_ptr<detail::RaceBase> race,
                                     QCoro::Task<void> runner);
};

}  // namespace miraxo
