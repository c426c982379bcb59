#pragma once
// The one Qt application object a test program needs, made on first use.

#include <QCoreApplication>

namespace miraxo::testing {

template <typename App = QCoreApplication>
void ensureApp() {
  static int argc = 1;
  static char name[] = "miraxo_test";
  static char* argv[] = {name, nullptr};
  static auto* app = QCoreApplication::instance() ? nullptr : new App(argc, argv);
  (void)app;
}

}  // namespace miraxo::testing
