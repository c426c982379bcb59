#include "app/prefs/preference_keys.h"

#include <gtest/gtest.h>

namespace miraxo::prefs::keys {
namespace {

TEST(PreferenceKeysTest, SupportScopeFoldsToTheAllowedAlphabet) {
  struct Case {
    std::string uid, userName, expected;
  } cases[] = {
      {"AB C", "ignored", "ab_c"},
      {"  User.Name_1-x  ", "", "user.name_1-x"},
      {"a  \t b", "", "a_b"},             // a run of several characters folds to one '_'
      {"用户@Example", "", "_example"},   // non-ASCII run: one '_'
      {"   ", "Bob Smith", "bob_smith"},  // blank uid falls back to the user name
      {"", "  ", "unknown"},
      {"", "", "unknown"},
      {"!!", "", "_"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(supportScope(c.uid, c.userName), c.expected) << "uid='" << c.uid << "'";
  }
}

TEST(PreferenceKeysTest, DrawScopeAndScopedKeys) {
  EXPECT_EQ(drawScope(std::nullopt), "guest");
  EXPECT_EQ(drawScope(DrawIdentity{" U1 ", "bob"}), " U1 ");  // taken as it is
  EXPECT_EQ(drawScope(DrawIdentity{"", "bob"}), "bob");
  EXPECT_EQ(luckyDrawDateKey("u1"), "lucky_draw_date_u1");
  EXPECT_EQ(scopedKey(kApiSupportMessages, supportScope("AB C", "")), "api_support_messages.ab_c");
  EXPECT_NE(scopedKey(kApiSupportMessagesHasMore, supportScope("alice", "")),
            scopedKey(kApiSupportMessagesHasMore, supportScope("bob", "")));
}

}  // namespace
}  // namespace miraxo::prefs::keys
