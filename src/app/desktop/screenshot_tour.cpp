#include "app/desktop/screenshot_tour.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "app/async/virtual_scheduler.h"
#include "app/desktop/main_window.h"
#include "app/desktop/tour_dashboard.h"
#include "app/desktop/tour_diagnostics.h"
#include "app/desktop/tour_fixtures.h"
#include "app/l10n/fixed_texts.h"
#include "app/prefs/preference_keys.h"
#include "app/prefs/preferences_store.h"
#include "app/ui/backends/app_root.h"
#include "app/ui/backends/l10n_bridge.h"
#include "app/ui/backends/pending_answer.h"

namespace miraxo::desktop {
namespace {

using namespace std::chrono_literals;

// A step that never completes: the state it leaves is the one drawn.
template <typename T>
QCoro::Task<T> never() {
  auto pending = std::make_shared<ui::PendingAnswer<T>>();
  static std::vector<std::shared_ptr<ui::PendingAnswer<T>>> kept;  // lives until the process ends
  kept.push_back(pending);
  ui::PendingAnswerAwaiter<T> awaiter{pending.get()};
  T value = co_await awaiter;
  co_return value;
}

template <>
QCoro::Task<void> never<void>() {
  auto pending = std::make_shared<ui::PendingAnswer<bool>>();
  static std::vector<std::shared_ptr<ui::PendingAnswer<bool>>> kept;
  kept.push_back(pending);
  ui::PendingAnswerAwaiter<bool> awaiter{pending.get()};
  const bool value = co_await awaiter;
  (void)value;
}

std::optional<AppLanguage> languageFromTag(const QString& tag) {
  if (tag == "en") return AppLanguage::en;
  if (tag == "zh-CN") return AppLanguage::zhCn;
  if (tag == "zh-TW") return AppLanguage::zhTw;
  if (tag == "ru") return AppLanguage::ru;
  return std::nullopt;
}

// Lets real time pass for animations and rendering.
void pump(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

enum class StartupScene { running, finished, skipped };

class Tour {
 public:
  Tour(const TourOptions& options, prefs::PreferencesStore& preferences)
      : _dir(options.dir), _preferences(preferences) {}

  int run() {
    shootStartup(StartupScene::running, "01_startup_running.png");
    shootStartup(StartupScene::finished, "02_startup_finished.png");
    shootStartup(StartupScene::skipped, "03_startup_skipped.png");
    shootMainPage();
    std::printf("screenshot tour: %d of %d pictures written to %s\n", _written,
                static_cast<int>(screenshotTourFiles().size()), qPrintable(QDir(_dir).absolutePath()));
    return _written == screenshotTourFiles().size() ? 0 : 1;
  }

 private:
  ui::UiServices services(StartupScene scene) {
    ui::UiServices s;
    s.trayAvailable = false;
    s.firstWindowTitle = std::string(fixed_text::firstWindowTitle(detectSystemLanguage()));
    ui::StartupCheckDeps& d = s.startup;
    d.scheduler = &_scheduler;
    d.preferences = &_preferences;
    // The watchdog scene: the TUN service and the network never answer (each
    // runs into its own limit), and the version check's configuration read
    // hangs, so the 60 s watchdog finds the last two checks still open.
    const bool hang = scene == StartupScene::skipped;
    auto configReads = std::make_shared<int>(0);
    d.loadConfig = [hang, configReads]() -> QCoro::Task<std::shared_ptr<const api::ExternalApiConfig>> {
      if (hang && ++*configReads > 1) return never<std::shared_ptr<const api::ExternalApiConfig>>();
      return []() -> QCoro::Task<std::shared_ptr<const api::ExternalApiConfig>> {
        co_return tour::tourConfig();
      }();
    };
    d.isTunServiceReady = [hang]() -> QCoro::Task<bool> {
      if (hang) return never<bool>();
      return []() -> QCoro::Task<bool> { co_return true; }();
    };
    d.installTunService = [hang]() -> QCoro::Task<void> {
      if (hang) return never<void>();
      return []() -> QCoro::Task<void> { co_return; }();
    };
    d.fetchAppVersion = [scene]() -> QCoro::Task<api::AppVersionInfo> {
      if (scene == StartupScene::running) return never<api::AppVersionInfo>();
      return []() -> QCoro::Task<api::AppVersionInfo> {
        api::AppVersionInfo info;
        info.version = "1.1.0";
        co_return info;
      }();
    };
    d.probeSockets = tour::makeProbeSockets(!hang);
    d.randomBytes = [](int count) { return QByteArray(count, '\x5A'); };
    s.createHomePage = [this](controller::HomePageUi& ui, auto take) {
      controller::HomePageDeps deps;
      deps.scheduler = &_scheduler;
      deps.core = tour::makeCore(_scheduler);
      deps.backend = tour::makeBackend(_scheduler, _scene);
      deps.tun = tour::makeTun(true);
      deps.ui = &ui;
      deps.preferences = &_preferences;
      deps.loadConfig = []() -> QCoro::Task<std::shared_ptr<const api::ExternalApiConfig>> {
        co_return tour::tourConfig();
      };
      deps.openUrl = [](const std::string&) { return false; };
      deps.randomInt = [](int low, int) { return low; };
      deps.takeStartupVersionInfo = std::move(take);
      return std::make_unique<controller::HomePageState>(std::move(deps));
    };
    return s;
  }

  QQuickWindow* open(QQmlApplicationEngine& engine) {
    QQuickWindow* window = loadMainWindow(engine);
    if (!window) return nullptr;
    placeWindow(*window);
    window->show();
    pump(150);  // first frame: the start-up page begins its checks
    return window;
  }

  void shootStartup(StartupScene scene, const char* file) {
    ui::AppRoot::instance().install(services(scene));
    QQmlApplicationEngine engine;
    QQuickWindow* window = open(engine);
    if (!window) return;
    _scheduler.advance(200ms);  // the pause before the checks, then the checks that answer
    if (scene == StartupScene::finished) _scheduler.advance(100ms);  // the configuration step
    if (scene == StartupScene::skipped) _scheduler.advance(60s);     // the watchdog
    pump(700);                                                       // the progress bar's animation
    grab(*window, file);
    window->hide();
  }

  void enterMainPage(bool signedIn) {
    ui::AppRoot& root = ui::AppRoot::instance();
    root.leaveMainPage();
    _scene.signedIn = signedIn;
    root.enterMainPage();
    _scheduler.advance(1s);  // start-up flows of the page settle
    pump(450);               // the page fades in
  }

  void shootMainPage() {
    ui::AppRoot& root = ui::AppRoot::instance();
    root.install(services(StartupScene::finished));
    QQmlApplicationEngine engine;
    QQuickWindow* window = open(engine);
    if (!window) return;
    enterMainPage(true);
    controller::HomePageState* page = root.homePage();
    if (!page) return;
    static const char* sections[] = {"home", "network", "reward", "messages", "support", "settings", "renew"};
    for (int i = 0; i < 7; ++i) {
      page->selectSection(i);
      _scheduler.advance(10ms);
      pump(120);
      grab(*window, QStringLiteral("1%1_section_%2.png").arg(i).arg(sections[i]));
    }
    tour::shootDiagnostics(
        *window, _scheduler,
        {[](int ms) { pump(ms); }, [this, window](const QString& file) { grab(*window, file); }});
    page->openUserSurface();
    pump(120);
    grab(*window, "21_surface_account.png");

    const AppL10n& l = ui::L10nBridge::instance().catalogue();
    using controller::AppNoticeType;
    const std::array<std::tuple<AppNoticeType, std::string, std::string, const char*>, 4> notices = {{
        {AppNoticeType::success, std::string(l.noticeSynced()), std::string(l.noticeSyncedMsg()),
         "30_notice_success.png"},
        {AppNoticeType::failure, std::string(l.noticeLoginFailed()), std::string(l.errBootstrap()),
         "31_notice_failure.png"},
        {AppNoticeType::warning, std::string(l.noticeBgCheckAbnormal()),
         std::string(l.errHeartbeatCheckFailed()), "32_notice_warning.png"},
        {AppNoticeType::info, std::string(l.noticeLoggedOut()), std::string(l.noticeLoggedOutMsg()),
         "33_notice_info.png"},
    }};
    page->selectSection(0);
    for (const auto& [type, title, message, file] : notices) {
      root.ui()->showNotice(type, title, message);
      pump(150);
      grab(*window, file);
    }
    pump(2700);  // the last notice goes away

    auto modeSheet = root.ui()->confirmModeSwitch(NetworkMode::global);
    pump(350);
    grab(*window, "40_sheet_mode.png");
    root.ui()->dismissSheet();
    auto tunSheet = root.ui()->confirmTunSwitch(true);
    pump(350);
    grab(*window, "41_sheet_tun.png");
    root.ui()->dismissSheet();
    auto dialog = root.ui()->showHeartbeatFailureDialog(std::string(l.noticeAutoDisconnected()),
                                                        l.noticeHeartbeatFailBody(3, true));
    pump(350);
    grab(*window, "42_heartbeat_dialog.png");
    root.ui()->closeDialog();
    pump(200);
    for (auto scene : {tour::DashboardScene::signedIn, tour::DashboardScene::connecting,
                       tour::DashboardScene::connectedDeveloper})
      tour::shootDashboard(dashboardShots(*window, *page), scene);

    enterMainPage(false);
    if (auto* signedOut = root.homePage()) signedOut->openUserSurface();
    pump(150);
    grab(*window, "20_surface_auth.png");
    if (auto* signedOut = root.homePage())
      tour::shootDashboard(dashboardShots(*window, *signedOut), tour::DashboardScene::signedOut);
    root.leaveMainPage();
    window->hide();
  }

  tour::DashboardShots dashboardShots(QQuickWindow& window, controller::HomePageState& page) {
    return {window, page, _scheduler, [](int ms) { pump(ms); },
            [this, &window](const QString& file) { grab(window, file); }};
  }

  void grab(QQuickWindow& window, const QString& file) {
    const QImage image = window.grabWindow();
    if (!image.isNull() && image.save(QDir(_dir).filePath(file))) {
      ++_written;
    } else {
      std::fprintf(stderr, "screenshot tour: could not write %s\n", qPrintable(file));
    }
  }

  QString _dir;
  prefs::PreferencesStore& _preferences;
  VirtualScheduler _scheduler;
  tour::Scene _scene;
  int _written = 0;
};

}  // namespace

std::optional<TourOptions> TourOptions::parse(int argc, char** argv) {
  std::optional<TourOptions> options;
  for (int i = 1; i < argc; ++i) {
    const QString arg = QString::fromLocal8Bit(argv[i]);
    if (arg == "--screenshot-tour") {
      options.emplace();
      if (i + 1 < argc) options->dir = QString::fromLocal8Bit(argv[++i]);
    }
  }
  if (!options) return std::nullopt;
  for (int i = 1; i < argc; ++i) {
    if (QString::fromLocal8Bit(argv[i]) == "--lang" && i + 1 < argc) {
      options->language = languageFromTag(QString::fromLocal8Bit(argv[i + 1]));
      if (!options->language) options->dir.clear();  // an unknown language is a bad command line
    }
  }
  return options;
}

QStringList screenshotTourFiles() {
  return QStringList{"01_startup_running.png",  "02_startup_finished.png", "03_startup_skipped.png",
                     "10_section_home.png",     "11_section_network.png",  "12_section_reward.png",
                     "13_section_messages.png", "14_section_support.png",  "15_section_settings.png",
                     "16_section_renew.png",    "21_surface_account.png",  "30_notice_success.png",
                     "31_notice_failure.png",   "32_notice_warning.png",   "33_notice_info.png",
                     "40_sheet_mode.png",       "41_sheet_tun.png",        "42_heartbeat_dialog.png",
                     "20_surface_auth.png"} +
         tour::dashboardTourFiles() + tour::diagnosticsTourFiles();
}

int runScreenshotTour(int argc, char** argv, const TourOptions& options) {
  if (options.dir.isEmpty()) {
    std::fprintf(stderr, "usage: miraxovpn --screenshot-tour DIR [--lang en|zh-CN|zh-TW|ru]\n");
    return 2;
  }
  // Drawn without a display, by the software renderer.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_QUICK_BACKEND", "software");
  QApplication app(argc, argv);
  if (!QDir().mkpath(options.dir)) {
    std::fprintf(stderr, "screenshot tour: cannot create %s\n", qPrintable(options.dir));
    return 1;
  }
  // The tour's preferences live and die with it; the user's stay untouched.
  QTemporaryDir scratch;
  prefs::PreferencesStore preferences(scratch.filePath("preferences.sqlite3").toStdString());
  if (options.language) preferences.setText(prefs::keys::kUiLanguage, appLanguageName(*options.language));
  prepareUi();
  Tour tour(options, preferences);
  const int code = tour.run();
  ui::AppRoot::instance().leaveMainPage();
  return code;
}

}  // namespace miraxo::desktop
