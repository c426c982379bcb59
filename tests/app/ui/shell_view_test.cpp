// The shell's derived values: the level chip's looks, the expiry line, and
// the account card and footer as the language and the page change.
#include "app/ui/backends/shell_view.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/ui/backends/l10n_bridge.h"
#include "common/date_format.h"
#include "test_app.h"

namespace miraxo::ui {
namespace {

TEST(ShellView, LevelChipLooks) {
  struct Case {
    std::optional<std::int64_t> level;
    const char *text, *from, *to, *border;
  };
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
    EXPECT_EQ(theme.border.alpha() == 0, std::string(c.border).empty()) << name;
  }
}

TEST(ShellView, ExpiryPrefersTheProfilesValidUntilTime) {
  const AppL10n& en = AppL10n::of(AppLanguage::en);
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
  ShellView view(nullptr);
  EXPECT_EQ(view.appName(), "MiraxoVPN");
  EXPECT_EQ(view.versionFooter(), "v");
  EXPECT_EQ(view.accountName(), "Not logged in");
  EXPECT_EQ(view.levelText(), "Guest");
  QSignalSpy changed(&view, &ShellView::changed);
  QSignalSpy language(&l10n, &L10nBridge::languageChanged);
  l10n.setLanguage(AppLanguage::ru);
  EXPECT_EQ(language.count(), 1);
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(view.accountName(), qs(AppL10n::of(AppLanguage::ru).loginPrompt()));
  EXPECT_EQ(l10n.text().value("sectionHome").toString(), qs(AppL10n::of(AppLanguage::ru).sectionHome()));
  l10n.setLanguage(AppLanguage::ru);
  EXPECT_EQ(language.count(), 1) << "the same language again changes nothing";
  l10n.setLanguage(AppLanguage::en);
}

}  // namespace
}  // namespace miraxo::ui
