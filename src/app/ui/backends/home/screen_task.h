#pragma once
// Runs a screen's operation without waiting for it. The operation catches
// its own failures (settle()); anything that still escapes is logged, never
// thrown into QML.

#include <QCoro/QCoroTask>
#include <exception>

#include "app/logging/app_runtime_logger.h"

namespace miraxo::ui {

inline void runScreenTask(QCoro::Task<void> task) {
  [](QCoro::Task<void> inner) -> QCoro::Task<void> {
    try {
      co_await inner;
    } catch (const std::exception& e) {
      AppRuntimeLogger::warn("ui.screen.unhandled", Json{{"error", e.what()}});
    } catch (...) {
      AppRuntimeLogger::warn("ui.screen.unhandled", Json{{"error", "unknown_error"}});
    }
  }(std::move(task));
}

}  // namespace miraxo::ui
