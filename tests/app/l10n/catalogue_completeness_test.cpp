// Every key has a text in every language, the deliberate fall-backs fall back,
// and no language's texts carry another language's script by mistake.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/l10n/app_l10n.h"
#include "app/l10n/catalogue_tables.h"

namespace miraxo {
namespace {

// followSystem is left out because each entry here names a concrete catalogue directly.
constexpr AppLanguage kLanguages[] = {AppLanguage::zhCn, AppLanguage::zhTw, AppLanguage::en, AppLanguage::ru};

// Builds every key by casting 0 to kL10nKeyCount - 1. This relies on the L10nKey values being
// contiguous from zero.
std::vector<L10nKey> allKeys() {
  std::vector<L10nKey> keys;
  for (std::size_t i = 0; i < kL10nKeyCount; ++i) keys.push_back(static_cast<L10nKey>(i));
  return keys;
}

// The keys that show Simplified Chinese to a Traditional Chinese user.
const std::set<std::string_view> kSimplifiedOnlyNames = {
    "logsLabel",
    "expiresPrefix",
    "sectionReward",
    "sectionMessages",
    "iUnderstand",
    "noticeSynced",
    "cancelLabel",
    "tunModeChip",
    "recommendedLabel",
    "deviceCountSuffix",
    "supportQuoteLabel",
    "chkStatusWarning",
    "chkStatusSuccess",
    "chkStatusPending",
    "networkRescueStatusNormal",
    "passwordHint",
    "noticeChangePasswordSuccess",
    "updateNow",
    "updateAvailable",
    "actionsLabel",
    "notSyncedLabel",
    "hintLabel",
    "deviceIdLabel",
    "removeLabel",
    "logLevelInfo",
    "logLevelSuccess",
    "logLevelWarn",
    "logCatOther",
    "logCatHeartbeat",
    "logCatAll",
    "hourUnit",
    "personUnit",
    "supportImageAlt",
    "yesterdayLabel",
    "supportAgentLabel",
    "supportSelfLabel",
    "chkVersionOk",
};

// Decodes UTF-8 (the texts are known to be valid; a broken sequence fails the test).
std::u32string codePoints(std::string_view text) {
  std::u32string out;
  // Walks the bytes one sequence at a time. It checks only the lead byte and the total length; it
  // does not check the bits of the continuation bytes.
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3,
    // 11110xxx is 4, and anything else gives 0.
    const int length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    // A length of zero, or a sequence that would run past the end, records a failure and returns
    // the code points decoded so far.
    if (length == 0 || i + length > text.size()) {
      ADD_FAILURE() << "invalid UTF-8 in: " << text;
      return out;
    }
    // The lead byte keeps 7 - length bits. For example, for "é" (0xC3 0xA9): 0xC3 & 0x1F = 0x03,
    // then (0x03 << 6) | (0xA9 & 0x3F) = 0xE9.
    char32_t cp = length == 1 ? b : b & (0xFF >> (length + 1));
    for (int k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(cp);
    i += length;
  }
  return out;
}

// True if any code point lies in the Unicode Cyrillic block U+0400–U+04FF.
bool hasCyrillic(std::string_view text) {
  const std::u32string cps = codePoints(text);
  return std::any_of(cps.begin(), cps.end(), [](char32_t c) { return c >= 0x400 && c <= 0x4FF; });
}

// Only the CJK Unified Ideographs block U+4E00–U+9FFF counts. Chinese full-width punctuation such
// as "，" does not make a text Chinese.
bool hasHan(std::string_view text) {
  const std::u32string cps = codePoints(text);
  return std::any_of(cps.begin(), cps.end(), [](char32_t c) { return c >= 0x4E00 && c <= 0x9FFF; });
}

// Characters written differently in the two Chinese scripts, as they look in
// each; finding one in the other language's texts means a text was not converted.
const std::u32string kSimplifiedOnly =
    U"这连网设录权级载关开动后图数时间务协议码户删选择检测断为与复实现错误请试败证认号账态无应页发读记说经过"
    U"续费会员"
    U"奖励击简节点区项启标题状线统诊脚压获将当强该拦阀总余优闭显语随软档链资讯缓";
// Only membership is tested, so the order of characters in either string does not matter.
const std::u32string kTraditionalOnly =
    U"這連網設錄權級載關開動後圖數時間務協議碼戶刪選擇檢測斷為與複實現錯誤請試敗證認號賬態無應頁發讀記說經過"
    U"續費會員"
    U"獎勵擊簡節點區項啟標題狀線統診腳壓獲將當強該攔閥總餘優閉顯語隨軟檔鏈資訊緩";

// Returns an empty string when no character matches, which is why the callers compare against "".
// A match is reported as its decimal code point, so the failure message stays ASCII.
std::string firstForeignCharacter(std::string_view text, const std::u32string& foreign) {
  for (char32_t c : codePoints(text)) {
    if (foreign.find(c) != std::u32string::npos)
      return "code point " + std::to_string(static_cast<unsigned long>(c));
  }
  return {};
}

// Flattens the three list accessors into one vector, so every list item gets the same checks as
// the keyed texts.
std::vector<std::string_view> listTexts(const AppL10n& l10n) {
  std::vector<std::string_view> texts;
  for (const auto& list :
       {l10n.logTunFilesItems(), l10n.logTunFocusItems(), l10n.logTunCurrentBehaviorItems()}) {
    texts.insert(texts.end(), list.begin(), list.end());
  }
  return texts;
}

TEST(CatalogueCompletenessTest, KeyNamesAreUniqueAndFindable) {
  // The key count is pinned: adding or removing a key means updating this number.
  EXPECT_EQ(kL10nKeyCount, 296u);
  std::set<std::string_view> names;
  for (L10nKey key : allKeys()) {
    const std::string_view name = l10nKeyName(key);
    // insert().second is false when a name is already present, which flags a duplicate key name.
    EXPECT_TRUE(names.insert(name).second) << name;
    // ASSERT rather than EXPECT, so the dereference on the next line never runs on an empty
    // optional.
    ASSERT_TRUE(findL10nKey(name).has_value()) << name;
    EXPECT_EQ(*findL10nKey(name), key);
  }
  EXPECT_FALSE(findL10nKey("").has_value());
  EXPECT_FALSE(findL10nKey("errbootstrap").has_value());
  // Every name in the fall-back set must be a real key, so a misspelt entry cannot pass unnoticed.
  for (std::string_view name : kSimplifiedOnlyNames) EXPECT_TRUE(findL10nKey(name).has_value()) << name;
}

TEST(CatalogueCompletenessTest, EveryKeyHasATextInEveryLanguage) {
  for (AppLanguage language : kLanguages) {
    const AppL10n& l10n = AppL10n::of(language);
    for (L10nKey key : allKeys()) {
      EXPECT_FALSE(l10n.text(key).empty()) << appLanguageName(language) << " " << l10nKeyName(key);
    }
    // The lists have no fall-back exemption, so every item in every language must be non-empty.
    for (std::string_view item : listTexts(l10n)) EXPECT_FALSE(item.empty()) << appLanguageName(language);
  }
  // The named accessors read the same table.
  EXPECT_EQ(AppL10n::of(AppLanguage::en).errBootstrap(),
            "Startup failed. Please check your network and try again.");
  EXPECT_EQ(AppL10n::of(AppLanguage::zhCn).errBootstrap(), "软件启动失败，请检查网络后重试。");
}

TEST(CatalogueCompletenessTest, TraditionalFallsBackToSimplifiedOnlyForTheListedKeys) {
  const AppL10n& zhCn = AppL10n::of(AppLanguage::zhCn);
  const AppL10n& zhTw = AppL10n::of(AppLanguage::zhTw);
  // The raw Traditional table is indexed by key value. An empty entry means the key has no
  // Traditional text of its own.
  const auto& ownTraditional = l10n_detail::traditionalChineseTexts().texts;
  std::size_t fallbacks = 0;
  for (L10nKey key : allKeys()) {
    const std::string_view name = l10nKeyName(key);
    const bool listed = kSimplifiedOnlyNames.count(name) > 0;
    // This checks both directions: a listed key must be empty in the raw table, and an unlisted
    // key must be filled.
    EXPECT_EQ(ownTraditional[static_cast<std::size_t>(key)].empty(), listed) << name;
    if (listed) {
      // For a listed key, the zhTw catalogue must return exactly the Simplified text.
      EXPECT_EQ(zhTw.text(key), zhCn.text(key)) << name;
      ++fallbacks;
    }
  }
  // Must equal the size of kSimplifiedOnlyNames. It is pinned separately so that an accidental
  // change to the set is caught.
  EXPECT_EQ(fallbacks, 37u);
}

TEST(CatalogueCompletenessTest, VirtualAdapterNoticeListsKeepTheirTopics) {
  // The lists differ only by wording between languages; their technical names
  // show that no list ended up under another list's title.
  for (AppLanguage language : kLanguages) {
    const AppL10n& l = AppL10n::of(language);
    // Items are checked by position. Reordering the items in any language breaks these lookups.
    const auto files = l.logTunFilesItems();
    EXPECT_NE(files[0].find("log/zurazozuror.log"), std::string_view::npos) << files[0];
    EXPECT_NE(files[1].find("log/rivuduzedi_duv.iva"), std::string_view::npos) << files[1];
    EXPECT_NE(files[2].find("temp/log"), std::string_view::npos) << files[2];
    const auto focus = l.logTunFocusItems();
    EXPECT_NE(focus[0].find("connect.flow.core_connect_succeeded"), std::string_view::npos) << focus[0];
    EXPECT_NE(focus[1].find("URL-Test"), std::string_view::npos) << focus[1];
    EXPECT_NE(l.logTunCurrentBehaviorItems()[2].find("tun.toggle"), std::string_view::npos);
  }
}

TEST(CatalogueCompletenessTest, EveryMethodGivesATextInEveryLanguage) {
  for (AppLanguage language : kLanguages) {
    const AppL10n& l = AppL10n::of(language);
    // Formatted methods get minimal arguments (0, "", true or false), so only their fixed wording
    // is exercised. Each result is copied into a std::string so views and owned strings sit in one
    // vector.
    const std::vector<std::string> texts = {
        std::string(l.memberLevel(0)),
        std::string(l.memberLevel(1)),
        std::string(l.memberLevel(2)),
        std::string(l.memberLevel(3)),
        std::string(l.protocolName(VpnProtocol::auto_)),
        std::string(l.protocolName(VpnProtocol::hysteria2)),
        std::string(l.protocolName(VpnProtocol::vlessReality)),
        std::string(l.networkModeTitle(NetworkMode::smart)),
        std::string(l.networkModeTitle(NetworkMode::global)),
        std::string(l.networkModeDesc(NetworkMode::smart)),
        std::string(l.networkModeDesc(NetworkMode::global)),
        std::string(l.sectionTitle(AppSection::home)),
        std::string(l.sectionTitle(AppSection::network)),
        std::string(l.sectionTitle(AppSection::reward)),
        std::string(l.sectionTitle(AppSection::messages)),
        std::string(l.sectionTitle(AppSection::support)),
        std::string(l.sectionTitle(AppSection::settings)),
        std::string(l.sectionTitle(AppSection::renew)),
        std::string(l.langName(AppLanguage::followSystem)),
        std::string(l.langName(AppLanguage::zhCn)),
        std::string(l.langName(AppLanguage::zhTw)),
        std::string(l.langName(AppLanguage::en)),
        std::string(l.langName(AppLanguage::ru)),
        std::string(l.confirmTunSwitchTitle(true)),
        std::string(l.confirmTunSwitchTitle(false)),
        l.errPortOccupied(),
        l.noticeHeartbeatFailBody(0, true),
        l.noticeHeartbeatFailBody(0, false),
        l.noticeSwitchingModeTunMsg(true),
        l.noticeSwitchingModeTunMsg(false),
        l.quoteHeaderOf(""),
        l.noticeRegionSyncedMsg(0),
        l.welcomeBackUser(""),
        l.noticeSwitchModeSuccess(""),
        l.noticeSwitchingModeMsg(""),
        l.confirmModeSwitchTitle(""),
        l.updateExtractFailed(""),
        l.updateHttpStatusFailed(0),
        l.updateStartFailedDetail("", "", ""),
        l.exitProbeDoneMsg("", 0),
        l.removeDeviceConfirm(""),
        l.logRecentN(0),
        l.luckyDrawWon(0),
        l.chkVersionNew(""),
        l.chkVersionNewForce(""),
        l.chkNetworkBlocked(""),
        l.userStatus(""),
        std::string(l.localizeLuckyDrawError("")),
    };
    for (std::size_t i = 0; i < texts.size(); ++i) {
      // The methods have no names here, so the index into the vector above identifies which one
      // failed.
      EXPECT_FALSE(texts[i].empty()) << appLanguageName(language) << " method #" << i;
    }
  }
}

TEST(CatalogueCompletenessTest, TextsAreWrittenInTheirOwnLanguage) {
  // Technical names that read the same in a language's own script.
  const std::set<std::string_view> latinInRussian = {"networkRescueItemHosts", "networkRescueItemWinsock",
                                                     "logCatApi", "currentVersionPrefix"};
  const AppL10n& zhCn = AppL10n::of(AppLanguage::zhCn);
  const AppL10n& zhTw = AppL10n::of(AppLanguage::zhTw);
  const AppL10n& en = AppL10n::of(AppLanguage::en);
  const AppL10n& ru = AppL10n::of(AppLanguage::ru);
  for (L10nKey key : allKeys()) {
    const std::string_view name = l10nKeyName(key);
    // English may contain neither Han nor Cyrillic characters.
    EXPECT_FALSE(hasHan(en.text(key)) || hasCyrillic(en.text(key))) << name << ": " << en.text(key);
    if (!latinInRussian.count(name)) {
      EXPECT_TRUE(hasCyrillic(ru.text(key))) << name << ": " << ru.text(key);
    }
    // Only networkRescueItemHosts may lack Han characters in the two Chinese catalogues.
    if (name != "networkRescueItemHosts") {
      EXPECT_TRUE(hasHan(zhCn.text(key))) << name << ": " << zhCn.text(key);
      EXPECT_TRUE(hasHan(zhTw.text(key))) << name << ": " << zhTw.text(key);
    }
    EXPECT_EQ(firstForeignCharacter(zhCn.text(key), kTraditionalOnly), "") << name << ": " << zhCn.text(key);
    // The listed fall-back keys are skipped because their Traditional text is the Simplified one
    // by design.
    if (!kSimplifiedOnlyNames.count(name)) {
      EXPECT_EQ(firstForeignCharacter(zhTw.text(key), kSimplifiedOnly), "") << name << ": " << zhTw.text(key);
    }
  }
  // The lists get the same script checks as the keyed texts, with no exemptions.
  for (std::string_view item : listTexts(ru)) EXPECT_TRUE(hasCyrillic(item)) << item;
  for (std::string_view item : listTexts(en)) EXPECT_FALSE(hasHan(item) || hasCyrillic(item)) << item;
  for (std::string_view item : listTexts(zhCn))
    EXPECT_EQ(firstForeignCharacter(item, kTraditionalOnly), "") << item;
  for (std::string_view item : listTexts(zhTw))
    EXPECT_EQ(firstForeignCharacter(item, kSimplifiedOnly), "") << item;
}

}  // namespace
}  // namespace miraxo
