#pragma once
// A value that arrives later from a signal, a timer or a click, awaited by
// one coroutine. Hold it in a shared_ptr shared with whatever settles it: the
// first settle wins and resumes the waiter, later ones do nothing.

#include <coroutine>
#include <optional>
#include <utility>

namespace miraxo::ui {

template <typename T>
struct PendingAnswer {
  std::coroutine_handle<> waiter;
  std::optional<T> outcome;

  bool settled() const { return outcome.has_value(); }
  void settle(T value) {
    if (outcome) return;
    outcome.emplace(std::move(value));
    if (auto h = std::exchange(waiter, {})) h.resume();
  }
};

// Named, trivially destructible awaiter (g++ 12 mis-destroys temporary ones):
//   PendingAnswerAwaiter<T> awaiter{pending.get()};
//   T value = co_await awaiter;
template <typename T>
struct PendingAnswerAwaiter {
  PendingAnswer<T>* pending;
  bool await_ready() const noexcept { return pending->outcome.has_value(); }
  void await_suspend(std::coroutine_handle<> h) noexcept { pending->waiter = h; }
  T await_resume() const { return *pending->outcome; }
};

}  // namespace miraxo::ui
