#pragma once
// Binds a screen's view object to the page state: `refresh` runs now and on
// every change of the listed page signals and of the UI language; a new page
// drops the old page's connections.

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <initializer_list>
#include <vector>

#include "app/controller/home_page_state.h"
#include "app/ui/backends/l10n_bridge.h"

namespace miraxo::ui {

class PageBinding {
 public:
  using Signal = void (controller::HomePageState::*)();

  template <typename View>
  void bind(View* view, controller::HomePageState* page, std::initializer_list<Signal> triggers,
            void (View::*refresh)()) {
    for (const auto& c : _connections) QObject::disconnect(c);
    _connections.clear();
    if (page) {
      for (Signal s : triggers) _connections.push_back(QObject::connect(page, s, view, refresh));
      // A disposed or deleted page shows the idle view.
      _connections.push_back(QObject::connect(page, &QObject::destroyed, view, refresh));
    }
    if (!_language) {
      _language = QObject::connect(&L10nBridge::instance(), &L10nBridge::languageChanged, view, refresh);
    }
    (view->*refresh)();
  }

 private:
  std::vector<QMetaObject::Connection> _connections;
  QMetaObject::Connection _language;
};

// The page behind a QML `page` value, or null.
inline controller::HomePageState* asPage(QObject* object) {
  return qobject_cast<controller::HomePageState*>(object);
}

}  // namespace miraxo::ui
