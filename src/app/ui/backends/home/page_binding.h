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

  // Takes the page behind a QML `page` value (null for anything else);
  // false when it is the one already bound.
  template <typename View>
  bool attach(View* view, QObject* object, std::initializer_list<Signal> triggers, void (View::*refresh)()) {
    auto* page = qobject_cast<controller::HomePageState*>(object);
    if (page == _page) return false;
    _page = page;
    bind(view, page, triggers, refresh);
    return true;
  }

  controller::HomePageState* page() const { return _page.data(); }
  // The page while it can still act (not disposed), else null.
  controller::HomePageState* live() const { return _page && _page->alive() ? _page.data() : nullptr; }

 private:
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

  QPointer<controller::HomePageState> _page;
  std::vector<QMetaObject::Connection> _connections;
  QMetaObject::Connection _language;
};

}  // namespace miraxo::ui
