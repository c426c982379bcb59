/*
 * Runs the screenshot tour: it parses the command line, switches Qt to offscreen software drawing,
 * keeps preferences in a temporary folder, and has a Tour draw each screen into PNG files. Tour
 * installs UiServices whose start-up checks and page dependencies are fixed lambdas on one
 * VirtualScheduler, so waits of seconds or hours pass through advance() while pump() lets real
 * time pass for QML animation. Scenes run in a fixed order: three start-up scenes, then the main
 * page's sections, services, diagnostics, notices, sheets and dashboards, then the signed-out
 * views. Success means the count of written files equals the length of screenshotTourFiles(), so
 * that list and the grab calls must name the same files.
 */
#include "app/desktop/screenshot_tour.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <type_traits>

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
#include "app/ui/backends/rewards/reward_view.h"
#include "app/ui/backends/update/update_flow.h"

namespace miraxo::desktop {
namespace {

using namespace std::chrono_literals;

// A step that does not answer while the tour draws: the state it leaves is
// the one drawn. It answers an empty value once kHang of virtual time has
// passed, which only the tour's end lets happen, so no flow stays suspended.
constexpr auto kHang = std::chrono::hours(1000);

// Finishes only after kHang of virtual time; a void task then just ends, any other yields a
// value-initialised T, such as a null pointer, false or a default AppVersionInfo.
template <typename T>
QCoro::Task<T> hangs(Scheduler& scheduler) {
  QCoro::Task<void> waiting = scheduler.sleep(kHang);
  co_await waiting;
  if constexpr (std::is_void_v<T>) {
    co_return;
  } else {
    co_return T{};
  }
}

// Case-sensitive and limited to the four tags in the usage text, so "EN" or "zh-cn" give nullopt,
// which parse turns into a bad command line.
std::optional<AppLanguage> languageFromTag(const QString& tag) {
  if (tag == "en") return AppLanguage::en;
  if (tag == "zh-CN") return AppLanguage::zhCn;
  if (tag == "zh-TW") return AppLanguage::zhTw;
  if (tag == "ru") return AppLanguage::ru;
  return std::nullopt;
}

// Lets real time pass for animations and rendering.
void pump(int ms) {
  // A nested event loop ended by a single-shot timer: Qt events, timers and drawing go on
  // meanwhile, but virtual waits move only through the scheduler's advance calls, so the two are
  // paired throughout.
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// The three start-up pictures: checks still open, all checks done, and the page moved on by the
// watchdog.
enum class StartupScene { running, finished, skipped };

// Owns the virtual scheduler and the Scene read by the page fixtures, and counts pictures in
// _written; its lambdas capture this, so it must outlive every engine and page it creates.
class Tour {
 public:
  Tour(const TourOptions& options, prefs::PreferencesStore& preferences)
      : _dir(options.dir), _preferences(preferences) {}

  // Any early return below (no window, no page, no reward view or update flow) leaves pictures
  // unwritten, so the count falls short and run returns 1.
  int run() {
    shootStartup(StartupScene::running, "01_startup_running.png");
    shootStartup(StartupScene::finished, "02_startup_finished.png");
    shootStartup(StartupScene::skipped, "03_startup_skipped.png");
    shootMainPage();
    // Every window and page is gone: the waits they left behind run out.
    _scheduler.advanceUntilIdle(kHang + std::chrono::hours(1));
    std::printf("screenshot tour: %d of %d pictures written to %s\n", _written,
                static_cast<int>(screenshotTourFiles().size()), qPrintable(QDir(_dir).absolutePath()));
    // Only counts are compared: the names written are not checked against the list.
    return _written == screenshotTourFiles().size() ? 0 : 1;
  }

 private:
  // Only the skipped scene hangs the TUN checks and every configuration read after the first; only
  // the running scene hangs the version fetch, so that picture shows the version check still open
  // while the finished and skipped scenes get version 1.1.0.
  ui::UiServices services(StartupScene scene) {
    ui::UiServices s;
    s.trayAvailable = false;
    // Taken from the system language, not from --lang.
    s.firstWindowTitle = std::string(fixed_text::firstWindowTitle(detectSystemLanguage()));
    ui::StartupCheckDeps& d = s.startup;
    Scheduler* scheduler = &_scheduler;
    d.scheduler = scheduler;
    d.preferences = &_preferences;
    // The watchdog scene: the TUN service and the network never answer (each
    // runs into its own limit), and the version check's configuration read
    // hangs, so the 60 s watchdog finds the last two checks still open.
    const bool hang = scene == StartupScene::skipped;
    // Shared by every copy of the lambda so the count survives between calls; ++ runs only when
    // hang is true, so read 1 gives 1 and answers, read 2 gives 2 and hangs.
    auto configReads = std::make_shared<int>(0);
    d.loadConfig = [scheduler, hang,
                    configReads]() -> QCoro::Task<std::shared_ptr<const api::ExternalApiConfig>> {
      if (hang && ++*configReads > 1) return hangs<std::shared_ptr<const api::ExternalApiConfig>>(*scheduler);
      // The outer lambda has no co_ keyword, so it can hand back either the hanging task or this
      // immediately invoked coroutine of the same Task type.
      return []() -> QCoro::Task<std::shared_ptr<const api::ExternalApiConfig>> {
        co_return tour::tourConfig();
      }();
    };
    d.isTunServiceReady = [scheduler, hang]() -> QCoro::Task<bool> {
      if (hang) return hangs<bool>(*scheduler);
      return []() -> QCoro::Task<bool> { co_return true; }();
    };
    d.installTunService = [scheduler, hang]() -> QCoro::Task<void> {
      if (hang) return hangs<void>(*scheduler);
      return []() -> QCoro::Task<void> { co_return; }();
    };
    d.fetchAppVersion = [scheduler, scene]() -> QCoro::Task<api::AppVersionInfo> {
      if (scene == StartupScene::running) return hangs<api::AppVersionInfo>(*scheduler);
      return []() -> QCoro::Task<api::AppVersionInfo> {
        api::AppVersionInfo info;
        info.version = "1.1.0";
        co_return info;
      }();
    };
    d.probeSockets = tour::makeProbeSockets(!hang);
    // Always count bytes of 0x5A, so anything built from them is the same on every run.
    d.randomBytes = [](int count) { return QByteArray(count, '\x5A'); };
    // Builds each page on the tour's scheduler and _scene, so a signedIn value set before the page
    // is created is the one it sees.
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
      // Opens nothing; every link reports false.
      deps.openUrl = [](const std::string&) { return false; };
      // Always the lower bound, so random choices repeat exactly between runs.
      deps.randomInt = [](int low, int) { return low; };
      deps.takeStartupVersionInfo = std::move(take);
      return std::make_unique<controller::HomePageState>(std::move(deps));
    };
    return s;
  }

  // Null when Main.qml did not load; callers then skip all their pictures.
  QQuickWindow* open(QQmlApplicationEngine& engine) {
    QQuickWindow* window = loadMainWindow(engine);
    if (!window) return nullptr;
    placeWindow(*window);
    window->show();
    pump(150);  // first frame: the start-up page begins its checks
    return window;
  }

  // Services go in before the engine is built, so the window loaded next runs this scene's checks.
  // Virtual time: 200 ms for all, 300 ms for finished, 60.2 s for skipped, which reaches the
  // watchdog. The engine is local, so the window is torn down on return after hiding.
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

  // Leaving first makes enterMainPage create a new page through createHomePage, after
  // _scene.signedIn has changed.
  void enterMainPage(bool signedIn) {
    ui::AppRoot& root = ui::AppRoot::instance();
    root.leaveMainPage();
    _scene.signedIn = signedIn;
    root.enterMainPage();
    _scheduler.advance(1s);          // start-up flows of the page settle
    root.ui()->clearUpdatePrompt();  // the start-up version prompt has its own pictures
    pump(450);                       // the page fades in
  }

  // The finished services let the start-up checks complete, so the main page can be entered.
  void shootMainPage() {
    ui::AppRoot& root = ui::AppRoot::instance();
    root.install(services(StartupScene::finished));
    QQmlApplicationEngine engine;
    QQuickWindow* window = open(engine);
    if (!window) return;
    enterMainPage(true);
    controller::HomePageState* page = root.homePage();
    if (!page) return;
    // Index i is both the section number and the file's second digit: i = 2 gives selectSection(2)
    // and "12_section_reward.png"; the bound 7 must match this array's length.
    static const char* sections[] = {"home", "network", "reward", "messages", "support", "settings", "renew"};
    for (int i = 0; i < 7; ++i) {
      page->selectSection(i);
      _scheduler.advance(10ms);
      pump(120);
      grab(*window, QStringLiteral("1%1_section_%2.png").arg(i).arg(sections[i]));
    }
    shootServices(*window, *page);
    tour::shootDiagnostics(
        *window, _scheduler,
        {[](int ms) { pump(ms); }, [this, window](const QString& file) { grab(*window, file); }});
    page->openUserSurface();
    pump(120);
    grab(*window, "21_surface_account.png");

    // Notice texts come from the active catalogue, so they follow the chosen language.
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
    // Home sits behind the notices; each notice is drawn 150 ms after it appears.
    page->selectSection(0);
    for (const auto& [type, title, message, file] : notices) {
      root.ui()->showNotice(type, title, message);
      pump(150);
      grab(*window, file);
    }
    pump(2700);  // the last notice goes away

    // The returned values stay in locals until the method returns; each sheet is closed through
    // dismissSheet.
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
    // The three signed-in scenes come here, in the order dashboardTourFiles lists them; signed-out
    // comes last, after signing out.
    for (auto scene : {tour::DashboardScene::signedIn, tour::DashboardScene::connecting,
                       tour::DashboardScene::connectedDeveloper})
      tour::shootDashboard(dashboardShots(*window, *page), scene);

    // From here on the page is recreated with signedIn false.
    enterMainPage(false);
    // When no page exists, the reward and account pictures are skipped but 20_surface_auth is
    // still grabbed.
    if (auto* signedOut = root.homePage()) {
      showSection(*signedOut, AppSection::reward);
      grab(*window, "rewards_signed_out.png");
      signedOut->openUserSurface();
    }
    pump(150);
    grab(*window, "20_surface_auth.png");
    if (auto* signedOut = root.homePage())
      tour::shootDashboard(dashboardShots(*window, *signedOut), tour::DashboardScene::signedOut);
    // Leaves the page while the window and engine still exist; both go when the method returns.
    root.leaveMainPage();
    window->hide();
  }

  // The grab hook holds window by reference, so it is valid only while that window lives, as in
  // the synchronous shootDashboard calls.
  tour::DashboardShots dashboardShots(QQuickWindow& window, controller::HomePageState& page) {
    return {window, page, _scheduler, [](int ms) { pump(ms); },
            [this, &window](const QString& file) { grab(window, file); }};
  }

  // 10 ms of virtual time lets the section's scheduled loads run, then 150 ms of real time for the
  // switch animation.
  void showSection(controller::HomePageState& page, AppSection section) {
    page.selectSection(static_cast<int>(section));
    _scheduler.advance(10ms);
    pump(150);
  }

  // Messages with one post read, the reward page after a won draw, the
  // renewal plans and the settings.
  void shootServices(QQuickWindow& window, controller::HomePageState& page) {
    // Guarded for an empty list; marking the first post read makes the picture show both states.
    if (!page.blogs().empty()) page.news()->markRead(page.blogs().front());
    showSection(page, AppSection::messages);
    grab(window, "messages_read_and_unread.png");
    showSection(page, AppSection::reward);
    // Found by type; without it the signed-in reward picture is still taken, just without a draw.
    if (auto* rewards = window.findChild<ui::RewardView*>()) {
      rewards->draw();
      _scheduler.advance(600ms);
      pump(150);
      rewards->copyInvite();
      pump(100);
    }
    grab(window, "rewards_signed_in.png");
    // The invitation statistics and the invited users sit below the fold.
    if (auto* scroll = window.findChild<QQuickItem*>("rewardScroll")) {
      // Scrolls to the end, clamped at 0: contentHeight 900 and height 500 give contentY 400,
      // contentHeight 300 gives 0. It returns to 0 afterwards so later reward pictures start at
      // the top.
      const qreal bottom = scroll->property("contentHeight").toReal() - scroll->height();
      scroll->setProperty("contentY", std::max<qreal>(0, bottom));
      pump(100);
      grab(window, "rewards_signed_in_lower.png");
      scroll->setProperty("contentY", 0);
    }
    showSection(page, AppSection::renew);
    grab(window, "renew_three_plans.png");
    showSection(page, AppSection::settings);
    grab(window, "settings.png");
    shootUpdate(window);
  }

  // The update prompt (optional and required) and each phase of the dialog.
  void shootUpdate(QQuickWindow& window) {
    ui::AppRoot& root = ui::AppRoot::instance();
    api::AppVersionInfo info;
    info.version = "1.2.0";
    info.updateTitleEn = "MiraxoVPN 1.2 is here";
    info.updateTitle = "MiraxoVPN 1.2 来了";
    info.updateTitleZhTw = "MiraxoVPN 1.2 來了";
    info.updateTitleRu = "Вышла MiraxoVPN 1.2";
    info.updateContent = "· 连接更快更稳定\n· 新增每日抽奖\n· 修复已知问题";
    info.updateContentZhTw = "· 連線更快更穩定\n· 新增每日抽獎\n· 修復已知問題";
    info.updateContentEn = "· Faster, steadier connections\n· A new daily lucky draw\n· Bug fixes";
    info.updateContentRu =
        "· Быстрее и стабильнее соединение\n· Новый ежедневный розыгрыш\n· Исправления ошибок";
    info.downloadUrl = "https://miraxo.example/download/MiraxoVPN-1.2.0.zip";
    info.changelogUrl = "https://miraxo.example/changelog";
    // Same info, current version 1.0.0; false then true give the optional and the required prompt,
    // drawn to the matching files.
    root.ui()->openUpdatePrompt(info, "1.0.0", false);
    pump(350);
    grab(window, "update_prompt_optional.png");
    root.ui()->clearUpdatePrompt();
    pump(250);
    root.ui()->openUpdatePrompt(info, "1.0.0", true);
    pump(350);
    grab(window, "update_prompt_forced.png");
    // Looked up after the required prompt is open; without it the five phase pictures are missing.
    auto* flow = window.findChild<ui::UpdateFlow*>();
    if (!flow) return;
    using Phase = ui::UpdateFlow::Phase;
    // Each row is passed as is to showPhaseForTour; in the first, 13421772 of 31961088 bytes is
    // about 0.42 of the total, matching its progress, and the unsized row pairs progress -1 with
    // total 0.
    const struct {
      Phase phase;
      double progress;
      qint64 received, total;
      double speed;
      const char* file;
    } shots[] = {
        {Phase::Downloading, 0.42, 13421772, 31961088, 2936012.8, "update_downloading.png"},
        {Phase::Downloading, -1, 5242880, 0, 1048576, "update_downloading_unsized.png"},
        {Phase::Extracting, -1, 0, 0, 0, "update_extracting.png"},
        {Phase::Ready, 1, 0, 0, 0, "update_ready.png"},
        {Phase::Error, 0, 0, 0, 0, "update_error.png"},
    };
    for (const auto& shot : shots) {
      flow->showPhaseForTour(shot.phase, shot.progress, shot.received, shot.total, shot.speed);
      pump(350);
      grab(window, shot.file);
    }
    // Prompt cleared and the flow ended before the tour goes on to the diagnostics.
    root.ui()->clearUpdatePrompt();
    flow->later();
    flow->cancel();
    pump(250);
  }

  // Only a non-null image that saves counts; otherwise the name goes to stderr and _written stays
  // as it was.
  void grab(QQuickWindow& window, const QString& file) {
    const QImage image = window.grabWindow();
    if (!image.isNull() && image.save(QDir(_dir).filePath(file))) {
      ++_written;
    } else {
      std::fprintf(stderr, "screenshot tour: could not write %s\n", qPrintable(file));
    }
  }

  // Output folder; file names are joined to it on each grab.
  QString _dir;
  // Owned by runScreenshotTour, which outlives the tour.
  prefs::PreferencesStore& _preferences;
  // Drives every virtual wait of the services, the pages and the fixtures.
  VirtualScheduler _scheduler;
  // Read by the backend fixture of each new page; signedIn is changed only in enterMainPage.
  tour::Scene _scene;
  int _written = 0;
};

}  // namespace

// Null unless --screenshot-tour appears; the next argument is always taken as the folder, so
// "--screenshot-tour --lang ru" gives folder "--lang" and, from the second pass, language ru. A
// trailing flag leaves the folder empty, giving exit code 2, and a repeated flag starts over, so
// the last one wins.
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
  // Runs only after the tour flag was found; a later --lang overrides an earlier one, but a folder
  // cleared by an unknown tag is not restored.
  for (int i = 1; i < argc; ++i) {
    if (QString::fromLocal8Bit(argv[i]) == "--lang" && i + 1 < argc) {
      options->language = languageFromTag(QString::fromLocal8Bit(argv[i + 1]));
      if (!options->language) options->dir.clear();  // an unknown language is a bad command line
    }
  }
  return options;
}

// run compares only this list's length with the count of pictures written, so each new grab needs
// a name here.
QStringList screenshotTourFiles() {
  return QStringList{"01_startup_running.png",  "02_startup_finished.png", "03_startup_skipped.png",
                     "10_section_home.png",     "11_section_network.png",  "12_section_reward.png",
                     "13_section_messages.png", "14_section_support.png",  "15_section_settings.png",
                     "16_section_renew.png",    "21_surface_account.png",  "30_notice_success.png",
                     "31_notice_failure.png",   "32_notice_warning.png",   "33_notice_info.png",
                     "40_sheet_mode.png",       "41_sheet_tun.png",        "42_heartbeat_dialog.png",
                     "20_surface_auth.png"} +
         tour::dashboardTourFiles() + tour::diagnosticsTourFiles() +
         QStringList{"messages_read_and_unread.png",
                     "rewards_signed_in.png",
                     "rewards_signed_in_lower.png",
                     "renew_three_plans.png",
                     "settings.png",
                     "rewards_signed_out.png",
                     "update_prompt_optional.png",
                     "update_prompt_forced.png",
                     "update_downloading.png",
                     "update_downloading_unsized.png",
                     "update_extracting.png",
                     "update_ready.png",
                     "update_error.png"};
}

// Returns 2 when parse left no folder, 1 when the folder cannot be made or any picture is missing,
// 0 otherwise.
int runScreenshotTour(int argc, char** argv, const TourOptions& options) {
  if (options.dir.isEmpty()) {
    std::fprintf(stderr, "usage: miraxovpn --screenshot-tour DIR [--lang en|zh-CN|zh-TW|ru]\n");
    return 2;
  }
  // Drawn without a display, by the software renderer.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Set before QApplication is built, since Qt picks its platform and scene graph backend from
  // these at start.
  qputenv("QT_QUICK_BACKEND", "software");
  QApplication app(argc, argv);
  if (!QDir().mkpath(options.dir)) {
    std::fprintf(stderr, "screenshot tour: cannot create %s\n", qPrintable(options.dir));
    return 1;
  }
  // The tour's preferences live and die with it; the user's stay untouched.
  QTemporaryDir scratch;
  // Declared after scratch, so it is destroyed before the temporary folder is removed.
  prefs::PreferencesStore preferences(scratch.filePath("preferences.sqlite3").toStdString());
  // Written before the UI is prepared or any page made; with no --lang the preference stays unset.
  if (options.language) preferences.setText(prefs::keys::kUiLanguage, appLanguageName(*options.language));
  prepareUi();
  Tour tour(options, preferences);
  const int code = tour.run();
  // Runs while tour and its scheduler still exist; tour is destroyed only when this function
  // returns.
  ui::AppRoot::instance().leaveMainPage();
  return code;
}

}  // namespace miraxo::desktop
