/*
 * Checks the fixed_text functions, which return one fixed string per language without consulting
 * the catalogue. The first window title is the Chinese one for both Chinese languages and the
 * Latin one otherwise. followSystem is resolved from the locale variables, which LocaleEnv sets
 * for each scope.
 */
#include "app/l10n/fixed_texts.h"

#include <gtest/gtest.h>

#include "app/l10n/app_l10n.h"
#include "locale_env.h"

namespace miraxo {
namespace {

TEST(FixedTextsTest, FirstWindowTitleFollowsTheSystemLanguage) {
  EXPECT_EQ(fixed_text::firstWindowTitle(AppLanguage::zhCn), "米拉索VPN");
  EXPECT_EQ(fixed_text::firstWindowTitle(AppLanguage::zhTw), "米拉索VPN");
  EXPECT_EQ(fixed_text::firstWindowTitle(AppLanguage::en), "MiraxoVPN");
  EXPECT_EQ(fixed_text::firstWindowTitle(AppLanguage::ru), "MiraxoVPN");
  {
    // zh_HK detects as zhTw, which still gets the Chinese title.
    auto env = test::LocaleEnv::lang("zh_HK.UTF-8");
    EXPECT_EQ(fixed_text::firstWindowTitle(detectSystemLanguage()), "米拉索VPN");
  }
  auto env = test::LocaleEnv::lang("ru_RU.UTF-8");
  // followSystem is passed directly here, so the function itself resolves it under Russian.
  EXPECT_EQ(fixed_text::firstWindowTitle(AppLanguage::followSystem), "MiraxoVPN");
}

TEST(FixedTextsTest, PerLanguageTexts) {
  struct Case {
    // The noexcept is part of the pointer type, so every function in the table must be declared
    // noexcept to initialise this field.
    std::string_view (*text)(AppLanguage) noexcept;
    std::string_view zhCn, zhTw, en, ru;
  };
  const Case cases[] = {
      {fixed_text::startupWatchdogSkipped, "请求超时，版本检测已跳过", "請求超時，版本檢測已跳過",
       "Timeout, version check skipped", "Таймаут, проверка пропущена"},
      {fixed_text::signInSyncedTitle, "已同步", "已同步", "Synced", "Синхронизировано"},
      {fixed_text::modeSwitchCancel, "取消", "取消", "Cancel", "Отмена"},
      {fixed_text::gotIt, "知道了", "知道了", "Got it", "Понятно"},
      {fixed_text::chatYesterday, "昨天", "昨天", "Yesterday", "Вчера"},
      {fixed_text::inviteRowHourUnit, "小时", "小时", "h", "ч"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.text(AppLanguage::zhCn), c.zhCn);
    EXPECT_EQ(c.text(AppLanguage::zhTw), c.zhTw);
    EXPECT_EQ(c.text(AppLanguage::en), c.en);
    EXPECT_EQ(c.text(AppLanguage::ru), c.ru);
  }
  // Shows that followSystem reaches the Russian text through the environment.
  auto env = test::LocaleEnv::lang("ru_RU.UTF-8");
  EXPECT_EQ(fixed_text::gotIt(AppLanguage::followSystem), "Понятно");
}

}  // namespace
}  // namespace miraxo
