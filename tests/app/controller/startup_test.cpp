// Start-up, preferences, bootstrap, version prompt, regions, disposal.

#include <QMetaProperty>
#include <QSignalSpy>

#include "app/core_bridge/connection_log.h"
#include "controller_fakes.h"

namespace miraxo::controller::testing {
namespace {

// Each case starts from a new controller that reads the three stored texts. Exact names map to
// their values and anything else falls back: "direct" gives smart, "tcp" gives auto_, "de" gives
// followSystem. The mode match is case-sensitive, so "global" maps to global while "Global" falls
// back to smart.
TEST_F(ControllerTest, StoredPreferencesAreRestoredLeniently) {
  struct Case {
    std::string mode, protocol, language;
    NetworkMode wantMode;
    VpnProtocol wantProtocol;
    AppLanguage wantLanguage;
  };
  const std::vector<Case> cases = {
      {"direct", "tcp", "de", NetworkMode::smart, VpnProtocol::auto_, AppLanguage::followSystem},
      {"global", "vlessReality", "ru", NetworkMode::global, VpnProtocol::vlessReality, AppLanguage::ru},
      {"Global", "hysteria2", "en", NetworkMode::smart, VpnProtocol::hysteria2, AppLanguage::en},
  };
  for (const auto& c : cases) {
    // Dropping the previous controller first lets the next start() build one that reads the values
    // written below.
    controller.reset();
    store->setText("ui_network_mode", c.mode);
    store->setText("ui_selected_protocol", c.protocol);
    store->setText("ui_language", c.language);
    start();
    EXPECT_EQ(controller->networkMode(), c.wantMode) << c.mode;
    EXPECT_EQ(controller->selectedProtocol(), c.wantProtocol) << c.protocol;
    EXPECT_EQ(controller->language(), c.wantLanguage) << c.language;
  }
}

// The stored code "jp" must pick the cached "JP" entry, and the unlocked developer flag must reach
// the core as exactly one setDevMode(true).
TEST_F(ControllerTest, CachedRegionIsFoundIgnoringCaseAndAutoRegionDropsTheStoredCode) {
  store->setText("ui_selected_region_code", "jp");
  store->setBool("ui_auto_connect_enabled", false);
  store->setBool("ui_dev_mode_unlocked", true);
  backend->cachedRegions = api::RegionSnapshot{{region("US"), region("JP")}, scheduler.now()};
  backend->bootstrapScript.fallback.error = "offline";  // keep the cached list
  start();
  ASSERT_TRUE(controller->selectedRegion());
  EXPECT_EQ(controller->selectedRegion()->code, "JP");
  EXPECT_EQ(core->devModes, std::vector<bool>{true});

  // Switching to the automatic region erases the stored code and turns the stored auto-connect
  // flag from false to true; runPending lets the queued store writes land before they are read.
  controller->toggleAutomaticRegion();
  scheduler.runPending();
  EXPECT_FALSE(store->getText("ui_selected_region_code"));
  EXPECT_EQ(store->getBool("ui_auto_connect_enabled"), true);
}

// English shows config.appName; choosing Traditional Chinese must retitle the window with
// appDisplayName and persist the language as "zhTw".
TEST_F(ControllerTest, WindowTitleFollowsConfigurationAndLanguage) {
  useEnglish();
  config.appName = "MiraxoVPN";
  config.appDisplayName = "米拉索VPN";
  start();
  ASSERT_FALSE(ui.titles.empty());
  EXPECT_EQ(ui.titles.back(), "MiraxoVPN");
  controller->selectLanguage(AppLanguage::zhTw);
  EXPECT_EQ(ui.titles.back(), "米拉索VPN");
  EXPECT_EQ(store->getText("ui_language"), "zhTw");
}

// The running version reads as "1.2". "1.2.0" counts as equal and opens nothing; a minimum of
// "1.3" opens a forced prompt; "1.10" counts as newer because parts compare as numbers, not text,
// so the prompt opens unforced; forceUpdate forces a prompt with no minimum.
TEST_F(ControllerTest, StartupVersionPromptOpensOnlyWhenBehind) {
  struct Case {
    std::string latest, minimum;
    bool force;
    bool opens, forced;
  };
  const std::vector<Case> cases = {
      {"1.2.0", "", false, false, false},
      {"1.2.0", "1.3", false, true, true},
      {"1.10", "", false, true, false},
      {"1.3", "", true, true, true},
  };
  for (const auto& c : cases) {
    controller.reset();
    // Clearing the prompts from the previous case lets the size check count only this start.
    ui.prompts.clear();
    api::AppVersionInfo info;
    info.version = c.latest;
    info.minVersion = c.minimum;
    info.forceUpdate = c.force;
    startupVersion = info;
    start();
    ASSERT_EQ(ui.prompts.size(), c.opens ? 1u : 0u) << c.latest << "/" << c.minimum;
    if (c.opens) {
      EXPECT_EQ(ui.prompts[0].current, "1.2");
      EXPECT_EQ(ui.prompts[0].forced, c.forced);
    }
    EXPECT_FALSE(startupVersion);  // used once
  }
}

// When the configuration fails to load, the cached session and region stay visible, no bootstrap
// or heartbeat is ever started, launch-at-startup reads as off, and exactly one notice explains
// the failure.
TEST_F(ControllerTest, ConfigurationFailureKeepsCachedStateAndStartsNothing) {
  useEnglish();
  backend->cachedSession = session();
  backend->cachedRegions = api::RegionSnapshot{{region("JP")}, scheduler.now()};
  start(/*configFails=*/true);
  // Ten minutes of virtual time would fire any periodic bootstrap or heartbeat, so zero calls
  // below shows none was scheduled.
  scheduler.advance(10min);
  EXPECT_TRUE(controller->signedIn());
  EXPECT_EQ(controller->regions().size(), 1u);
  EXPECT_EQ(backend->bootstrapScript.calls, 0);
  EXPECT_EQ(backend->heartbeatScript.calls, 0);
  EXPECT_FALSE(controller->launchAtStartupEnabled());
  ASSERT_EQ(ui.notices.size(), 1u);
  EXPECT_EQ(ui.notices[0].title, en().noticeSettingsLoadFailed());
  EXPECT_EQ(ui.notices[0].message, en().errConfigLoad());
}

// A failed bootstrap does not block the session flow: the cached session still sends one
// heartbeat, and the bootstrap notice comes first.
TEST_F(ControllerTest, BootstrapFailureStillBeatsForTheCachedSession) {
  useEnglish();
  backend->cachedSession = session();
  backend->bootstrapScript.fallback.error = "network down";
  start();
  EXPECT_EQ(backend->heartbeatScript.calls, 1);
  ASSERT_FALSE(ui.notices.empty());
  EXPECT_EQ(ui.notices[0].title, en().noticeBootstrapFailed());
  EXPECT_EQ(ui.notices[0].message, en().errBootstrap());
}

// A status error from the core is shown as a warning whose message is the core's text unchanged;
// launch-at-startup already on stays on with exactly one write.
TEST_F(ControllerTest, StatusWarningAndLaunchStateAreShown) {
  core->statusError = "Windows DLL 加载失败：missing";
  launch->enabled = true;
  start();
  ASSERT_FALSE(ui.notices.empty());
  EXPECT_EQ(ui.notices[0].type, AppNoticeType::warning);
  EXPECT_EQ(ui.notices[0].message, "Windows DLL 加载失败：missing");
  EXPECT_TRUE(controller->launchAtStartupEnabled());
  EXPECT_EQ(launch->writes, 1);  // re-pointed at the running program
}

TEST_F(ControllerTest, RegionSyncNotifiesAndFailsQuietlyWithoutNotice) {
  useEnglish();
  start();
  ui.notices.clear();
  // A manual sync reports how many regions arrived; the default region script yields two, giving
  // "Updated 2 region(s)."
  controller->syncRegionsNow();
  scheduler.runPending();
  ASSERT_EQ(ui.notices.size(), 1u);
  EXPECT_EQ(ui.notices[0].message, "Updated 2 region(s).");
  EXPECT_FALSE(controller->regionsSyncing());

  backend->regionScript.fallback.error = "offline";
  ui.notices.clear();
  // The flag decides whether a failed sync is reported: false stays silent, true raises
  // errRegionSync. In both cases the two regions from the earlier sync are kept.
  controller->startup().syncRegions(false);
  scheduler.runPending();
  EXPECT_TRUE(ui.notices.empty());
  controller->startup().syncRegions(true);
  scheduler.runPending();
  ASSERT_EQ(ui.notices.size(), 1u);
  EXPECT_EQ(ui.notices[0].message, en().errRegionSync());
  EXPECT_EQ(controller->regions().size(), 2u);  // the previous list stays
}

// Disposing an idle controller must not stop the core. In the second run the connect answer is
// delayed 2s and disposal comes at 100ms, so the flow completes afterwards; it must add no notice,
// leave busy as it was and leave the heartbeat and guardian timers stopped.
TEST_F(ControllerTest, DisposeStopsARunningCoreOnlyAndSilencesLateWork) {
  startSignedIn();
  controller->dispose();
  EXPECT_EQ(core->stopNowCalls, 0);

  controller.reset();
  startSignedIn();
  backend->connectScript.fallback.delay = 2s;
  controller->connectButton();
  scheduler.advance(100ms);
  ui.notices.clear();
  controller->dispose();
  scheduler.advance(1min);  // the flow finishes against a disposed page
  EXPECT_TRUE(ui.notices.empty());
  EXPECT_TRUE(controller->busy());  // nothing changed after disposal
  EXPECT_FALSE(controller->sessionFlow().heartbeatTimerActive());
  EXPECT_FALSE(controller->monitors().guardianTimerActive());
}

TEST_F(ControllerTest, DisposeWhileRunningStopsTheCoreDirectly) {
  startSignedIn();
  // vpnCore() returns the very core instance the fixture injected.
  EXPECT_EQ(controller->vpnCore().get(), core.get()) << "the logs sheet and the rescue dialog share it";
  connectNow();
  ASSERT_TRUE(controller->running());
  controller->dispose();
  EXPECT_EQ(core->stopNowCalls, 1);
}

// A spy watches each notify signal of the controller's own properties. Each change runs twice: the
// first run must fire exactly the expected signals, the second, with the value already set, none.
// Selecting "us" finds the cached "US" entry and also reports autoConnectEnabledChanged.
TEST_F(ControllerTest, EachChangeEmitsOnlyItsOwnSignalAndNothingWhenUnchanged) {
  backend->regionScript.fallback.value = api::RegionSnapshot{{region("JP"), region("US")}, scheduler.now()};
  backend->cachedRegions = api::RegionSnapshot{{region("JP"), region("US")}, scheduler.now()};
  backend->bootstrapScript.fallback.error = "offline";  // keep the cached list
  start();
  std::vector<std::pair<std::string, std::unique_ptr<QSignalSpy>>> spies;
  const QMetaObject* meta = controller->metaObject();
  // propertyOffset skips properties inherited from base classes.
  for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
    const QMetaProperty property = meta->property(i);
    if (property.hasNotifySignal()) {
      spies.emplace_back(property.notifySignal().name().toStdString(),
                         std::make_unique<QSignalSpy>(controller.get(), property.notifySignal()));
    }
  }
  // Returns the names of signals fired since the previous call and clears every spy, so each call
  // covers one step.
  auto emitted = [&] {
    std::set<std::string> names;
    for (auto& [name, spy] : spies) {
      if (!spy->isEmpty()) names.insert(name);
      spy->clear();
    }
    return names;
  };
  struct Case {
    const char* name;
    std::function<void()> change;
    std::set<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"protocol",
       [&] { controller->selectProtocolValue(int(VpnProtocol::hysteria2)); },
       {"selectedProtocolChanged"}},
      {"section", [&] { controller->selectSection(int(AppSection::network)); }, {"sectionChanged"}},
      {"surface", [&] { controller->openUserSurface(); }, {"surfaceChanged"}},
      {"region",
       [&] { controller->selectRegionByCode("us"); },
       {"autoConnectEnabledChanged", "selectedRegionCodeChanged"}},
      {"automatic region", [&] { controller->toggleAutoRegion(); }, {"autoConnectEnabledChanged"}},
  };
  for (const auto& c : cases) {
    emitted();
    c.change();
    EXPECT_EQ(emitted(), c.expected) << c.name;
    if (std::string(c.name) == "automatic region") continue;  // a toggle always changes
    c.change();
    EXPECT_EQ(emitted(), std::set<std::string>{}) << c.name << " again";
  }
}

// The heartbeat log is reached through free functions, so it outlives controller.reset() and is
// cleared by hand before each run and after the loop. With developer mode locked nothing is
// copied; unlocked, connecting logs the timer start with a 50 s interval.
TEST_F(ControllerTest, DeveloperModeCopiesHeartbeatsIntoTheLogsSheet) {
  for (const bool developer : {false, true}) {
    controller.reset();
    core::clearHeartbeatLog();
    store->setBool("ui_dev_mode_unlocked", developer);
    startSignedIn();
    connectNow();
    const auto entries = core::heartbeatLogCopy();
    bool timerLogged = false;
    for (const auto& entry : entries) {
      timerLogged |= entry.level == "INFO" && entry.message == "heartbeat.timer.start interval_s=50";
    }
    EXPECT_EQ(timerLogged, developer);
    if (!developer) {
      EXPECT_TRUE(entries.empty());
    }
  }
  core::clearHeartbeatLog();
}

// Filling keeps a supplied core and provides every other dependency; randomInt must stay within
// its inclusive bounds, 50 to 100. With only a scheduler set, a core is created too.
TEST(ProductDependencies, EveryMissingPieceIsFilledAndGivenOnesAreKept) {
  ensureQtApp();
  VirtualScheduler scheduler;
  HomePageDeps deps;
  deps.scheduler = &scheduler;
  auto fake = std::make_shared<FakeCore>(scheduler);
  deps.core = fake;
  fillProductDependencies(deps);
  EXPECT_EQ(deps.core, fake);
  EXPECT_TRUE(deps.backend && deps.tun && deps.tunnel && deps.loadConfig && deps.launchAtStartup &&
              deps.openUrl && deps.randomInt && deps.takeStartupVersionInfo);
  const int drawn = deps.randomInt(50, 100);
  EXPECT_TRUE(drawn >= 50 && drawn <= 100);

  HomePageDeps empty;
  empty.scheduler = &scheduler;
  fillProductDependencies(empty);
  EXPECT_TRUE(empty.core) << "the library-backed or the preview core";
}

// The stored ids "3", "x", "5" load as {3, 5}: the non-numeric entry is dropped and 5 is kept
// though no cached post has it. Of posts 3 and 4 only 4 is unread, so the count is 1.
TEST_F(ControllerTest, NewsReadStateAndUrls) {
  store->setTextList("ui_read_blog_ids", {"3", "x", "5"});
  backend->official = "https://site.example";
  api::ApiBlogPost a, b;
  a.id = 3;
  b.id = 4;
  backend->cachedBlogs = api::BlogSnapshot{{a, b}, scheduler.now()};
  start();
  EXPECT_EQ(controller->readBlogIds(), (std::set<std::int64_t>{3, 5}));
  EXPECT_EQ(controller->unreadBlogCount(), 1);
  controller->news()->markAllRead();
  // Marking all read stores exactly the cached posts' ids, so the stale 5 is gone; post URLs are
  // the official site plus /blog/ and the id.
  EXPECT_EQ(store->getTextList("ui_read_blog_ids"), (std::vector<std::string>{"3", "4"}));
  EXPECT_EQ(controller->news()->blogUrl(b), "https://site.example/blog/4");
}

}  // namespace
}  // namespace miraxo::controller::testing
