#pragma once
// Starts a screen backend's coroutine without waiting for it. Each one
// handles its own failures; anything that still escapes is dropped, since
// nothing may reach QML.

#include <QCoro/QCoroTask>

namespace miraxo::ui {

inline void runDetached(QCoro::Task<void> task) {
  [](QCoro::Task<void> inner) -> QCoro::Task<void> {
    try {
      co_await inner;
    } catch (...) {
    }
  }(std::move(task));
}

}  // namespace miraxo::ui
