#pragma once
// A verb's result as data, for the view layer: QML receives ok/value/error
// and no exception ever crosses into it. settle() is the one place where a
// failure of a page operation becomes its message.

#include <QCoro/QCoroTask>
#include <exception>
#include <optional>
#include <string>
#include <type_traits>

#include "app/controller/failure_texts.h"

namespace miraxo::controller {

template <typename T>
struct Outcome {
  bool ok = false;
  std::optional<T> value;
  std::string error;  // the failure's message when not ok
};

template <>
struct Outcome<void> {
  bool ok = false;
  std::string error;
};

// Waits for `task` and never fails.
template <typename T>
QCoro::Task<Outcome<T>> settle(QCoro::Task<T> task) {
  Outcome<T> outcome;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await task;
    } else {
      T value = co_await task;
      outcome.value.emplace(std::move(value));
    }
    outcome.ok = true;
  } catch (...) {
    outcome.error = failureText(std::current_exception());
  }
  co_return outcome;
}

}  // namespace miraxo::controller
