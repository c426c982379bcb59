// The settings screen's menus and version line, and the messages screen:
// unread counts, mark-all-read, the card texts and the tap guard.
#include <gtest/gtest.h>

#include "app/ui/backends/l10n_bridge.h"
#include "app/ui/backends/messages/messages_view.h"
#include "app/ui/backends/messages/view_services.h"
#include "app/ui/backends/settings/settings_view.h"
#include "common/iso_time.h"
#include "controller_fakes.h"

namespace miraxo::ui {
namespace {

using namespace std::chrono_literals;
using controller::testing::ControllerTest;

// Collects each entry's "name" text in menu order, so a whole menu can be compared with one list;
// an entry without a name adds an empty string.
QStringList names(const QVariantList& menu) {
  QStringList out;
  for (const auto& entry : menu) out << entry.toMap().value("name").toString();
  return out;
}

// Returns the "value" of the first entry marked "chosen". It returns -1 when no entry is marked,
// so a menu without a marked choice fails the comparison.
int chosenValue(const QVariantList& menu) {
  for (const auto& entry : menu) {
    if (entry.toMap().value("chosen").toBool()) return entry.toMap().value("value").toInt();
  }
  return -1;
}

TEST(SettingsTexts, MenusInEnumerationOrderWithTheChoiceMarked) {
  const AppL10n& en = AppL10n::of(AppLanguage::en);
  // followSystem is passed as the current choice, so the entry expected to be marked is the first
  // one, the only one not named by a language.
  const QVariantList languages = languageMenu(en, AppLanguage::followSystem);
  EXPECT_EQ(
      names(languages),
      (QStringList{"Follow System", qs(en.langName(AppLanguage::zhCn)), qs(en.langName(AppLanguage::zhTw)),
                   qs(en.langName(AppLanguage::en)), qs(en.langName(AppLanguage::ru))}));
  EXPECT_EQ(chosenValue(languages), static_cast<int>(AppLanguage::followSystem));
  const QVariantList protocols = protocolMenu(en, VpnProtocol::vlessReality);
  EXPECT_EQ(names(protocols), (QStringList{"Auto", "Hysteria2", "VLESS-Reality"}));
  EXPECT_EQ(chosenValue(protocols), static_cast<int>(VpnProtocol::vlessReality));

  // English shows the bare "v" plus the version, and Chinese adds a prefix in front of it. An
  // empty version still yields "v".
  EXPECT_EQ(versionLine(en, "1.2.0"), "v1.2.0");
  EXPECT_EQ(versionLine(AppL10n::of(AppLanguage::zhCn), "1.2.0"), QString::fromUtf8("当前版本：v1.2.0"));
  EXPECT_EQ(versionLine(en, ""), "v");
}

class ServicesScreens : public ControllerTest {
 protected:
  // English makes the texts compared below English. The view services are pointed at the fixture's
  // virtual scheduler and store, so views read time and persisted lists from them.
  ServicesScreens() {
    L10nBridge::instance().setLanguage(AppLanguage::en);
    setViewServicesForTesting({&scheduler, store.get()});
  }
  // Clears the services so that no later test reaches this fixture's scheduler and store after
  // they are destroyed.
  ~ServicesScreens() override { setViewServicesForTesting({}); }
  // The title carries the id, and there is no publish time unless one is given. The tests below
  // only tell posts apart by id.
  static api::ApiBlogPost post(std::int64_t id, std::optional<TimePoint> at = std::nullopt) {
    api::ApiBlogPost p;
    p.id = id;
    p.title = "标题" + std::to_string(id);
    p.publishedAt = at;
    return p;
  }
};

TEST_F(ServicesScreens, SettingsFollowThePagesChoices) {
  start();
  SettingsView view;
  view.setPage(controller.get());
  controller->selectProtocol(VpnProtocol::hysteria2);
  EXPECT_EQ(view.protocolName(), "Hysteria2");
  EXPECT_EQ(chosenValue(view.protocolOptions()), static_cast<int>(VpnProtocol::hysteria2));
  controller->selectLanguage(AppLanguage::followSystem);
  EXPECT_EQ(chosenValue(view.languageOptions()), static_cast<int>(AppLanguage::followSystem));
  EXPECT_EQ(view.versionText(), "v1.2");
}

TEST_F(ServicesScreens, UnreadCountAndMarkAllRead) {
  // Ids 2 and 9 are read before start. Once posts 1, 2 and 3 arrive, only 1 and 3 are unread,
  // which makes a count of 2. Id 9 matches no post and lowers nothing.
  store->setTextList("ui_read_blog_ids", {"2", "9"});
  start();
  MessagesView view;
  view.setPage(controller.get());
  controller->setBlogs({post(1), post(2), post(3)}, scheduler.now());
  EXPECT_EQ(view.unreadCount(), 2);
  EXPECT_TRUE(view.canMarkAllRead());
  ASSERT_EQ(view.posts()->count(), 3);
  // Row 0 is post 1 and unread, while row 1 is post 2 and read, so rows follow the order given to
  // setBlogs.
  EXPECT_FALSE(view.posts()->row(0).value("read").toBool());
  EXPECT_TRUE(view.posts()->row(1).value("read").toBool());

  // Marking all read rewrites the controller's set and the stored list from the current posts. So
  // both hold exactly 1, 2 and 3, and the earlier id 9 is gone.
  view.markAllRead();
  EXPECT_EQ(controller->readBlogIds(), (std::set<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(store->getTextList("ui_read_blog_ids"), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(view.unreadCount(), 0);
  EXPECT_FALSE(view.canMarkAllRead());
  EXPECT_TRUE(view.posts()->row(0).value("read").toBool());
}

TEST_F(ServicesScreens, SpinnerOnlyWhileAnEmptyListLoads) {
  start();
  MessagesView view;
  view.setPage(controller.get());
  // While syncing with no posts yet, the spinner shows instead of the empty state.
  controller->setBlogsSyncing(true);
  EXPECT_TRUE(view.showSpinner());
  EXPECT_FALSE(view.showEmpty());
  controller->setBlogs({post(1)}, scheduler.now());
  EXPECT_FALSE(view.showSpinner()) << "a list that is already shown stays while it refreshes";
  EXPECT_FALSE(view.showEmpty());
  controller->setBlogsSyncing(false);
  // Syncing ends before the empty list arrives, so the empty state shows rather than the spinner.
  controller->setBlogs({}, scheduler.now());
  EXPECT_TRUE(view.showEmpty());
}

TEST(MessageCards, TitleFallbackAndUnknownTime) {
  const AppL10n& en = AppL10n::of(AppLanguage::en);
  api::ApiBlogPost p;
  p.id = 4;
  p.title = "公告";
  // The English title is empty, so the card falls back to the original title. The English content
  // is used because it is set, and with no publish time the time reads "Unknown".
  p.titleEn = "";
  p.contentEn = "Hello";
  const QVariantMap row = blogCardRow(p, en, false, false);
  EXPECT_EQ(row.value("title").toString(), QString::fromUtf8("公告"));
  EXPECT_EQ(row.value("content").toString(), "Hello");
  EXPECT_EQ(row.value("timeText").toString(), "Unknown");
  p.publishedAt = parseIsoLocal("2025-03-01T14:05:09");
  // The time is shown down to the minute with slashes between date parts, and seconds are dropped.
  EXPECT_EQ(blogCardRow(p, en, true, false).value("timeText").toString(), "2025/03/01 14:05");
}

TEST_F(ServicesScreens, ATapMarksReadThenOpensOncePerThreeSeconds) {
  // The website address is set before start so the page has it when it loads. Each opened link is
  // that address plus "/blog/" and the post id.
  config.officialWebsiteUrl = "https://site.example";
  start();
  MessagesView view;
  view.setPage(controller.get());
  controller->setBlogs({post(7), post(8)}, scheduler.now());
  // The tap marks post 7 read first and sets its card's "opening" flag, which holds back further
  // taps on that same card.
  view.openPost(0);
  EXPECT_TRUE(controller->readBlogIds().contains(7));
  EXPECT_TRUE(view.posts()->row(0).value("opening").toBool());
  scheduler.advance(2900ms);
  // At 2.9 s the repeated tap on card 0 opens nothing, while card 1 still opens. So the list holds
  // post 7 once and post 8 once.
  view.openPost(0);
  view.openPost(1);  // another card is not held back
  EXPECT_EQ(openedUrls,
            (std::vector<std::string>{"https://site.example/blog/7", "https://site.example/blog/8"}));
  // 2.9 s + 0.2 s = 3.1 s passes the three-second guard. The flag clears and a new tap opens post
  // 7 again, making three links in all.
  scheduler.advance(200ms);
  EXPECT_FALSE(view.posts()->row(0).value("opening").toBool());
  view.openPost(0);
  EXPECT_EQ(openedUrls.size(), 3u);
}

}  // namespace
}  // namespace miraxo::ui
