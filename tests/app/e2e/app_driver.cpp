/*
 * Runs the desktop app and its reference backend inside the test process. Backend starts the dev
 * server with a SOCKS node, a source address and a UDP responder, and a reader thread keeps the
 * `path` of each JSON access-log line so tests can count requests. appConfig builds YAML pointing
 * every URL and probe at that backend, and installConfig writes and trusts it. RunningApp builds
 * the composition root, installs its UI services into AppRoot, loads Main.qml, records each notice
 * the sink raises and snapshots the start-up page once its progress reaches 1. Tests then step the
 * event loop through waitUntil and read the window's visible texts.
 */
#include "app_driver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QQuickItem>
#include <QTimer>
#include <cstdlib>
#include <set>
#include <stdexcept>

#include "app/desktop/main_window.h"
#include "app/ui/backends/app_root.h"
#include "test_app.h"

namespace miraxo::app_e2e {

namespace {

// An item at opacity 0 counts as not shown even while `visible` is true, e.g. a page still faded
// out.
bool effectivelyShown(const QQuickItem* item) {
  return item->isVisible() && item->opacity() > 0;
}

void collectTexts(const QQuickItem* item, QStringList& out) {
  // A hidden item prunes its whole subtree, so texts of a hidden page are never collected.
  if (!effectivelyShown(item)) return;
  // Labels, and the selectable texts of the chat bubbles.
  if (item->inherits("QQuickText") || item->inherits("QQuickTextEdit")) {
    const QString text = item->property("text").toString();
    if (!text.isEmpty()) out << text;
  }
  for (const QQuickItem* child : item->childItems()) collectTexts(child, out);
}

}  // namespace

// ---- Backend ----

Backend::Backend(const std::vector<std::string>& extraArgs) {
  // The port is picked before the server starts, passed to it here, and later named as every UDP
  // probe target in appConfig.
  _udpResponder = "127.0.0.1:" + std::to_string(freeUdpPort());
  std::vector<std::string> args{"--node-socks", "127.0.0.1:0",     "--node-source",
                                "127.0.0.2",    "--udp-responder", _udpResponder};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  // Extra arguments follow the defaults in the command line.
  _server = std::make_unique<e2e::DevServer>(args);
  // The access log is read as it comes, so the pipe never fills up and
  // stalls the backend.
  _reader = std::thread([this] { drain(); });
}

Backend::~Backend() {
  // The reader tests `_stopping` between reads, so the join returns once its current read gives
  // up.
  _stopping = true;
  _reader.join();
}

void Backend::drain() {
  while (!_stopping) {
    const auto line = _server->process->readLine(200);
    if (!line) continue;
    // Parsing with exceptions off yields a discarded value on a malformed line instead of
    // throwing; such lines, and entries without a string `path`, are skipped.
    const e2e::json entry = e2e::json::parse(*line, nullptr, false);
    if (!entry.is_object() || !entry.contains("path") || !entry["path"].is_string()) continue;
    // Only the push is locked, so requestsTo can read while the reader keeps draining.
    std::lock_guard lock(_mutex);
    _paths.push_back(entry["path"].get<std::string>());
  }
}

int Backend::requestsTo(const std::string& path) const {
  std::lock_guard lock(_mutex);
  int count = 0;
  // Exact string match: "/healthz" does not count "/healthz/x".
  for (const auto& p : _paths) count += p == path;
  return count;
}

int Backend::requestsAfterwards(const std::string& path, int atLeast) const {
  // The wait's outcome is ignored; the count is returned either way, possibly below `atLeast`.
  e2e::waitFor([&] { return requestsTo(path) >= atLeast; }, 5000);
  return requestsTo(path);
}

std::string appConfig(const Backend& backend, const std::string& extra, const std::string& primary) {
  const std::string url = backend.url();
  const std::string udp = backend.udpResponder();
  return "base_url: " + (primary.empty() ? url : primary) +
         "\napi_envelope_public_key: " + backend.publicKey() +
         "\n"
         "heartbeat_interval_seconds: 60\n"
         "heartbeat_failure_disconnect_threshold: 3\n"
         "support_chat_poll_interval_seconds: 1\n"
         "mihomo_url_test_interval_seconds: 30\n"
         "mihomo_url_test_tolerance: 50\n"
         "mihomo_url_test_url: " +
         url +
         "/healthz\n"
         "mihomo_url_test_failure_reconnect_threshold: 3\n"
         "mihomo_url_test_result_stale_seconds: 120\n"
         "connect_node_timeout_seconds: 15\n"
         "connect_node_timeout_retry_count: 1\n"
         "auto_protocol_fallback_timeout_seconds: 5\n"
         "region_cache_days: 7\n"
         "request_timeout_seconds: 10\n"
         "invite_base_url: " +
         url + "/invite/\nofficial_website_url: " + url +
         "\n"
         "app_version: '1.0.0'\n"
         "exit_ip_probe_url: " +
         url + "/ip\nrescue_urls: ['" + url + "/rescue/1.txt', '" + url +
         "/rescue/2.txt']\n"
         "network_probe_quic_targets: ['" +
         udp + "']\nnetwork_probe_stun_target: '" + udp + "'\nnetwork_probe_dns_targets: ['" + udp +
         "']\nnetwork_probe_tcp_target: '" + url.substr(url.find("//") + 2) +
         "'\n"
         "core_executable: " MIRAXO_REFCORE_PATH
         "\n"
         // Never the real helper: as root, its installation would change the machine.
         "tun_helper_executable: e2e-has-no-tun-helper\n" +
         extra;
}

void installConfig(const std::string& yaml) {
  e2e::writeConfig(yaml);
  // Trusting comes after writing, so it applies to the file just written.
  e2e::trustWorkingConfig();
}

std::uint16_t freeUdpPort() {
  // Binding to port 0 lets the kernel choose; getsockname reads the choice back, and closing frees
  // it, so another process may take it before it is used.
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
  ::close(fd);
  // sin_port is in network byte order.
  return ntohs(addr.sin_port);
}

// setenv's last argument 1 overwrites values already set, so each call picks fresh ports.
void isolateFromTheDesktop() {
  ::setenv("MIRAXOVPN_MIXED_PORT", std::to_string(e2e::freePort()).c_str(), 1);
  ::setenv("MIRAXOVPN_TUN_HELPER_PORT", std::to_string(e2e::freePort()).c_str(), 1);
  ::unsetenv("XDG_CURRENT_DESKTOP");
  ::unsetenv("MIRAXOVPN_GSETTINGS");
}

// ---- RunningApp ----

RunningApp::RunningApp() {
  // A QApplication, since the window built below is a Qt Quick window.
  testing::ensureApp<QApplication>();
  desktop::prepareUi();
  _root = std::make_unique<desktop::CompositionRoot>();
  ui::AppRoot& app = ui::AppRoot::instance();
  // Must precede the connect below: sink() dereferences AppRoot's ui, which exists only after
  // install.
  app.install(_root->uiServices(false));
  // `_context` is the receiver, so these connections end when the RunningApp is destroyed.
  QObject::connect(&sink(), &ui::PageUi::noticeChanged, _context.get(), [this] {
    const ui::PageUi& s = sink();
    _notices.push_back(
        {static_cast<controller::AppNoticeType>(s.noticeType()), s.noticeTitle(), s.noticeMessage()});
  });

  _engine = std::make_unique<QQmlApplicationEngine>();
  _window = desktop::loadMainWindow(*_engine);
  // Throwing here leaves construction unfinished; the test fails instead of driving a null window.
  if (!_window) throw std::runtime_error("Main.qml did not load");
  desktop::placeWindow(*_window);
  // find() searches the window tree, so it works only after loadMainWindow.
  ui::StartupCheck* check = find<ui::StartupCheck>();
  if (!check) throw std::runtime_error("the start-up page has no checks");
  // The page's texts follow its progress: take the picture once both changed.
  QObject::connect(check, &ui::StartupCheck::textsChanged, _context.get(), [this, check] {
    // Only the first textsChanged at full progress is kept; later changes never overwrite the
    // snapshot.
    if (_startup || check->progress() < 1.0) return;
    StartupSnapshot shot;
    shot.items.assign(check->items().begin(), check->items().end());
    shot.shownTexts = shownTexts();
    _startup = std::move(shot);
  });
  // Shown last, so both connections are in place before the first frame starts the checks.
  _window->show();
}

RunningApp::~RunningApp() {
  // The engine goes before the root, so the QML scene is torn down while the services it was given
  // still exist.
  ui::AppRoot::instance().leaveMainPage();
  _engine.reset();
  _root.reset();
}

// Polls `done` every 20 ms in a nested event loop and checks it once more after the deadline, so a
// condition met right at the end still counts.
bool RunningApp::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) {
    QEventLoop loop;
    QTimer::singleShot(20, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return done();
}

std::optional<StartupSnapshot> RunningApp::waitForMainPage() {
  // Gives up after 90 s with nullopt; even on success `_startup` stays empty if the start-up page
  // never reported full progress.
  if (!waitUntil([this] { return page() && page()->startupComplete(); }, 90s)) return std::nullopt;
  // The main page fades in; wait until it is fully shown.
  waitUntil([this] { return shows(l10n().sectionHome()); }, 5s);
  return _startup;
}

controller::HomePageState* RunningApp::page() const {
  // Null until the main page exists; waitConnected and waitDisconnected dereference it unchecked,
  // so call them after waitForMainPage.
  return ui::AppRoot::instance().homePage();
}

ui::PageUi& RunningApp::sink() const {
  return *ui::AppRoot::instance().ui();
}

std::vector<QObject*> RunningApp::findAll(const QMetaObject* type) const {
  std::vector<QObject*> found;
  // An item can be reached both as a QObject child and as a visual child; `seen` visits each
  // object once.
  std::set<QObject*> seen;
  // Objects hang off their QObject parents, items also off their visual
  // parents (popups are drawn in the window's overlay): look along both.
  std::function<void(QObject*)> visit = [&](QObject* object) {
    if (!object || !seen.insert(object).second) return;
    // metaObject()->inherits walks the superclass chain, so subclasses match too; results are in
    // depth-first order from the window, and find<T> takes the first.
    if (object->metaObject()->inherits(type)) found.push_back(object);
    for (QObject* child : object->children()) visit(child);
    if (auto* item = qobject_cast<QQuickItem*>(object))
      for (QQuickItem* child : item->childItems()) visit(child);
  };
  visit(_window);
  // visit returns at once on null, so a null `_window` yields an empty list.
  if (_window) visit(_window->contentItem());
  return found;
}

QStringList RunningApp::shownTexts() const {
  QStringList texts;
  // A missing or hidden window gives an empty list.
  if (_window && _window->isVisible()) collectTexts(_window->contentItem(), texts);
  return texts;
}

std::optional<Notice> RunningApp::waitForNotice(std::string_view title, std::size_t since,
                                                std::chrono::milliseconds limit) {
  const QString wanted = QString::fromUtf8(title.data(), static_cast<int>(title.size()));
  std::optional<Notice> hit;
  waitUntil(
      [&] {
        // Scans only notices after the first `since`, oldest first, comparing titles exactly; the
        // first match wins.
        for (std::size_t i = since; i < _notices.size(); ++i)
          if (_notices[i].title == wanted) {
            hit = _notices[i];
            return true;
          }
        return false;
      },
      limit);
  // Empty if no matching notice arrived within `limit`.
  return hit;
}

bool RunningApp::waitConnected(std::chrono::milliseconds limit) {
  return waitUntil([this] { return page()->running() && !page()->busy(); }, limit);
}

bool RunningApp::waitDisconnected(std::chrono::milliseconds limit) {
  return waitUntil([this] { return !page()->running() && !page()->busy(); }, limit);
}

std::string RunningApp::noticeTrail() const {
  std::string trail;
  // One line per notice, e.g. "[2] Title: message", with the type as its integer value.
  for (const Notice& n : _notices)
    trail += "[" + std::to_string(static_cast<int>(n.type)) + "] " + n.title.toStdString() + ": " +
             n.message.toStdString() + "\n";
  return trail.empty() ? "no notices" : trail;
}

}  // namespace miraxo::app_e2e
