// The shell's derived values: the level chip's looks, the expiry line, and
// the account card, title and footer as the language and the page change.
#include "app/ui/backends/shell_view.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/ui/backends/l10n_bridge.h"
#include "common/date_format.h"
#include "controller_fakes.h"
#include "test_app.h"

namespace miraxo::ui {
namespace {

TEST(ShellView, LevelChipLooks) {
  struct Case {
    std::optional<std::int64_t> level;
    const char *text, *from, *to, *border;
  };
  // Each case gives the expected text colour, the two gradient ends and whether a border shows.
  // Levels 0 and 7 share one look, distinct from the guest's.
  for (const Case& c :
       {Case{std::nullopt, "#4a78a8", "#eaf4ff", "#eaf4ff", "#d4e7fa"},
        Case{1, "#c07a00", "#fff8d9", "#ffcf48", ""}, Case{2, "#5f3fd3", "#f6f0ff", "#d9c7ff", ""},
        Case{3, "#fff5d8", "#2a2a2a", "#080808", ""}, Case{0, "#374151", "#f6f7f8", "#e3e8ee", ""},
        Case{7, "#374151", "#f6f7f8", "#e3e8ee", ""}}) {
    const MemberLevelTheme theme = memberLevelTheme(c.level);
    const std::string name = c.level ? std::to_string(*c.level) : "guest";
    EXPECT_EQ(theme.text.name().toStdString(), c.text) << name;
    EXPECT_EQ(theme.from.name().toStdString(), c.from) << name;
    EXPECT_EQ(theme.to.name().toStdString(), c.to) << name;
    // Only the border's visibility is compared: an empty expected string means a fully transparent
    // border.
    EXPECT_EQ(theme.border.alpha() == 0, std::string(c.border).empty()) << name;
  }
}

TEST(ShellView, ExpiryPrefersTheProfilesValidUntilTime) {
  const AppL10n& en = AppL10n::of(AppLanguage::en);
  // Both times lie in the future and differ. The line uses `until` whenever it is present, uses
  // `expires` only when `until` is missing, and is empty with neither.
  const auto until = std::chrono::system_clock::now() + std::chrono::hours(24);
  const auto expires = until + std::chrono::hours(48);
  EXPECT_EQ(expiryLine(en, until, expires).toStdString(), "Exp. " + formatDateTime(until));
  EXPECT_EQ(expiryLine(en, std::nullopt, expires).toStdString(), "Exp. " + formatDateTime(expires));
  EXPECT_TRUE(expiryLine(en, std::nullopt, std::nullopt).isEmpty());
}

TEST(ShellView, BeforeAPageAndAcrossALanguageChange) {
  testing::ensureApp();
  L10nBridge& l10n = L10nBridge::instance();
  l10n.setLanguage(AppLanguage::en);
  // With no page, the view shows fallbacks: the built-in app name, a bare "v" footer, the
  // logged-out prompt and the guest level.
  ShellView view(nullptr);
  EXPECT_EQ(view.appName(), "MiraxoVPN");
  EXPECT_EQ(view.versionFooter(), "v");
  EXPECT_EQ(view.accountName(), "Not logged in");
  EXPECT_EQ(view.levelText(), "Guest");
  QSignalSpy changed(&view, &ShellView::changed);
  QSignalSpy language(&l10n, &L10nBridge::languageChanged);
  // One language change emits exactly one languageChanged and one changed from the view, and the
  // view's texts are then read in the new language.
  l10n.setLanguage(AppLanguage::ru);
  EXPECT_EQ(language.count(), 1);
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(view.accountName(), qs(AppL10n::of(AppLanguage::ru).loginPrompt()));
  EXPECT_EQ(l10n.text().value("sectionHome").toString(), qs(AppL10n::of(AppLanguage::ru).sectionHome()));
  l10n.setLanguage(AppLanguage::ru);
  EXPECT_EQ(language.count(), 1) << "the same language again changes nothing";
  // Restores English so later tests start from it.
  l10n.setLanguage(AppLanguage::en);
}

class ShellViewOnAPage : public controller::testing::ControllerTest {};

TEST_F(ShellViewOnAPage, FollowsTheConfigurationAndEveryChangeOfTheSession) {
  using namespace std::chrono_literals;
  using controller::testing::heartbeatResult;
  L10nBridge::instance().setLanguage(AppLanguage::en);
  api::AuthSession member = controller::testing::session();
  member.user.memberLevel = 1;
  backend->cachedSession = member;
  api::ApiBootstrapData data;
  data.session = member;
  backend->bootstrapScript.fallback.value = data;
  // Bootstrap and heartbeats return the same level-1 member until the test swaps in a renewal.
  backend->heartbeatScript.fallback.value = heartbeatResult(member);

  // The view exists before the page has read its configuration, as in the app.
  config.appName = "Miraxo Test";
  auto shared = std::make_shared<const api::ExternalApiConfig>(config);
  controller::HomePageDeps deps;
  deps.scheduler = &scheduler;
  deps.core = core;
  deps.backend = backend;
  deps.tun = tun;
  deps.ui = &ui;
  deps.preferences = store.get();
  deps.launchAtStartup = launch;
  // Each random draw yields its lower bound, so the page's random choices are fixed.
  deps.randomInt = [](int low, int) { return low; };
  // The configuration arrives only after one virtual second, so the view can be checked both
  // before and after the page reads it.
  deps.loadConfig = [this, shared]() -> QCoro::Task<std::shared_ptr<const api::ExternalApiConfig>> {
    QCoro::Task<void> later = scheduler.sleep(1s);
    co_await later;
    co_return shared;
  };
  controller = std::make_unique<controller::HomePageState>(std::move(deps));
  ShellView view(controller.get());
  // Before the configuration arrives, the view shows the built-in name and a bare footer. Two
  // virtual seconds later it shows the configured name and version.
  EXPECT_EQ(view.appName(), "MiraxoVPN");
  EXPECT_EQ(view.versionFooter(), "v");
  scheduler.advance(2s);
  EXPECT_EQ(view.appName(), "Miraxo Test");
  EXPECT_EQ(view.versionFooter(), "v1.2");
  ASSERT_TRUE(controller->signedIn());
  EXPECT_EQ(view.accountName(), "alice");
  EXPECT_EQ(view.levelText(), qs(AppL10n::of(AppLanguage::en).memberLevel(1)));

  // A heartbeat that brings a renewal changes no property of the page but
  // the card all the same.
  api::AuthSession renewed = member;
  renewed.user.memberLevel = 3;
  renewed.user.validUntilAt = scheduler.now() + 24h * 90;
  backend->heartbeatScript.fallback.value = heartbeatResult(renewed);
  // The renewal raises the level to 3 and sets a valid-until time 90 days ahead. After one virtual
  // second, the level text, the chip's gradient and the expiry line all follow it.
  controller->refreshAccount();
  scheduler.advance(1s);
  EXPECT_EQ(view.levelText(), qs(AppL10n::of(AppLanguage::en).memberLevel(3)));
  EXPECT_EQ(view.levelFrom(), memberLevelTheme(3).from);
  EXPECT_EQ(view.expiryText(),
            expiryLine(AppL10n::of(AppLanguage::en), renewed.user.validUntilAt, std::nullopt));
}

}  // namespace
}  // namespace miraxo::ui
