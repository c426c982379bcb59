// The operations behind the screens: account page, support chat, update
// check, rewards and renewal, and the news list.

#include "app/controller/outcome.h"
#include "controller_fakes.h"

namespace miraxo::controller::testing {
namespace {

// What a screen operation ended with, once it ended.
template <typename T>
struct Finished : Outcome<T> {
  // Tells a finished operation from one still pending; ok, error and value only mean something
  // once done is true.
  bool done = false;
};

// settle turns the task's value or failure into an Outcome, so a failing task is recorded instead
// of thrown. The shared pointer keeps the record alive after the page is reset, which the
// closed-page tests rely on.
template <typename T>
QCoro::Task<void> capture(QCoro::Task<T> task, std::shared_ptr<Finished<T>> out) {
  QCoro::Task<Outcome<T>> settling = settle(std::move(task));
  Outcome<T> outcome = co_await settling;
  // Only the Outcome base is assigned, so done is set last, once the outcome is fully in place.
  static_cast<Outcome<T>&>(*out) = std::move(outcome);
  out->done = true;
}

// A post with just an id and a title derived from it, enough for the list, read-mark and URL
// tests.
api::ApiBlogPost post(std::int64_t id) {
  api::ApiBlogPost p;
  p.id = id;
  p.title = "post " + std::to_string(id);
  return p;
}

class ScreenOpsTest : public ControllerTest {
 protected:
  void SetUp() override { useEnglish(); }

  // Starts the capture and runs only work that is already due. A scripted step with a delay stays
  // pending until the test advances the clock, so a test can check done both before and after the
  // answer.
  template <typename T>
  std::shared_ptr<Finished<T>> run(QCoro::Task<T> task) {
    auto out = std::make_shared<Finished<T>>();
    capture(std::move(task), out);
    scheduler.runPending();
    return out;
  }
  std::shared_ptr<Finished<void>> runVoid(QCoro::Task<void> task) { return run(std::move(task)); }
  // Read marks as stored, one string per id; a missing list reads as empty.
  std::vector<std::string> storedReadIds() const {
    return store->getTextList("ui_read_blog_ids").value_or(std::vector<std::string>{});
  }
};

// ---- account page ----

TEST_F(ScreenOpsTest, ChangePasswordStoresTheNewSessionAndConfirms) {
  // A failed heartbeat first raises the failure count to 1, so the test can show that a successful
  // password change resets it.
  startSignedIn();
  backend->heartbeatScript.steps.push_back({0ms, std::nullopt, "network down"});
  controller->refreshAccount();
  scheduler.runPending();
  ASSERT_EQ(controller->heartbeatFailureCount(), 1);

  api::AuthSession renewed = session();
  renewed.accessToken = "token-2";
  renewed.password = "new-pass";
  renewed.serverTime = VirtualScheduler::defaultWallBase() + 5min;
  renewed.lastHeartbeatAt = renewed.serverTime;
  // The renewed session arrives after 1 s with a new token, password and server time.
  backend->changePasswordScript.steps.push_back({1s, renewed, ""});
  ui.notices.clear();

  auto out = runVoid(controller->account()->changePassword("secret-pass", "new-pass"));
  // The 1 s backend delay has not passed yet, so the change is still pending.
  EXPECT_FALSE(out->done);
  scheduler.advance(1s);
  ASSERT_TRUE(out->done);
  EXPECT_TRUE(out->ok);
  EXPECT_EQ(out->error, "");
  ASSERT_TRUE(controller->session());
  EXPECT_EQ(controller->session()->accessToken, "token-2");
  EXPECT_EQ(controller->heartbeatFailureCount(), 0);
  ASSERT_EQ(ui.notices.size(), 1u);
  EXPECT_EQ(ui.notices[0].type, AppNoticeType::success);
  EXPECT_EQ(ui.notices[0].title, "Password Changed");
  EXPECT_EQ(ui.notices[0].message, "Password updated. Please use the new password.");
}

// Failures come back through the outcome's error and raise no notice. Signed out gives
// login_required; a backend refusal passes its own text through. Either way the session and the
// notice count stay as they were.
TEST_F(ScreenOpsTest, ChangePasswordFailuresReachTheCallerAndChangeNothing) {
  struct Case {
    const char* name;
    bool signedIn;
    std::string backendError;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"signed out", false, "", "login_required"},
      {"backend refuses", true, "wrong current password", "wrong current password"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    controller.reset();
    ui.notices.clear();
    backend->changePasswordScript.steps.clear();
    if (c.signedIn) {
      startSignedIn();
    } else {
      // Dropping the cached session and bootstrapping with empty data starts the page signed out.
      backend->cachedSession.reset();
      backend->bootstrapScript.fallback.value = api::ApiBootstrapData{};
      start();
    }
    const auto before = controller->session();
    const auto noticesBefore = ui.notices.size();
    backend->changePasswordScript.steps.push_back({0ms, std::nullopt, c.backendError});
    auto out = runVoid(controller->account()->changePassword("old", "new"));
    ASSERT_TRUE(out->done);
    EXPECT_FALSE(out->ok);
    EXPECT_EQ(out->error, c.expected);
    EXPECT_EQ(controller->session().has_value(), before.has_value());
    if (before) {
      EXPECT_EQ(controller->session()->accessToken, before->accessToken);
    }
    EXPECT_EQ(ui.notices.size(), noticesBefore);
  }
}

// The page is reset before the 2 s answer arrives: the operation still finishes but shows nothing.
TEST_F(ScreenOpsTest, ChangePasswordAnsweredAfterThePageClosedChangesNothing) {
  startSignedIn();
  api::AuthSession renewed = session();
  renewed.accessToken = "token-late";
  backend->changePasswordScript.steps.push_back({2s, renewed, ""});
  ui.notices.clear();
  auto out = runVoid(controller->account()->changePassword("secret-pass", "x"));
  controller.reset();
  scheduler.advance(5s);
  EXPECT_TRUE(out->done);
  EXPECT_TRUE(ui.notices.empty());
}

// The backend receives id/hardware id; a device with no hardware id sends its id in both places
// ("dev-8/dev-8"). Each successful removal runs one heartbeat, two in all, and that heartbeat
// shows no success notice.
TEST_F(ScreenOpsTest, RemoveDeviceSendsTheHardwareIdThenRunsOneHeartbeat) {
  startSignedIn();
  api::DeviceProfile withHardware;
  withHardware.id = "dev-7";
  withHardware.hardwareUniqueId = "hw-7";
  api::DeviceProfile plain;
  plain.id = "dev-8";
  const int heartbeats = backend->heartbeatScript.calls;
  ui.notices.clear();

  EXPECT_TRUE(runVoid(controller->account()->removeDevice(withHardware))->done);
  EXPECT_TRUE(runVoid(controller->account()->removeDevice(plain))->done);
  EXPECT_EQ(backend->removedDevices, (std::vector<std::string>{"dev-7/hw-7", "dev-8/dev-8"}));
  EXPECT_EQ(backend->heartbeatScript.calls, heartbeats + 2);
  EXPECT_TRUE(ui.notices.empty()) << "the follow-up heartbeat shows no success notice";
}

// A failed removal reports its error and runs no heartbeat. A removal answered after the page is
// reset also runs none, though the operation still finishes.
TEST_F(ScreenOpsTest, RemoveDeviceFailureOrClosedPageSkipsTheHeartbeat) {
  startSignedIn();
  api::DeviceProfile device;
  device.id = "dev-9";
  const int heartbeats = backend->heartbeatScript.calls;

  backend->removeDeviceScript.steps.push_back({0ms, std::nullopt, "device busy"});
  auto failed = runVoid(controller->account()->removeDevice(device));
  ASSERT_TRUE(failed->done);
  EXPECT_EQ(failed->error, "device busy");
  EXPECT_EQ(backend->heartbeatScript.calls, heartbeats);

  backend->removeDeviceScript.steps.push_back({2s, true, ""});
  auto late = runVoid(controller->account()->removeDevice(device));
  controller.reset();
  scheduler.advance(5s);
  EXPECT_TRUE(late->done);
  EXPECT_EQ(backend->heartbeatScript.calls, heartbeats);
}

// Without a session the removal ends with no error and never reaches the backend.
TEST_F(ScreenOpsTest, RemoveDeviceWithoutSessionCallsNothing) {
  start();
  api::DeviceProfile device;
  device.id = "dev-1";
  auto out = runVoid(controller->account()->removeDevice(device));
  EXPECT_TRUE(out->done);
  EXPECT_EQ(out->error, "");
  EXPECT_TRUE(backend->removedDevices.empty());
}

// ---- support chat ----

TEST_F(ScreenOpsTest, SupportCallsNeedASignedInUser) {
  // Signed out, every support call is refused before it reaches the backend. The cached load
  // returns nothing even though a cache exists, and the async calls end with the login text as
  // their error.
  start();
  const std::string expected = "Please login to use support chat";
  backend->cachedSupport = api::SupportMessagesSnapshot{};
  EXPECT_FALSE(controller->supportChat()->loadCachedMessages());
  EXPECT_TRUE(backend->supportCacheUsers.empty());
  EXPECT_EQ(run(controller->supportChat()->fetchMessages())->error, expected);
  EXPECT_EQ(run(controller->supportChat()->sendText("hi"))->error, expected);
  EXPECT_EQ(run(controller->supportChat()->sendImage("png", "a.png"))->error, expected);
  EXPECT_TRUE(backend->supportFetchArgs.empty());
  EXPECT_TRUE(backend->sentSupportTexts.empty());
  EXPECT_TRUE(backend->uploadedImages.empty());
}

TEST_F(ScreenOpsTest, SupportCallsPassThroughForTheSignedInUser) {
  // Signed in, each support call reaches the backend for the current user. The cache is read for
  // alice, and fetchMessages(nullopt, 6) forwards an absent first argument and 6 as the second.
  // Backend errors come back as the outcome's error.
  startSignedIn();
  api::SupportMessagesSnapshot snapshot;
  snapshot.messages.push_back({5, "cached", 1, 1, {}});
  backend->cachedSupport = snapshot;
  auto cached = controller->supportChat()->loadCachedMessages();
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->messages, snapshot.messages);
  EXPECT_EQ(backend->supportCacheUsers, (std::vector<std::string>{"alice"}));

  api::SupportMessagesPage page;
  page.messages.push_back({6, "older", 2, 1, {}});
  page.hasMore = true;
  backend->supportFetchScript.steps.push_back({0ms, page, ""});
  auto fetched = run(controller->supportChat()->fetchMessages(std::nullopt, std::int64_t{6}));
  ASSERT_TRUE(fetched->value);
  EXPECT_TRUE(fetched->value->hasMore);
  EXPECT_EQ(fetched->value->messages, page.messages);
  ASSERT_EQ(backend->supportFetchArgs.size(), 1u);
  EXPECT_FALSE(backend->supportFetchArgs[0].first);
  EXPECT_EQ(backend->supportFetchArgs[0].second, std::int64_t{6});

  api::SupportChatMessage sent{7, "hello", 1, 1, {}};
  backend->supportTextScript.steps.push_back({0ms, sent, ""});
  auto text = run(controller->supportChat()->sendText("hello"));
  ASSERT_TRUE(text->value);
  EXPECT_EQ(*text->value, sent);
  EXPECT_EQ(backend->sentSupportTexts, (std::vector<std::string>{"hello"}));

  backend->supportFetchScript.steps.push_back({0ms, std::nullopt, "server error"});
  EXPECT_EQ(run(controller->supportChat()->fetchMessages())->error, "server error");
}

// Sending an image uploads it first and then sends the URL the upload returned. A failed upload
// skips the send; a failed send still shows the upload took place. The upload records name and
// byte size, so 3 bytes of data give "shot.png:3".
TEST_F(ScreenOpsTest, SupportImageUploadsFirstAndSendsTheReturnedUrl) {
  struct Case {
    const char* name;
    std::string uploadError;
    std::string sendError;
    std::string expectedError;
    std::vector<std::string> sentUrls;
  };
  const std::vector<Case> cases = {
      {"both succeed", "", "", "", {"https://img.example/9.png"}},
      {"upload fails", "upload too large", "", "upload too large", {}},
      {"send fails", "", "message refused", "message refused", {"https://img.example/9.png"}},
  };
  startSignedIn();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend->uploadedImages.clear();
    backend->sentSupportImages.clear();
    backend->uploadScript.steps.push_back({1s, std::string("https://img.example/9.png"), c.uploadError});
    backend->supportImageScript.steps.push_back(
        {0ms, api::SupportChatMessage{9, "https://img.example/9.png", 1, 2, {}}, c.sendError});
    auto out = run(controller->supportChat()->sendImage(std::string(3, 'x'), "shot.png"));
    // The upload takes 1 s, so the send happens only after this advance.
    scheduler.advance(1s);
    ASSERT_TRUE(out->done);
    EXPECT_EQ(out->error, c.expectedError);
    EXPECT_EQ(out->value.has_value(), c.expectedError.empty());
    EXPECT_EQ(backend->uploadedImages, (std::vector<std::string>{"shot.png:3"}));
    EXPECT_EQ(backend->sentSupportImages, c.sentUrls);
    // A failed upload leaves its send step unused, so the send script is cleared to keep that step
    // from serving the next case.
    backend->supportImageScript.steps.clear();
  }
}

// ---- update check ----

TEST_F(ScreenOpsTest, UpdateCheckDecidesBetweenUpToDateAndThePrompt) {
  // Versions compare numerically part by part with missing parts as zero, so 1.2.0 equals 1.2 and
  // 1.10 is newer than 1.2. A prompt appears when the latest version is newer or, given a latest
  // version, the minimum is above the app. It is forced when the force flag is set on a newer
  // version or the minimum is above the app. An empty latest version shows the up-to-date text
  // even with minimum 9.0, and the force flag alone does nothing when the app is current.
  struct Case {
    const char* name;
    std::string latest;
    std::string minimum;
    bool force;
    bool prompt;
    bool forced;
  };
  // The app is at version 1.2.
  const std::vector<Case> cases = {
      {"no latest version", "", "", false, false, false},
      {"no latest but minimum above", "", "9.0", false, false, false},
      {"same version, longer form", "1.2.0", "", false, false, false},
      {"older latest", "1.1.9", "", false, false, false},
      {"newer patch", "1.2.1", "", false, true, false},
      {"numeric, not text order", "1.10", "", false, true, false},
      {"newer and forced", "1.3", "", true, true, true},
      {"minimum above the app", "1.3", "1.2.5", false, true, true},
      {"minimum above, latest not newer", "1.2", "1.2.1", false, true, true},
      {"minimum met", "1.3", "1.2", false, true, false},
      {"force flag but up to date", "1.2", "", true, false, false},
  };
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui.prompts.clear();
    ui.floating.clear();
    ui.notices.clear();
    api::AppVersionInfo info;
    info.version = c.latest;
    info.minVersion = c.minimum;
    info.forceUpdate = c.force;
    backend->versionScript.steps.push_back({0ms, info, ""});
    EXPECT_TRUE(runVoid(controller->updates()->checkNow())->done);
    EXPECT_TRUE(ui.notices.empty());
    if (c.prompt) {
      ASSERT_EQ(ui.prompts.size(), 1u);
      EXPECT_EQ(ui.prompts[0].latest, c.latest);
      EXPECT_EQ(ui.prompts[0].current, "1.2");
      EXPECT_EQ(ui.prompts[0].forced, c.forced);
      EXPECT_TRUE(ui.floating.empty());
    } else {
      EXPECT_TRUE(ui.prompts.empty());
      EXPECT_EQ(ui.floating, (std::vector<std::string>{"Already up to date"}));
    }
  }
}

// A failed check raises its own failure notice and leaves the outcome's error empty. When the page
// is reset before a 2 s answer or failure arrives, nothing is shown at all.
TEST_F(ScreenOpsTest, UpdateCheckFailureShowsTheNoticeAndNothingAfterClose) {
  start();
  ui.notices.clear();
  backend->versionScript.steps.push_back({0ms, std::nullopt, "timeout"});
  auto out = runVoid(controller->updates()->checkNow());
  ASSERT_TRUE(out->done);
  EXPECT_EQ(out->error, "") << "the check reports its failure itself";
  ASSERT_EQ(ui.notices.size(), 1u);
  EXPECT_EQ(ui.notices[0].type, AppNoticeType::failure);
  EXPECT_EQ(ui.notices[0].title, "Check Failed");
  EXPECT_EQ(ui.notices[0].message, "Cannot reach server. Please check your network.");

  for (const std::string error : {"", "timeout"}) {
    SCOPED_TRACE(error.empty() ? "answer" : "failure");
    // The first pass reuses the page from above; the second needs a new one because the first pass
    // reset it.
    if (!controller) start();
    ui.notices.clear();
    api::AppVersionInfo info;
    info.version = "2.0";
    backend->versionScript.steps.push_back({2s, info, error});
    auto late = runVoid(controller->updates()->checkNow());
    controller.reset();
    scheduler.advance(5s);
    EXPECT_TRUE(late->done);
    EXPECT_TRUE(ui.notices.empty());
    EXPECT_TRUE(ui.prompts.empty());
    EXPECT_TRUE(ui.floating.empty());
  }
}

// ---- rewards and renewal ----

TEST_F(ScreenOpsTest, LuckyDrawAndStatsUseTheCurrentSession) {
  // Signed out, the draw is refused with login_required and the backend never sees a user, while
  // stats are still fetched as a guest. The cached stats reader returns whatever the backend cache
  // holds, nothing when it is empty.
  start();
  EXPECT_EQ(run(controller->rewards()->luckyDraw())->error, "login_required");
  EXPECT_TRUE(backend->luckyDrawUsers.empty());

  api::LuckyStatsResult stats;
  stats.count = 3;
  stats.hours = 12;
  backend->luckyStatsScript.steps.push_back({0ms, stats, ""});
  auto guest = run(controller->rewards()->fetchLuckyStats());
  ASSERT_TRUE(guest->value);
  EXPECT_EQ(*guest->value, stats);
  EXPECT_EQ(controller->rewards()->loadCachedLuckyStats(), std::nullopt);
  backend->cachedLuckyStats = stats;
  EXPECT_EQ(controller->rewards()->loadCachedLuckyStats(), stats);

  controller.reset();
  startSignedIn();
  backend->luckyDrawScript.steps.push_back({0ms, api::LuckyDrawResult{true, 24}, ""});
  auto draw = run(controller->rewards()->luckyDraw());
  ASSERT_TRUE(draw->value);
  EXPECT_TRUE(draw->value->won);
  EXPECT_EQ(draw->value->awardedHours, 24);
  EXPECT_EQ(backend->luckyDrawUsers, (std::vector<std::string>{"alice"}));

  backend->luckyStatsScript.steps.push_back({0ms, std::nullopt, "stats unavailable"});
  EXPECT_EQ(run(controller->rewards()->fetchLuckyStats())->error, "stats unavailable");
  // The stats calls recorded their user: none for the guest fetch, then alice once signed in.
  EXPECT_EQ(backend->luckyStatsUsers, (std::vector<std::optional<std::string>>{std::nullopt, "alice"}));

  backend->luckyDrawScript.steps.push_back({0ms, std::nullopt, "already drawn today"});
  EXPECT_EQ(run(controller->rewards()->luckyDraw())->error, "already drawn today");
}

TEST_F(ScreenOpsTest, RenewPayUrlEncodesUserAndPlan) {
  // The pay URL is base + "/pay/" + user + "/" + plan. The base is the backend's chosen site, or
  // else the configured one, with one trailing slash dropped. The plan part is payPathParam, or
  // the day count when that is empty. Both parts are percent-encoded, so /, ?, #, & and = stay
  // inside their segment and non-ASCII text becomes its UTF-8 bytes. Dots are left alone, so
  // "../admin" becomes "..%2Fadmin".
  struct Case {
    const char* name;
    std::string chosen;      // the website the backend currently uses
    std::string configured;  // from the configuration
    std::string user;
    std::string payParam;
    std::int64_t days;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"plain", "https://site.example", "", "alice", "monthly", 30, "https://site.example/pay/alice/monthly"},
      {"one trailing slash dropped", "https://site.example/", "", "alice", "", 90,
       "https://site.example/pay/alice/90"},
      {"configured fallback", "", "https://conf.example/", "bob", "", 7, "https://conf.example/pay/bob/7"},
      {"chosen beats configured", "https://a.example", "https://conf.example", "bob", "p", 7,
       "https://a.example/pay/bob/p"},
      {"reserved characters", "https://site.example", "", "a b/c?d#e&f", "x/y?z=1", 30,
       "https://site.example/pay/a%20b%2Fc%3Fd%23e%26f/x%2Fy%3Fz%3D1"},
      {"non-ascii", "https://site.example", "", "用户", "", 30,
       "https://site.example/pay/%E7%94%A8%E6%88%B7/30"},
      {"path escape attempt", "https://site.example", "", "../admin", "..", 30,
       "https://site.example/pay/..%2Fadmin/.."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    controller.reset();
    backend->official = c.chosen;
    config.officialWebsiteUrl = c.configured;
    start();
    api::RenewPlan plan;
    plan.payPathParam = c.payParam;
    plan.days = c.days;
    EXPECT_EQ(controller->rewards()->renewPayUrl(plan, c.user), c.expected);
  }
}

// With the profile name empty, the session's own username is used and encoded ("bob%20smith").
// Signed out, nothing opens; a login warning shows instead and the page moves to the auth surface.
TEST_F(ScreenOpsTest, OpenRenewPlanOpensThePayPageOrAsksToSignIn) {
  backend->official = "https://site.example";
  api::RenewPlan plan;
  plan.days = 30;

  api::AuthSession noProfileName = session();
  noProfileName.user.username.clear();
  noProfileName.username = "bob smith";
  startSignedIn(noProfileName);
  ui.notices.clear();
  controller->rewards()->openRenewPlan(plan);
  EXPECT_EQ(openedUrls, (std::vector<std::string>{"https://site.example/pay/bob%20smith/30"}));
  EXPECT_TRUE(ui.notices.empty());

  controller.reset();
  backend->cachedSession.reset();
  backend->bootstrapScript.fallback.value = api::ApiBootstrapData{};
  start();
  openedUrls.clear();
  ui.notices.clear();
  controller->rewards()->openRenewPlan(plan);
  EXPECT_TRUE(openedUrls.empty());
  ASSERT_EQ(ui.notices.size(), 1u);
  EXPECT_EQ(ui.notices[0].type, AppNoticeType::warning);
  EXPECT_EQ(ui.notices[0].title, "Login Required");
  EXPECT_EQ(ui.notices[0].message, "Please login or register an account before renewing membership.");
  EXPECT_EQ(controller->surface(), UserSurface::auth);
}

// ---- news ----

TEST_F(ScreenOpsTest, BlogSyncReplacesOrFallsBackToTheCache) {
  // The page first loads the two cached posts. A sync that succeeds replaces the list; a failed
  // one takes the newer cache, and one with no cache keeps the list shown. The outcome's error
  // stays empty either way.
  struct Case {
    const char* name;
    bool fails;
    bool cacheAvailable;
    std::vector<std::int64_t> expected;
  };
  const std::vector<Case> cases = {
      {"success replaces", false, true, {10, 11}},
      {"failure takes the cache", true, true, {3}},
      {"failure without cache keeps the list", true, false, {1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    controller.reset();
    backend->cachedBlogs = api::BlogSnapshot{{post(1), post(2)}, scheduler.now()};
    backend->blogScript.steps.clear();
    start();
    ASSERT_EQ(controller->blogs().size(), 2u);
    // The cache is swapped after start, so the failure case can tell the newer cache apart from
    // the list already shown.
    backend->cachedBlogs =
        c.cacheAvailable ? std::optional(api::BlogSnapshot{{post(3)}, scheduler.now()}) : std::nullopt;
    backend->blogScript.steps.push_back(
        {1s, api::BlogSnapshot{{post(10), post(11)}, scheduler.now()}, c.fails ? "offline" : ""});
    const auto noticesBefore = ui.notices.size();
    auto out = runVoid(controller->news()->sync(false));
    // A sync that is not silent raises blogsSyncing until its answer arrives.
    EXPECT_TRUE(controller->blogsSyncing());
    scheduler.advance(1s);
    ASSERT_TRUE(out->done);
    EXPECT_EQ(out->error, "");
    EXPECT_FALSE(controller->blogsSyncing());
    std::vector<std::int64_t> ids;
    for (const auto& p : controller->blogs()) ids.push_back(p.id);
    EXPECT_EQ(ids, c.expected);
    EXPECT_EQ(ui.notices.size(), noticesBefore) << "syncing news raises no notice";
  }
}

// A silent sync (true) never raises blogsSyncing but still replaces the list. A sync whose page is
// reset before the answer still makes its one backend call and finishes. After dispose, a sync
// finishes without calling the backend or raising the flag.
TEST_F(ScreenOpsTest, SilentBlogSyncAndClosedPage) {
  start();
  backend->blogScript.steps.push_back({1s, api::BlogSnapshot{{post(5)}, scheduler.now()}, ""});
  auto silent = runVoid(controller->news()->sync(true));
  EXPECT_FALSE(controller->blogsSyncing());
  scheduler.advance(1s);
  EXPECT_TRUE(silent->done);
  EXPECT_EQ(controller->blogs().size(), 1u);

  for (const std::string error : {"", "offline"}) {
    SCOPED_TRACE(error.empty() ? "answer" : "failure");
    if (!controller) start();
    backend->blogScript.steps.push_back({2s, api::BlogSnapshot{{post(6)}, scheduler.now()}, error});
    const int before = backend->blogScript.calls;
    auto late = runVoid(controller->news()->sync(false));
    controller.reset();
    scheduler.advance(5s);
    EXPECT_TRUE(late->done);
    EXPECT_EQ(backend->blogScript.calls, before + 1);
  }

  start();
  controller->dispose();
  const int calls = backend->blogScript.calls;
  EXPECT_TRUE(runVoid(controller->news()->sync(false))->done);
  EXPECT_EQ(backend->blogScript.calls, calls) << "a closed page does not sync";
  EXPECT_FALSE(controller->blogsSyncing());
}

TEST_F(ScreenOpsTest, ReadMarksCountUnreadAndPersist) {
  backend->cachedBlogs = api::BlogSnapshot{{post(1), post(2), post(3)}, scheduler.now()};
  backend->blogScript.fallback.error = "offline";  // keep the cached list
  // 99 names no listed post, so it is kept as a mark but does not reduce the unread count: 3
  // listed, 1 of them read, leaves 2 unread.
  store->setTextList("ui_read_blog_ids", {"2", "99"});
  start();
  EXPECT_EQ(controller->readBlogIds(), (std::set<std::int64_t>{2, 99}));
  EXPECT_EQ(controller->unreadBlogCount(), 2);

  controller->news()->markRead(post(3));
  EXPECT_EQ(controller->unreadBlogCount(), 1);
  EXPECT_EQ(storedReadIds(), (std::vector<std::string>{"2", "3", "99"}));

  // Marking an already read post writes nothing.
  store->setTextList("ui_read_blog_ids", {"sentinel"});
  // The page still holds its marks in memory, so post 2 counts as read even though the store now
  // holds only the sentinel.
  controller->news()->markRead(post(2));
  EXPECT_EQ(storedReadIds(), (std::vector<std::string>{"sentinel"}));

  // Mark all keeps exactly the listed posts and forgets the rest.
  controller->news()->markAllRead();
  EXPECT_EQ(controller->unreadBlogCount(), 0);
  EXPECT_EQ(controller->readBlogIds(), (std::set<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(storedReadIds(), (std::vector<std::string>{"1", "2", "3"}));

  // The marks survive a restart.
  controller.reset();
  start();
  EXPECT_EQ(controller->readBlogIds(), (std::set<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(controller->unreadBlogCount(), 0);
}

// With an empty list, marking all keeps the earlier marks instead of writing an empty set. The
// unread count is 0 because nothing is listed.
TEST_F(ScreenOpsTest, MarkAllOnAnEmptyListKeepsTheMarks) {
  backend->blogScript.fallback.error = "offline";
  store->setTextList("ui_read_blog_ids", {"7"});
  start();
  ASSERT_TRUE(controller->blogs().empty());
  controller->news()->markAllRead();
  EXPECT_EQ(controller->readBlogIds(), (std::set<std::int64_t>{7}));
  EXPECT_EQ(storedReadIds(), (std::vector<std::string>{"7"}));
  EXPECT_EQ(controller->unreadBlogCount(), 0);
}

// The blog URL is base + "/blog/" + id, using the same chosen-then-configured base. The large id
// is above 2^53, which a double cannot hold exactly, so the case checks the id is written digit
// for digit.
TEST_F(ScreenOpsTest, BlogUrlUsesTheChosenWebsite) {
  struct Case {
    const char* name;
    std::string chosen;
    std::string configured;
    std::int64_t id;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"chosen", "https://site.example", "https://conf.example", 42, "https://site.example/blog/42"},
      {"configured fallback", "", "https://conf.example", 7, "https://conf.example/blog/7"},
      {"large id", "https://site.example", "", 9007199254740993,
       "https://site.example/blog/9007199254740993"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    controller.reset();
    backend->official = c.chosen;
    config.officialWebsiteUrl = c.configured;
    start();
    EXPECT_EQ(controller->news()->blogUrl(post(c.id)), c.expected);
  }
}

}  // namespace
}  // namespace miraxo::controller::testing
