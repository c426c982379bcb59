#pragma once
// The desktop app run inside the test process the way main() builds it: the
// composition root, the UI's root object and Main.qml in an offscreen window,
// against the reference backend (demo data, its SOCKS node and UDP responder)
// and the reference core started by the core library. A test drives the app
// through the view objects its screens create and reads what the window
// shows: the texts of the visible Text items and the bottom notices raised.

#include <QObject>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/controller/controller_ports.h"
#include "app/controller/home_page_state.h"
#include "app/desktop/composition_root.h"
#include "app/l10n/app_l10n.h"
#include "app/ui/backends/page_ui.h"
#include "app/ui/backends/startup_check.h"
#include "support.h"

// Readable QString values in test failures.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace miraxo::app_e2e {

// UTF-8 text as the QString the views compare with.
inline QString q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

using namespace std::chrono_literals;

// The reference backend with demo data, a SOCKS node whose loopback
// connections leave from 127.0.0.2, and a UDP responder for the start-up
// probe. Its access log is read all along, so requests can be counted.
class Backend {
 public:
  explicit Backend(const std::vector<std::string>& extraArgs = {});
  ~Backend();
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  const std::string& url() const { return _server->url; }
  const std::string& publicKey() const { return _server->publicKey; }
  const std::string& udpResponder() const { return _udpResponder; }
  e2e::json admin(const std::string& path, const e2e::json& body) const { return _server->admin(path, body); }
  // How many requests the backend has answered on `path` so far.
  int requestsTo(const std::string& path) const;
  // The same once it reaches `atLeast` (the log line follows the answer), or
  // after a few seconds.
  int requestsAfterwards(const std::string& path, int atLeast) const;

 private:
  void drain();

  std::string _udpResponder;
  std::unique_ptr<e2e::DevServer> _server;
  mutable std::mutex _mutex;
  std::vector<std::string> _paths;
  std::atomic<bool> _stopping{false};
  std::thread _reader;
};

// The app's configuration (config/api.yaml) for `backend`: every address the
// app reaches is the backend's, the start-up probe asks its UDP responder,
// and no TUN helper is found (the start-up check then turns TUN mode off).
// `extra` lines are appended.
// `primary` replaces the backend's address as the base URL.
std::string appConfig(const Backend& backend, const std::string& extra = "", const std::string& primary = "");
// Writes it where the app finds it and lets it name the programs to run.
void installConfig(const std::string& yaml);

// A notice as the page's sink received it.
struct Notice {
  controller::AppNoticeType type;
  QString title;
  QString message;
};

// What the start-up page showed when its progress reached 100 %.
struct StartupSnapshot {
  std::vector<ui::CheckItem> items;
  QStringList shownTexts;
};

class RunningApp {
 public:
  // Builds the app's pieces, loads its window and shows it; the start-up
  // checks begin with its first frame.
  RunningApp();
  // Leaves the main page (a running core is stopped) and closes the window.
  ~RunningApp();
  RunningApp(const RunningApp&) = delete;
  RunningApp& operator=(const RunningApp&) = delete;

  // Runs the event loop until `done` holds or `limit` passes.
  static bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s);

  // Waits for the start-up page to hand over and for the main page's own
  // start-up to finish; the start-up page as it was at 100 %.
  std::optional<StartupSnapshot> waitForMainPage();

  controller::HomePageState* page() const;
  ui::PageUi& sink() const;
  const AppL10n& l10n() const { return AppL10n::of(AppLanguage::en); }

  // The first object of type T in the window (a screen's view object).
  template <typename T>
  T* find() const {
    const auto all = findAll(&T::staticMetaObject);
    return all.empty() ? nullptr : static_cast<T*>(all.front());
  }
  std::vector<QObject*> findAll(const QMetaObject* type) const;

  // The texts of every Text and TextEdit item the window shows right now.
  QStringList shownTexts() const;
  bool shows(const QString& text) const { return shownTexts().contains(text); }
  bool shows(std::string_view text) const { return shows(QString::fromUtf8(text.data(), text.size())); }

  // Every notice raised since the start, oldest first.
  const std::vector<Notice>& notices() const { return _notices; }
  // Waits for a notice with this title raised after the first `since`
  // notices; the notice, or none after `limit`.
  std::optional<Notice> waitForNotice(std::string_view title, std::size_t since,
                                      std::chrono::milliseconds limit = 30s);

  // Waits until the connection is up (or down) and nothing is pending.
  bool waitConnected(std::chrono::milliseconds limit = 60s);
  bool waitDisconnected(std::chrono::milliseconds limit = 30s);

  // The bottom-notice history as text, for failure messages.
  std::string noticeTrail() const;

 private:
  std::unique_ptr<QObject> _context = std::make_unique<QObject>();
  std::unique_ptr<desktop::CompositionRoot> _root;
  std::unique_ptr<QQmlApplicationEngine> _engine;
  QQuickWindow* _window = nullptr;
  std::vector<Notice> _notices;
  std::optional<StartupSnapshot> _startup;
};

// A UDP port on loopback that was free a moment ago.
std::uint16_t freeUdpPort();
// The core's proxy port and the helper's port on free loopback ports, and
// the desktop's proxy settings left alone.
void isolateFromTheDesktop();

}  // namespace miraxo::app_e2e
