#pragma once
// QCoro's waitFor never returns when the task throws, so the tests catch a
// task's outcome inside a wrapper task first.

#include <QCoro/QCoroTask>
#include <exception>
#include <optional>

template <typename T>
QCoro::Task<void> capture(QCoro::Task<T> task, std::optional<T>& value, std::exception_ptr& error) {
  try {
    value.emplace(co_await task);
  } catch (...) {
    error = std::current_exception();
  }
}

inline QCoro::Task<void> capture(QCoro::Task<void> task, std::optional<bool>& value,
                                 std::exception_ptr& error) {
  try {
    co_await task;
    value.emplace(true);
  } catch (...) {
    error = std::current_exception();
  }
}
