/*
 * Checks how the app picks its interface language. It covers four things: mapping a locale name to
 * an AppLanguage, choosing which locale variable to read, resolving followSystem each time it is
 * asked, and converting stored names back and forth. Every test that reads the environment holds a
 * LocaleEnv for its scope, so the variables it sets disappear when that scope closes.
 */
#include "app/l10n/app_language.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "locale_env.h"

namespace miraxo {
namespace {

using test::LocaleEnv;

TEST(AppLanguageTest, LocaleNamesMapToLanguages) {
  struct Case {
    std::string name;
    AppLanguage expected;
  };
  // Anything that is not Chinese, Russian or English falls to zhCn, including an empty name, "C"
  // and "POSIX". "ZH-MO" and "EN" show the match ignores letter case. zh_SG shows that only some
  // regions count as Traditional.
  const std::vector<Case> cases = {
      // Traditional markers anywhere in a Chinese name, in any letter case.
      {"zh_HK", AppLanguage::zhTw},
      {"zh-Hant-TW", AppLanguage::zhTw},
      {"ZH-MO", AppLanguage::zhTw},
      {"zh_TW.UTF-8", AppLanguage::zhTw},
      {"zh-Hant", AppLanguage::zhTw},
      {"zh_SG", AppLanguage::zhCn},
      {"zh-Hans-CN", AppLanguage::zhCn},
      {"zh", AppLanguage::zhCn},
      {"zh_CN.UTF-8", AppLanguage::zhCn},
      {"ru_RU", AppLanguage::ru},
      {"ru_UA.KOI8-U", AppLanguage::ru},
      {"en-GB", AppLanguage::en},
      {"en_US.UTF-8", AppLanguage::en},
      {"EN", AppLanguage::en},
      // A Traditional marker outside a Chinese name means nothing.
      {"en_HK", AppLanguage::en},
      {"de-DE", AppLanguage::zhCn},
      {"ja", AppLanguage::zhCn},
      {"", AppLanguage::zhCn},
      {"C", AppLanguage::zhCn},
      {"POSIX", AppLanguage::zhCn},
  };
  for (const Case& c : cases) {
    // Streaming the name into the failure message shows which row of the table failed.
    EXPECT_EQ(appLanguageFromLocaleName(c.name), c.expected) << c.name;
  }
}

// The variables are read in the order LC_ALL, LC_MESSAGES, LANG. An empty string is passed over
// just like an unset one (nullptr).
TEST(AppLanguageTest, DetectionTakesTheFirstNonEmptyLocaleVariable) {
  struct Case {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    AppLanguage expected;
  };
  const std::vector<Case> cases = {
      {"ru_RU.UTF-8", "en_US.UTF-8", "zh_TW.UTF-8", AppLanguage::ru},
      {nullptr, "en_US.UTF-8", "ru_RU.UTF-8", AppLanguage::en},
      {"", "en_GB.UTF-8", "ru_RU.UTF-8", AppLanguage::en},
      {nullptr, nullptr, "zh_HK.UTF-8", AppLanguage::zhTw},
      {"", "", "ru_RU", AppLanguage::ru},
      // An unknown language is not skipped in favour of a later variable.
      {"de_DE.UTF-8", nullptr, "en_US.UTF-8", AppLanguage::zhCn},
  };
  for (const Case& c : cases) {
    // A fresh guard is built for each row and destroyed at the end of that iteration, so no row
    // sees the previous row's variables.
    LocaleEnv env(c.lcAll, c.lcMessages, c.lang);
    // A "-" in the failure message marks a variable that was left unset.
    EXPECT_EQ(detectSystemLanguage(), c.expected)
        << (c.lcAll ? c.lcAll : "-") << " " << (c.lcMessages ? c.lcMessages : "-") << " "
        << (c.lang ? c.lang : "-");
  }
}

#ifndef _WIN32
// Windows asks the user's display locale instead (GetUserDefaultLocaleName).
TEST(AppLanguageTest, WithoutLocaleVariablesTheCLibraryLocaleDecides) {
  // With all three variables unset, detection has to ask the C library. Its locale here is "C",
  // which the first test maps to zhCn.
  LocaleEnv env(nullptr, nullptr, nullptr);
  // The test never calls setlocale(LC_ALL, ""), so the C library reports "C".
  EXPECT_EQ(systemLocaleName(), std::setlocale(LC_MESSAGES, nullptr));
  EXPECT_EQ(detectSystemLanguage(), AppLanguage::zhCn);
}
#endif

// Each inner block's guard is destroyed at its closing brace. The second block therefore sees only
// zh_TW. Since the answer changes from ru to zhTw between blocks, no result is cached.
TEST(AppLanguageTest, FollowSystemIsResolvedAtEveryCall) {
  {
    auto env = LocaleEnv::lang("ru_RU.UTF-8");
    EXPECT_EQ(effectiveLanguage(AppLanguage::followSystem), AppLanguage::ru);
    EXPECT_EQ(languageTag(AppLanguage::followSystem), "ru");
    EXPECT_FALSE(isChineseLanguage(AppLanguage::followSystem));
  }
  {
    auto env = LocaleEnv::lang("zh_TW.UTF-8");
    EXPECT_EQ(effectiveLanguage(AppLanguage::followSystem), AppLanguage::zhTw);
    EXPECT_EQ(languageTag(AppLanguage::followSystem), "zh-TW");
    EXPECT_TRUE(isChineseLanguage(AppLanguage::followSystem));
  }
  // A real choice is never replaced.
  auto env = LocaleEnv::lang("ru_RU.UTF-8");
  EXPECT_EQ(effectiveLanguage(AppLanguage::en), AppLanguage::en);
  EXPECT_EQ(languageTag(AppLanguage::zhCn), "zh-CN");
  EXPECT_EQ(languageTag(AppLanguage::zhTw), "zh-TW");
  EXPECT_EQ(languageTag(AppLanguage::en), "en");
}

TEST(AppLanguageTest, StoredNamesRoundTripAndUnknownNamesFollowTheSystem) {
  const std::vector<std::pair<AppLanguage, std::string>> names = {
      {AppLanguage::followSystem, "followSystem"},
      {AppLanguage::zhCn, "zhCn"},
      {AppLanguage::zhTw, "zhTw"},
      {AppLanguage::en, "en"},
      {AppLanguage::ru, "ru"},
  };
  // The size is asserted first because the loop indexes kAppLanguages with the table's indices.
  // The loop also requires kAppLanguages to list the values in declaration order.
  ASSERT_EQ(names.size(), kAppLanguages.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(kAppLanguages[i], names[i].first) << "enumeration order";
    EXPECT_EQ(appLanguageName(names[i].first), names[i].second);
    EXPECT_EQ(appLanguageFromName(names[i].second), names[i].first);
  }
  // Name matching is exact: it folds no case and trims no spaces. Each of these stored strings
  // therefore falls back to followSystem.
  for (const char* stored : {"", "ZhCn", "EN", "english", "zh-CN", " en", "ru "}) {
    EXPECT_EQ(appLanguageFromName(stored), AppLanguage::followSystem) << '"' << stored << '"';
  }
}

}  // namespace
}  // namespace miraxo
