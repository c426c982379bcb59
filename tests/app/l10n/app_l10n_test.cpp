/*
 * Tests the app's text catalogues: `AppL10n::of` hands out one shared catalogue per language, and
 * each catalogue answers fixed keys, texts chosen by a value, and texts built from parameters. The
 * four catalogue references below are taken once and compared by address, so the tests depend on
 * `of` returning the same object on every call. Follow-system tests set the process locale through
 * `LocaleEnv` objects held for a block. Table tests pair a catalogue with a lambda or member
 * pointer that picks one text and check it against the exact string, so the printed case index or
 * raw input is what names a failing row.
 */
#include "app/l10n/app_l10n.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "locale_env.h"

namespace miraxo {
namespace {

// Bound at namespace scope before any test runs; later address checks such as
// `&AppL10n::of(AppLanguage::followSystem) == &ru` only work because `of` returns references to
// catalogues that outlive these bindings.
const AppL10n& zhCn = AppL10n::of(AppLanguage::zhCn);
const AppL10n& zhTw = AppL10n::of(AppLanguage::zhTw);
const AppL10n& en = AppL10n::of(AppLanguage::en);
const AppL10n& ru = AppL10n::of(AppLanguage::ru);

// Proves caching rather than content: two calls for the same language give the same address, and
// each catalogue reports the language it was asked for, so `followSystem` must resolve to one of
// the four concrete catalogues.
TEST(AppL10nTest, OneSharedCatalogueForEachEffectiveLanguage) {
  for (AppLanguage language : {AppLanguage::zhCn, AppLanguage::zhTw, AppLanguage::en, AppLanguage::ru}) {
    EXPECT_EQ(&AppL10n::of(language), &AppL10n::of(language));
    EXPECT_EQ(AppL10n::of(language).language(), language);
  }
  EXPECT_NE(&zhCn, &zhTw);
  EXPECT_NE(&en, &ru);

  {
    // The locale object stays alive until the block closes, so `followSystem` is resolved while
    // the system language reads Russian; a British English locale picks `en` below.
    auto env = test::LocaleEnv::lang("ru_RU.UTF-8");
    EXPECT_EQ(&AppL10n::of(AppLanguage::followSystem), &ru);
    // The resolved catalogue is the Russian one in content as well as address, checked through one
    // of its fixed texts.
    EXPECT_EQ(AppL10n::of(AppLanguage::followSystem).noticeSynced(), "Синхронизировано");
    // The picker still names the choice "follow system", in Russian.
    EXPECT_EQ(AppL10n::of(AppLanguage::followSystem).langName(AppLanguage::followSystem), "Как в системе");
  }
  {
    auto env = test::LocaleEnv::lang("en_GB.UTF-8");
    EXPECT_EQ(&AppL10n::of(AppLanguage::followSystem), &en);
  }
  // No catalogue exists for French, so following the system falls back to Simplified Chinese, the
  // same object as `zhCn`.
  auto env = test::LocaleEnv::lang("fr_FR.UTF-8");
  EXPECT_EQ(&AppL10n::of(AppLanguage::followSystem), &zhCn);
}

// Keys that Traditional Chinese does not translate return the Simplified text, so comparing
// against `zhCn` or the Simplified literal pins the fallback; `sectionHome` differs between the
// two and shows the fallback is per key.
TEST(AppL10nTest, TraditionalChineseShowsSimplifiedTextsWhereItHasNone) {
  EXPECT_EQ(zhTw.logsLabel(), "日志");
  EXPECT_EQ(zhTw.hourUnit(), "小时");
  EXPECT_EQ(zhTw.passwordHint(), zhCn.passwordHint());
  // ...but its own text everywhere else.
  EXPECT_EQ(zhTw.sectionHome(), "首頁");
  EXPECT_EQ(zhCn.sectionHome(), "首页");
}

// The picker names of the four concrete languages are the same in every catalogue, so a user can
// find their language whatever is showing; only the follow-system entry is translated, through
// each catalogue's own `followSystemLabel`.
TEST(AppL10nTest, LanguagePickerNames) {
  for (const AppL10n* l10n : {&zhCn, &zhTw, &en, &ru}) {
    EXPECT_EQ(l10n->langName(AppLanguage::zhCn), "简体中文");
    EXPECT_EQ(l10n->langName(AppLanguage::zhTw), "繁体中文");  // simplified characters everywhere
    EXPECT_EQ(l10n->langName(AppLanguage::en), "English");
    EXPECT_EQ(l10n->langName(AppLanguage::ru), "Русский");
    EXPECT_EQ(l10n->langName(AppLanguage::followSystem), l10n->followSystemLabel());
  }
  EXPECT_EQ(en.langName(AppLanguage::followSystem), "Follow System");
}

// Each case keeps a catalogue pointer and a generic lambda that takes the catalogue and returns
// one text, so a value-based getter can be called with different arguments in one table. For
// `memberLevel`, only 1 to 3 have names; 0, 4, -1 and 7 all fall to the plain member text.
TEST(AppL10nTest, TextsChosenByValue) {
  struct Case {
    const AppL10n* l10n;
    std::function<std::string_view(const AppL10n&)> text;
    std::string_view expected;
  };
  // Rows cover out-of-range levels, protocol names that stay the same across languages, mode
  // titles and descriptions, section titles, and the on/off forms of the TUN confirmation title.
  const std::vector<Case> cases = {
      {&en, [](auto& l) { return l.memberLevel(1); }, "Gold Member"},
      {&en, [](auto& l) { return l.memberLevel(2); }, "Platinum Member"},
      {&en, [](auto& l) { return l.memberLevel(3); }, "Premium Member"},
      {&en, [](auto& l) { return l.memberLevel(0); }, "Member"},
      {&en, [](auto& l) { return l.memberLevel(4); }, "Member"},
      {&en, [](auto& l) { return l.memberLevel(-1); }, "Member"},
      {&ru, [](auto& l) { return l.memberLevel(2); }, "Платина"},
      {&ru, [](auto& l) { return l.memberLevel(7); }, "Участник"},
      {&zhCn, [](auto& l) { return l.memberLevel(3); }, "超级会员"},
      {&zhTw, [](auto& l) { return l.memberLevel(1); }, "黃金會員"},
      {&zhTw, [](auto& l) { return l.memberLevel(0); }, "普通會員"},

      {&en, [](auto& l) { return l.protocolName(VpnProtocol::auto_); }, "Auto"},
      {&zhCn, [](auto& l) { return l.protocolName(VpnProtocol::auto_); }, "自动选择"},
      {&ru, [](auto& l) { return l.protocolName(VpnProtocol::hysteria2); }, "Hysteria2"},
      {&zhTw, [](auto& l) { return l.protocolName(VpnProtocol::vlessReality); }, "VLESS-Reality"},

      {&en, [](auto& l) { return l.networkModeTitle(NetworkMode::smart); }, "Smart Mode"},
      {&ru, [](auto& l) { return l.networkModeTitle(NetworkMode::global); }, "Глобальный"},
      {&zhCn, [](auto& l) { return l.networkModeTitle(NetworkMode::global); }, "全局模式"},
      {&zhTw, [](auto& l) { return l.networkModeTitle(NetworkMode::smart); }, "智能模式"},  // shared
      {&zhTw, [](auto& l) { return l.networkModeDesc(NetworkMode::global); },
       "代理全部網絡流量，適合需要完整代理的場景。"},
      {&en, [](auto& l) { return l.networkModeDesc(NetworkMode::smart); },
       "Smart tunneling: only proxies traffic that needs VPN, preserving local access."},

      {&en, [](auto& l) { return l.sectionTitle(AppSection::messages); }, "Messages"},
      {&ru, [](auto& l) { return l.sectionTitle(AppSection::messages); }, "Сообщения"},
      {&zhTw, [](auto& l) { return l.sectionTitle(AppSection::messages); }, "消息中心"},
      {&en, [](auto& l) { return l.sectionTitle(AppSection::reward); }, "Benefits"},
      {&zhTw, [](auto& l) { return l.sectionTitle(AppSection::renew); }, "會員"},

      {&en, [](auto& l) { return l.confirmTunSwitchTitle(true); }, "Enable TUN Mode"},
      {&en, [](auto& l) { return l.confirmTunSwitchTitle(false); }, "Disable TUN Mode"},
      {&ru, [](auto& l) { return l.confirmTunSwitchTitle(false); }, "Отключить TUN"},
      {&zhTw, [](auto& l) { return l.confirmTunSwitchTitle(true); }, "開啟虛擬網卡模式"},
  };
  // Lambdas cannot be printed, so the row index is the only way to tell which case failed.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].text(*cases[i].l10n), cases[i].expected) << "case " << i;
  }
  // Every section title is the section's own key text (messages aside).
  EXPECT_EQ(zhCn.sectionTitle(AppSection::home), zhCn.sectionHome());
  EXPECT_EQ(ru.sectionTitle(AppSection::network), ru.sectionNetwork());
  EXPECT_EQ(en.sectionTitle(AppSection::support), en.sectionSupport());
  EXPECT_EQ(en.sectionTitle(AppSection::settings), en.sectionSettings());
}

// Composed texts splice arguments into fixed sentences. The rows pin spacing and fallbacks:
// `errPortOccupied` appends its detail right after the final full stop with no separator;
// `quoteHeaderOf("")` gives the bare word with no trailing space; an empty argument to
// `updateExtractFailed` or an empty IP in `exitProbeDoneMsg` selects a different sentence instead
// of leaving a gap.
TEST(AppL10nTest, ComposedTextsPlaceTheirParameters) {
  struct Case {
    const AppL10n* l10n;
    std::function<std::string(const AppL10n&)> text;
    std::string expected;
  };
  // English `luckyDrawWon` uses the singular only for 1, so 0 and 2 both read "hours"; the
  // Traditional Chinese switching-mode message shares the Simplified text, as its row notes.
  const std::vector<Case> cases = {
      {&en, [](auto& l) { return l.errPortOccupied(); },
       "A local port is occupied by another application. Please close the conflicting app and try again."},
      {&en, [](auto& l) { return l.errPortOccupied("nginx(812); sshd(77)"); },
       "A local port is occupied by another application. Please close the conflicting app and try "
       "again.nginx(812); sshd(77)"},
      {&zhTw, [](auto& l) { return l.errPortOccupied("x"); },
       "本地端口被其他程序佔用了，請關閉相關程序後重試。x"},

      {&en, [](auto& l) { return l.noticeSwitchingModeTunMsg(true); },
       "Will disconnect and reconnect in TUN mode."},
      {&en, [](auto& l) { return l.noticeSwitchingModeTunMsg(false); },
       "Will disconnect and reconnect in system proxy mode."},
      {&ru, [](auto& l) { return l.noticeSwitchingModeTunMsg(false); },
       "Будет переподключение в режиме системного прокси."},
      {&zhCn, [](auto& l) { return l.noticeSwitchingModeTunMsg(true); },
       "将断开当前连接，并以虚拟网卡模式重新建立连接。"},

      {&en, [](auto& l) { return l.quoteHeaderOf(""); }, "Quote"},
      {&en, [](auto& l) { return l.quoteHeaderOf("Agent · 09:05"); }, "Quote Agent · 09:05"},
      {&zhTw, [](auto& l) { return l.quoteHeaderOf("我"); }, "引用 我"},

      {&en, [](auto& l) { return l.noticeRegionSyncedMsg(12); }, "Updated 12 region(s)."},
      {&ru, [](auto& l) { return l.noticeRegionSyncedMsg(0); }, "Обновлено регионов: 0."},
      {&zhTw, [](auto& l) { return l.noticeRegionSyncedMsg(3); }, "已更新 3 個地區數據。"},

      {&en, [](auto& l) { return l.welcomeBackUser("alice"); }, "Welcome back, alice"},
      {&zhCn, [](auto& l) { return l.welcomeBackUser("小明"); }, "欢迎回来，小明"},

      {&en, [](auto& l) { return l.noticeSwitchModeSuccess(l.networkModeTitle(NetworkMode::global)); },
       "Mode switched to Global Mode."},
      {&zhTw, [](auto& l) { return l.noticeSwitchModeSuccess(l.networkModeTitle(NetworkMode::smart)); },
       "當前連接已切換為智能模式。"},
      {&en, [](auto& l) { return l.noticeSwitchingModeMsg("Global Mode"); },
       "Will disconnect and reconnect in Global Mode mode."},
      {&zhTw, [](auto& l) { return l.noticeSwitchingModeMsg("全局模式"); },
       "将断开当前连接，并以全局模式重新建立连接。"},  // shares the Simplified text
      {&ru, [](auto& l) { return l.confirmModeSwitchTitle("Глобальный"); }, "Переключиться на Глобальный"},
      {&zhTw, [](auto& l) { return l.confirmModeSwitchTitle("智能模式"); }, "切换到智能模式"},

      {&en, [](auto& l) { return l.updateExtractFailed("bad header"); }, "Extraction failed: bad header"},
      {&en, [](auto& l) { return l.updateExtractFailed(""); }, "Extraction failed. Please try again."},
      {&ru, [](auto& l) { return l.updateExtractFailed(""); }, "Распаковка не удалась. Повторите попытку."},
      {&zhTw, [](auto& l) { return l.updateExtractFailed("x"); }, "解壓失敗：x"},

      {&en, [](auto& l) { return l.updateHttpStatusFailed(404); },
       "Server returned 404. Please try again later."},
      {&zhCn, [](auto& l) { return l.updateHttpStatusFailed(503); }, "服务器返回 503，请稍后重试。"},

      {&en, [](auto& l) { return l.updateStartFailedDetail("denied", "/tmp/m", "/tmp/u.sh"); },
       "Error: denied\n\nDiagnostic marker: /tmp/m\nUpdate script: /tmp/u.sh"},
      {&zhCn, [](auto& l) { return l.updateStartFailedDetail("e", "m", "s"); },
       "错误：e\n\n诊断标记：m\n更新脚本：s"},

      {&en, [](auto& l) { return l.exitProbeDoneMsg("203.0.113.7", 143); }, "IP: 203.0.113.7, elapsed 143ms"},
      {&en, [](auto& l) { return l.exitProbeDoneMsg("", 5000); }, "No IP returned, elapsed 5000ms"},
      {&ru, [](auto& l) { return l.exitProbeDoneMsg("203.0.113.7", 9); }, "IP: 203.0.113.7, время 9мс"},
      {&ru, [](auto& l) { return l.exitProbeDoneMsg("", 9); }, "IP не возвращён, время 9мс"},
      {&zhTw, [](auto& l) { return l.exitProbeDoneMsg("::1", 12); }, "返回 ::1，耗時 12ms"},
      {&zhCn, [](auto& l) { return l.exitProbeDoneMsg("", 12); }, "未返回 IP，耗时 12ms"},

      {&en, [](auto& l) { return l.removeDeviceConfirm("Office PC"); },
       "Remove \"Office PC\"? This cannot be undone."},
      {&ru, [](auto& l) { return l.removeDeviceConfirm("Ноутбук"); },
       "Удалить \"Ноутбук\"? Действие необратимо."},
      {&zhCn, [](auto& l) { return l.removeDeviceConfirm("我的电脑"); },
       "确定要移除「我的电脑」？该操作不可恢复。"},

      {&en, [](auto& l) { return l.logRecentN(300); }, "Latest 300"},
      {&ru, [](auto& l) { return l.logRecentN(100); }, "Последние 100"},
      {&zhCn, [](auto& l) { return l.logRecentN(500); }, "最近 500 条"},
      {&zhTw, [](auto& l) { return l.logRecentN(500); }, "最近 500 條"},

      {&en, [](auto& l) { return l.luckyDrawWon(1); }, "Congrats! You received 1 hour of membership time."},
      {&en, [](auto& l) { return l.luckyDrawWon(0); }, "Congrats! You received 0 hours of membership time."},
      {&en, [](auto& l) { return l.luckyDrawWon(2); }, "Congrats! You received 2 hours of membership time."},
      {&ru, [](auto& l) { return l.luckyDrawWon(1); }, "Поздравляем! Вы получили 1 час подписки."},
      {&ru, [](auto& l) { return l.luckyDrawWon(24); }, "Поздравляем! Вы получили 24 часа подписки."},
      {&zhCn, [](auto& l) { return l.luckyDrawWon(1); }, "恭喜你！成功获得 1 小时会员时长。"},
      {&zhTw, [](auto& l) { return l.luckyDrawWon(6); }, "恭喜你！成功獲得 6 小時會員時長。"},

      {&en, [](auto& l) { return l.chkVersionNew("1.4.0"); }, "New version v1.4.0 available"},
      {&zhCn, [](auto& l) { return l.chkVersionNew("1.4.0"); }, "发现新版本 v1.4.0"},
      {&en, [](auto& l) { return l.chkVersionNewForce("2.0"); }, "v2.0 required (forced update)"},
      {&ru, [](auto& l) { return l.chkVersionNewForce("2.0"); }, "Требуется v2.0 (принудительное)"},
      {&zhTw, [](auto& l) { return l.chkVersionNewForce("2.0"); }, "發現新版本 v2.0（強制更新）"},

      {&en, [](auto& l) { return l.chkNetworkBlocked(l.chkNetworkRejected()); },
       "UDP 443 blocked (rejected), using VLESS-Reality"},
      {&en, [](auto& l) { return l.chkNetworkBlocked(l.chkNetworkTimeout()); },
       "UDP 443 blocked (no response), using VLESS-Reality"},
      {&en, [](auto& l) { return l.chkNetworkBlocked(""); }, "UDP 443 blocked, using VLESS-Reality"},
      {&zhCn, [](auto& l) { return l.chkNetworkBlocked(l.chkNetworkTimeout()); },
       "UDP 443 不可用（无响应），已切换至 VLESS-Reality"},
  };
  // Row indices locate failures here too, since the expected strings differ by as little as one
  // character.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].text(*cases[i].l10n), cases[i].expected) << "case " << i;
  }
}

// Russian picks the hour word from the number's last digits: a last digit of 1, except 11, gives
// `час`; 2 to 4, except 12 to 14, gives `часа`; everything else gives `часов`. For 22, the last
// digit is 2 and the last two digits are not 12 to 14, so it is `часа`; 112 ends in 12, so it is
// `часов`. A negative −2 takes the same form as 2.
TEST(AppL10nTest, RussianHoursTakeTheFormTheirNumberAsks) {
  const std::pair<int, const char*> cases[] = {
      {1, "час"},    {21, "час"},    {101, "час"},   {2, "часа"},   {4, "часа"},   {22, "часа"},
      {34, "часа"},  {0, "часов"},   {5, "часов"},   {11, "часов"}, {12, "часов"}, {14, "часов"},
      {20, "часов"}, {111, "часов"}, {112, "часов"}, {-2, "часа"},
  };
  for (const auto& [hours, word] : cases) {
    EXPECT_EQ(ru.luckyDrawWon(hours),
              "Поздравляем! Вы получили " + std::to_string(hours) + " " + word + " подписки.");
  }
  // English ignores that rule, so 21 still gets the plural.
  EXPECT_EQ(en.luckyDrawWon(21), "Congrats! You received 21 hours of membership time.");  // unchanged
}

// The heartbeat failure body differs by whether a VPN connection was cut, and every language
// separates the advice sentence with exactly one blank line.
TEST(AppL10nTest, HeartbeatFailureBodyKeepsOneEmptyLineBeforeTheAdvice) {
  EXPECT_EQ(en.noticeHeartbeatFailBody(3, true),
            "Heartbeat request failed 3 consecutive times, unable to verify connection validity. VPN "
            "connection has been automatically disconnected.\n\nPlease check your network and try again.");
  EXPECT_EQ(en.noticeHeartbeatFailBody(5, false),
            "Heartbeat request failed 5 consecutive times, unable to verify account status.\n\n"
            "Please check your network and try again.");
  EXPECT_EQ(zhCn.noticeHeartbeatFailBody(3, false),
            "心跳请求连续 3 次未收到服务器响应，无法确认账号状态有效性。\n\n请检查网络连接后重试。");
  EXPECT_EQ(zhTw.noticeHeartbeatFailBody(3, true),
            "心跳請求連續 3 次未收到伺服器響應，無法確認連接有效性，已自動斷開當前 VPN 連接。\n\n"
            "請檢查網絡連接後重試。");
  EXPECT_EQ(ru.noticeHeartbeatFailBody(4, true),
            "Запрос сердцебиения не получил ответ сервера 4 раз подряд, соединение автоматически "
            "разорвано.\n\nПроверьте сеть и повторите попытку.");
  for (const AppL10n* l10n : {&zhCn, &zhTw, &en, &ru}) {
    for (bool connected : {true, false}) {
      const std::string body = l10n->noticeHeartbeatFailBody(3, connected);
      // Equal first and last positions mean the body contains exactly one `"\n\n"`.
      EXPECT_EQ(body.find("\n\n"), body.rfind("\n\n")) << body;
      // The first newline of any kind must start that pair, so there is no single line break
      // before the blank line. A body with no newline at all gives npos on both sides of both
      // checks, so the exact texts above are what show the blank line exists.
      EXPECT_EQ(body.find('\n'), body.find("\n\n")) << body;
    }
  }
}

// `localizeContinent` translates only names it knows exactly; English names, unknown names and a
// name with a leading space come back unchanged. The Simplified Chinese catalogue returns every
// input unchanged.
TEST(AppL10nTest, ContinentNamesAreTranslatedOnlyWhenKnownExactly) {
  struct Case {
    const AppL10n* l10n;
    std::string name;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {&en, "亚洲", "Asia"},           {&en, "东南亚", "Southeast Asia"},
      {&ru, "北美洲", "Сев. Америка"}, {&ru, "东亚", "Вост. Азия"},
      {&zhTw, "欧洲", "歐洲"},         {&zhTw, "东南亚", "東南亞"},
      {&zhTw, "非洲", "非洲"},         {&zhCn, "亚洲", "亚洲"},
      {&en, "Asia", "Asia"},           {&ru, "Asia", "Asia"},
      {&zhTw, "Asia", "Asia"},         {&zhCn, "Asia", "Asia"},
      {&en, " 亚洲", " 亚洲"},  // no trimming
      {&en, "其他", "其他"},           {&en, "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.l10n->localizeContinent(c.name), c.expected) << c.name;
  }
}

// `userStatus` trims the raw value, including the ideographic and no-break spaces, and ignores
// letter case to match it against status words and the codes 1, 0 and 2. An empty value gives the
// catalogue's unknown text, and an unmatched value comes back exactly as received, surrounding
// spaces included, as `" Banned "` shows.
TEST(AppL10nTest, UserStatusIsNormalisedForMatchingButShownAsReceivedOtherwise) {
  struct Case {
    const AppL10n* l10n;
    std::string raw;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {&en, " Active ", "Active"},
      {&en, "1", "Active"},
      {&en, "NORMAL", "Active"},
      {&en, "enabled\t", "Active"},
      {&en, "0", "Disabled"},
      {&en, "Inactive", "Disabled"},
      {&en, "2", "Expired"},
      {&en, "EXPIRED_AT", "Expired"},
      {&en, "overdue", "Expired"},
      {&en, "\u3000pending\u00a0", "Pending"},  // ideographic and no-break spaces are trimmed too
      {&en, "Suspended", "Suspended"},
      {&en, " Banned ", " Banned "},
      {&en, "", "Unknown"},
      {&ru, "", "Неизвестно"},
      {&zhCn, "", "未知"},
      {&zhTw, "", "未知"},
      {&ru, "active", "Активен"},
      {&ru, "disabled", "Отключён"},
      {&ru, "expire", "Истёк"},
      {&ru, "pending", "Ожидает"},
      {&zhCn, "expired", "已过期"},
      {&zhTw, "expired", "已過期"},
      {&zhTw, "pending", "待生效"},
      {&zhCn, "1", "正常"},
      {&zhTw, "0", "已禁用"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.l10n->userStatus(c.raw), c.expected) << '"' << c.raw << '"';
  }
}

// Each case names the expected text by a pointer to a nullary `AppL10n` getter, so one table is
// checked against all four catalogues. Rules apply in order: blank input gives the generic
// failure, a "today" or already-drawn phrase gives the already-drawn text, a login or token phrase
// gives the login-first text, and anything else gives the generic failure. Matching ignores case,
// so `"Please LOGIN again today"` hits the earlier rule.
TEST(AppL10nTest, LuckyDrawErrorsMapInRuleOrder) {
  struct Case {
    std::string raw;
    std::string_view (AppL10n::*expected)() const noexcept;
  };
  const std::vector<Case> cases = {
      {"", &AppL10n::luckyDrawFailed},
      {" \n ", &AppL10n::luckyDrawFailed},
      {"Already drawn", &AppL10n::alreadyDrawnToday},
      {"you have drawn", &AppL10n::alreadyDrawnToday},
      {"今日已领取", &AppL10n::alreadyDrawnToday},
      {"今日已領取", &AppL10n::alreadyDrawnToday},
      {"请勿重复抽奖", &AppL10n::alreadyDrawnToday},
      // The "today" rule comes before the login rule.
      {"Please LOGIN again today", &AppL10n::alreadyDrawnToday},
      {"Login required", &AppL10n::drawLoginFirst},
      {"missing ACCESS_TOKEN", &AppL10n::drawLoginFirst},
      {"用户未登录", &AppL10n::drawLoginFirst},
      {"用戶未登錄", &AppL10n::drawLoginFirst},
      {"网络连接失败：timeout", &AppL10n::luckyDrawFailed},
      {"server busy", &AppL10n::luckyDrawFailed},
  };
  for (const AppL10n* l10n : {&zhCn, &zhTw, &en, &ru}) {
    for (const Case& c : cases) {
      // The member pointer is called on the catalogue under test, so the expected text follows the
      // language while the rule that picks it stays the same.
      EXPECT_EQ(l10n->localizeLuckyDrawError(c.raw), (l10n->*c.expected)()) << c.raw;
    }
  }
  // These three lines pin the actual English strings behind the three rule outcomes: empty input,
  // a "today" phrase and a "login" phrase.
  EXPECT_EQ(en.localizeLuckyDrawError(""), "Already claimed today, please try again tomorrow.");
  EXPECT_EQ(en.localizeLuckyDrawError("today"), "Claimed today");
  EXPECT_EQ(en.localizeLuckyDrawError("login"), "Login to join");
}

}  // namespace
}  // namespace miraxo
