// Texts with parameters, and the mapping of backend values to texts.

#include <array>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/l10n/app_l10n.h"
#include "common/text.h"

namespace miraxo {
namespace {

// "час" after a number in Russian: 1, 21, 31… (not 11) take the singular, 2–4, 22–24… (not
// 12–14) the paucal form, everything else the genitive plural.
std::string_view russianHours(int hours) {
  // The absolute value is taken in long long so INT_MIN cannot overflow, and % 100 keeps only the
  // two digits the rule looks at. For example, 21 ends in 1 and is not 11, so it gives "час". 12
  // ends in 2 but lies in 12–14, so it gives "часов". 111 reduces to 11 and also gives "часов". -3
  // is treated as 3 and gives "часа".
  const long long n = std::llabs(static_cast<long long>(hours)) % 100;
  if (n % 10 == 1 && n != 11) return "час";
  if (n % 10 >= 2 && n % 10 <= 4 && (n < 12 || n > 14)) return "часа";
  return "часов";
}

// The first pass sums the piece sizes, so one reserve covers every append and no reallocation
// happens. An empty list or all-empty pieces give an empty string. The pieces are views and need
// only live until this call returns.
std::string join(std::initializer_list<std::string_view> pieces) {
  std::size_t size = 0;
  for (std::string_view piece : pieces) size += piece.size();
  std::string out;
  out.reserve(size);
  for (std::string_view piece : pieces) out.append(piece);
  return out;
}

// Length of the Unicode white space character (as trimmed by the backend's and
// the UI's string functions) at the start of `text`, or 0.
std::size_t leadingSpaceLength(std::string_view text) {
  if (text.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(text[0]);
  // Single-byte white space: the ASCII space and the control range 0x09–0x0D (tab, line feed,
  // vertical tab, form feed, carriage return).
  if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D)) return 1;
  // Multi-byte forms are compared byte by byte, and only when enough bytes remain. A sequence cut
  // off at the end of the view is therefore not counted, and nothing past the end is read.
  if (text.size() >= 2 && b0 == 0xC2) {
    const auto b1 = static_cast<unsigned char>(text[1]);
    if (b1 == 0x85 || b1 == 0xA0) return 2;  // NEL, NO-BREAK SPACE
  }
  if (text.size() >= 3) {
    const auto b1 = static_cast<unsigned char>(text[1]);
    const auto b2 = static_cast<unsigned char>(text[2]);
    if (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;  // U+1680
    if (b0 == 0xE2 && b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) {
      return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
    }
    if (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;  // U+205F
    if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;  // U+3000 ideographic space
    if (b0 == 0xEF && b1 == 0xBB && b2 == 0xBF) return 3;  // U+FEFF
  }
  // Anything else counts as no white space, including other non-ASCII text.
  return 0;
}

// Tries suffixes of 1, 2 and 3 bytes and accepts one only when leadingSpaceLength consumes exactly
// that many bytes, so a multi-byte character is recognised from its end. For text ending in the
// bytes C2 A0, the 1-byte suffix A0 gives 0. The 2-byte suffix gives 2, which equals its length,
// so 2 is returned.
std::size_t trailingSpaceLength(std::string_view text) {
  for (std::size_t length : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
    if (text.size() >= length && leadingSpaceLength(text.substr(text.size() - length)) == length) {
      return length;
    }
  }
  return 0;
}

// Strips one white-space character at a time from the front, then from the back, until neither end
// matches. A view holding only white space becomes empty. The result points into the caller's
// buffer, so it must not outlive that storage.
std::string_view trimSpace(std::string_view text) {
  while (std::size_t length = leadingSpaceLength(text)) text.remove_prefix(length);
  while (std::size_t length = trailingSpaceLength(text)) text.remove_suffix(length);
  return text;
}

// Only ASCII letters change: the statuses and keywords matched here are ASCII
// or Chinese, which has no case.
bool containsAny(std::string_view text, std::initializer_list<std::string_view> parts) {
  // A plain byte-wise, case-sensitive substring search, which is why callers lower-case the text
  // first. It returns true on the first part found, and an empty list gives false.
  for (std::string_view part : parts) {
    if (text.find(part) != std::string_view::npos) return true;
  }
  return false;
}

// Exact whole-string comparison against each value. No trimming or case folding happens here.
bool isOneOf(std::string_view text, std::initializer_list<std::string_view> values) {
  for (std::string_view value : values) {
    if (text == value) return true;
  }
  return false;
}

// One row of the continent table: the backend's name, used as the lookup key, and its display text
// in each of the other three languages.
struct Continent {
  std::string_view backendName;  // Simplified Chinese, as the backend sends it
  std::string_view en;
  std::string_view ru;
  std::string_view zhTw;
};

// localizeContinent scans these rows in order. The backend names are all distinct, so at most one
// row matches. Where the Traditional name is written the same as the Simplified one, zhTw simply
// repeats it.
constexpr std::array<Continent, 8> kContinents = {{
    {"亚洲", "Asia", "Азия", "亞洲"},
    {"欧洲", "Europe", "Европа", "歐洲"},
    {"北美洲", "North America", "Сев. Америка", "北美洲"},
    {"南美洲", "South America", "Юж. Америка", "南美洲"},
    {"非洲", "Africa", "Африка", "非洲"},
    {"大洋洲", "Oceania", "Океания", "大洋洲"},
    {"东南亚", "Southeast Asia", "ЮВ Азия", "東南亞"},
    {"东亚", "East Asia", "Вост. Азия", "東亞"},
}};

}  // namespace

// `detail` is appended straight after the localized sentence with no separator, so any space or
// line break must come with `detail`. An empty detail leaves just the sentence.
std::string AppL10n::errPortOccupied(std::string_view detail) const {
  const std::string_view sentence = pick({
      .zhCn = "本地端口被其他程序占用了，请关闭相关程序后重试。",
      .zhTw = "本地端口被其他程序佔用了，請關閉相關程序後重試。",
      .en = "A local port is occupied by another application. Please close the conflicting app and try "
            "again.",
      .ru = "Локальный порт занят другим приложением. Закройте конфликтующее приложение и повторите "
            "попытку.",
  });
  return join({sentence, detail});
}

std::string AppL10n::noticeHeartbeatFailBody(int count, bool connected) const {
  // Assembled as head, count, tail. In English, with count 3 and connected true, it reads
  // "Heartbeat request failed 3 consecutive times, unable to verify connection validity. VPN
  // connection has been automatically disconnected.", then a blank line and the network advice.
  const std::string_view head = pick({.zhCn = "心跳请求连续 ",
                                      .zhTw = "心跳請求連續 ",
                                      .en = "Heartbeat request failed ",
                                      .ru = "Запрос сердцебиения не получил ответ сервера "});
  // `connected` only selects the wording. The true branch says the VPN connection was dropped, and
  // the false branch says the account status could not be confirmed. Nothing is disconnected here.
  const std::string_view tail =
      connected ? pick({.zhCn = " 次未收到服务器响应，无法确认连接有效性，已自动断开当前 VPN 连接。\n\n"
                                "请检查网络连接后重试。",
                        .zhTw = " 次未收到伺服器響應，無法確認連接有效性，已自動斷開當前 VPN 連接。\n\n"
                                "請檢查網絡連接後重試。",
                        .en = " consecutive times, unable to verify connection validity. VPN connection "
                              "has been automatically disconnected.\n\nPlease check your network and try "
                              "again.",
                        .ru = " раз подряд, соединение автоматически разорвано.\n\n"
                              "Проверьте сеть и повторите попытку."})
                : pick({.zhCn = " 次未收到服务器响应，无法确认账号状态有效性。\n\n请检查网络连接后重试。",
                        .zhTw = " 次未收到伺服器響應，無法確認賬號狀態有效性。\n\n請檢查網絡連接後重試。",
                        .en = " consecutive times, unable to verify account status.\n\nPlease check your "
                              "network and try again.",
                        .ru = " раз подряд, невозможно подтвердить статус учётной записи.\n\n"
                              "Проверьте сеть и повторите попытку."});
  return join({head, std::to_string(count), tail});
}

std::string AppL10n::noticeSwitchingModeTunMsg(bool tun) const {
  // The mode name is picked first and then placed between two language-specific pieces. Russian
  // uses the genitive "системного прокси" because it follows "в режиме". English with tun false
  // gives "Will disconnect and reconnect in system proxy mode."
  const std::string_view mode =
      tun ? pick({.zhCn = "虚拟网卡", .zhTw = "虛擬網卡", .en = "TUN", .ru = "TUN"})
          : pick({.zhCn = "系统代理", .zhTw = "系統代理", .en = "system proxy", .ru = "системного прокси"});
  return join(
      {pick({.zhCn = "将断开当前连接，并以",
             .zhTw = "將斷開當前連接，並以",
             .en = "Will disconnect and reconnect in ",
             .ru = "Будет переподключение в режиме "}),
       mode, pick({.zhCn = "模式重新建立连接。", .zhTw = "模式重新建立連接。", .en = " mode.", .ru = "."})});
}

std::string AppL10n::quoteHeaderOf(std::string_view name) const {
  // An empty name returns the label alone, so the header never ends in a stray space.
  if (name.empty()) return std::string(supportQuoteLabel());
  return join({supportQuoteLabel(), " ", name});
}

std::string AppL10n::noticeRegionSyncedMsg(int count) const {
  // Russian puts the number last, as in "Обновлено регионов: 5.". The other languages put it
  // between a prefix and a unit, as in "Updated 5 region(s).".
  return join({pick({.zhCn = "已更新 ", .zhTw = "已更新 ", .en = "Updated ", .ru = "Обновлено регионов: "}),
               std::to_string(count),
               pick({.zhCn = " 个地区数据。", .zhTw = " 個地區數據。", .en = " region(s).", .ru = "."})});
}

std::string AppL10n::welcomeBackUser(std::string_view name) const {
  return join(
      {pick({.zhCn = "欢迎回来，", .zhTw = "歡迎回來，", .en = "Welcome back, ", .ru = "С возвращением, "}),
       name});
}

// `modeTitle` is inserted as given. The Chinese texts have no space around it, while the English
// and Russian prefixes end with one.
std::string AppL10n::noticeSwitchModeSuccess(std::string_view modeTitle) const {
  return join({pick({.zhCn = "当前连接已切换为",
                     .zhTw = "當前連接已切換為",
                     .en = "Mode switched to ",
                     .ru = "Режим переключён на "}),
               modeTitle, pick({.zhCn = "。", .zhTw = "。", .en = ".", .ru = "."})});
}

std::string AppL10n::noticeSwitchingModeMsg(std::string_view modeTitle) const {
  // Same shape as noticeSwitchingModeTunMsg, but the mode name comes from the caller rather than
  // from a TUN flag.
  return join({pick({.zhCn = "将断开当前连接，并以",
                     .en = "Will disconnect and reconnect in ",
                     .ru = "Переподключение в режиме "}),
               modeTitle, pick({.zhCn = "重新建立连接。", .en = " mode.", .ru = "."})});
}

std::string AppL10n::confirmModeSwitchTitle(std::string_view modeTitle) const {
  return join({pick({.zhCn = "切换到", .en = "Switch to ", .ru = "Переключиться на "}), modeTitle});
}

// An empty detail gives a complete sentence instead of a prefix that ends in a colon with nothing
// after it.
std::string AppL10n::updateExtractFailed(std::string_view detail) const {
  if (detail.empty()) {
    return std::string(pick({.zhCn = "解压失败，请重试。",
                             .zhTw = "解壓失敗，請重試。",
                             .en = "Extraction failed. Please try again.",
                             .ru = "Распаковка не удалась. Повторите попытку."}));
  }
  return join({pick({.zhCn = "解压失败：",
                     .zhTw = "解壓失敗：",
                     .en = "Extraction failed: ",
                     .ru = "Не удалось распаковать: "}),
               detail});
}

// The status is written in decimal between the two pieces, so 503 gives "Server returned 503.
// Please try again later.".
std::string AppL10n::updateHttpStatusFailed(int status) const {
  return join(
      {pick({.zhCn = "服务器返回 ", .zhTw = "服務器返回 ", .en = "Server returned ", .ru = "Сервер вернул "}),
       std::to_string(status),
       pick({.zhCn = "，请稍后重试。",
             .zhTw = "，請稍後重試。",
             .en = ". Please try again later.",
             .ru = ". Повторите попытку позже."})});
}

std::string AppL10n::updateStartFailedDetail(std::string_view error, std::string_view marker,
                                             std::string_view script) const {
  // The error goes on the first line. After a blank line come the marker line and then the script
  // line, each value following its localized label.
  return join({pick({.zhCn = "错误：", .zhTw = "錯誤：", .en = "Error: ", .ru = "Ошибка: "}), error,
               pick({.zhCn = "\n\n诊断标记：",
                     .zhTw = "\n\n診斷標記：",
                     .en = "\n\nDiagnostic marker: ",
                     .ru = "\n\nДиагностический маркер: "}),
               marker,
               pick({.zhCn = "\n更新脚本：",
                     .zhTw = "\n更新腳本：",
                     .en = "\nUpdate script: ",
                     .ru = "\nСкрипт обновления: "}),
               script});
}

std::string AppL10n::exitProbeDoneMsg(std::string_view ip, std::int64_t elapsedMs) const {
  // The number is written without grouping and the unit follows it with no space: 120 gives
  // "120ms" in English and "120мс" in Russian. An empty `ip` switches to the wording that no
  // address came back.
  const std::string ms = std::to_string(elapsedMs);
  const std::string_view unit = pick({.zhCn = "ms", .en = "ms", .ru = "мс"});
  if (ip.empty()) {
    return join({pick({.zhCn = "未返回 IP，耗时 ",
                       .zhTw = "未返回 IP，耗時 ",
                       .en = "No IP returned, elapsed ",
                       .ru = "IP не возвращён, время "}),
                 ms, unit});
  }
  return join({pick({.zhCn = "返回 ", .zhTw = "返回 ", .en = "IP: ", .ru = "IP: "}), ip,
               pick({.zhCn = "，耗时 ", .zhTw = "，耗時 ", .en = ", elapsed ", .ru = ", время "}), ms, unit});
}

std::string AppL10n::removeDeviceConfirm(std::string_view deviceName) const {
  // The device name sits in corner brackets in Chinese and in straight double quotes in English
  // and Russian. Quotes inside the name are not escaped.
  return join({pick({.zhCn = "确定要移除「", .zhTw = "確定要移除「", .en = "Remove \"", .ru = "Удалить \""}),
               deviceName,
               pick({.zhCn = "」？该操作不可恢复。",
                     .zhTw = "」？該操作不可恢復。",
                     .en = "\"? This cannot be undone.",
                     .ru = "\"? Действие необратимо."})});
}

std::string AppL10n::logRecentN(int count) const {
  // English and Russian add no word after the count, so 50 gives "Latest 50". Chinese appends a
  // measure word.
  return join({pick({.zhCn = "最近 ", .zhTw = "最近 ", .en = "Latest ", .ru = "Последние "}),
               std::to_string(count), pick({.zhCn = " 条", .zhTw = " 條", .en = "", .ru = ""})});
}

std::string AppL10n::luckyDrawWon(int hours) const {
  // English uses the singular only for exactly 1, so 0 and negative values get "hours".
  const bool one = hours == 1;
  // Built for every language before pick, because pick deals in views and the Russian text needs
  // the plural form from russianHours. The local string keeps that text alive until join copies
  // it. For example, 22 gives "Поздравляем! Вы получили 22 часа подписки.".
  const std::string russianTail = join({" ", russianHours(hours), " подписки."});
  return join({pick({.zhCn = "恭喜你！成功获得 ",
                     .zhTw = "恭喜你！成功獲得 ",
                     .en = "Congrats! You received ",
                     .ru = "Поздравляем! Вы получили "}),
               std::to_string(hours),
               pick({.zhCn = " 小时会员时长。",
                     .zhTw = " 小時會員時長。",
                     .en = one ? " hour of membership time." : " hours of membership time.",
                     .ru = russianTail})});
}

std::string AppL10n::chkVersionNew(std::string_view version) const {
  // `version` follows a literal "v", so a value that already starts with "v" would show it twice.
  // Only English adds a word after the version.
  return join({pick({.zhCn = "发现新版本 v",
                     .zhTw = "發現新版本 v",
                     .en = "New version v",
                     .ru = "Доступна версия v"}),
               version, pick({.zhCn = "", .zhTw = "", .en = " available", .ru = ""})});
}

std::string AppL10n::chkVersionNewForce(std::string_view version) const {
  return join({pick({.zhCn = "发现新版本 v", .zhTw = "發現新版本 v", .en = "v", .ru = "Требуется v"}),
               version,
               pick({.zhCn = "（强制更新）",
                     .zhTw = "（強制更新）",
                     .en = " required (forced update)",
                     .ru = " (принудительное)"})});
}

std::string AppL10n::chkNetworkBlocked(std::string_view reason) const {
  // `reason` is inserted with no separator, so it must bring its own spacing or brackets. The
  // Simplified Chinese chkNetworkRejected and chkNetworkTimeout texts, for example, carry
  // full-width parentheses.
  return join({pick({.zhCn = "UDP 443 不可用",
                     .zhTw = "UDP 443 不可用",
                     .en = "UDP 443 blocked",
                     .ru = "UDP 443 заблокирован"}),
               reason,
               pick({.zhCn = "，已切换至 VLESS-Reality",
                     .zhTw = "，已切換至 VLESS-Reality",
                     .en = ", using VLESS-Reality",
                     .ru = ", используется VLESS-Reality"})});
}

std::string AppL10n::localizeContinent(std::string_view name) const {
  // Backend names are already Simplified Chinese, so zhCn returns them untouched without scanning
  // the table.
  if (_language == AppLanguage::zhCn) return std::string(name);
  for (const Continent& continent : kContinents) {
    if (continent.backendName == name) {
      return std::string(pick(
          {.zhCn = continent.backendName, .zhTw = continent.zhTw, .en = continent.en, .ru = continent.ru}));
    }
  }
  // A name not in the table, including an empty one, is shown as received.
  return std::string(name);
}

std::string AppL10n::userStatus(std::string_view rawStatus) const {
  // Matching uses the trimmed, ASCII-lower-cased value, so " Active " and "ENABLED" both count as
  // active. The checks run in order and the first match wins.
  const std::string status = toLowerAscii(trimSpace(rawStatus));
  if (isOneOf(status, {"1", "active", "enabled", "normal"})) {
    return std::string(pick({.zhCn = "正常", .zhTw = "正常", .en = "Active", .ru = "Активен"}));
  }
  if (isOneOf(status, {"0", "disabled", "inactive"})) {
    return std::string(pick({.zhCn = "已禁用", .zhTw = "已禁用", .en = "Disabled", .ru = "Отключён"}));
  }
  if (isOneOf(status, {"2", "expired", "expire", "overdue", "expired_at"})) {
    return std::string(pick({.zhCn = "已过期", .zhTw = "已過期", .en = "Expired", .ru = "Истёк"}));
  }
  if (status == "pending") {
    return std::string(pick({.zhCn = "待生效", .zhTw = "待生效", .en = "Pending", .ru = "Ожидает"}));
  }
  // "Unknown" is shown only for an empty raw value. Any other unmatched value is returned exactly
  // as received, untrimmed and in its original case.
  if (rawStatus.empty()) {
    return std::string(pick({.zhCn = "未知", .zhTw = "未知", .en = "Unknown", .ru = "Неизвестно"}));
  }
  return std::string(rawStatus);
}

// Classifies a backend error by keywords in its trimmed, lower-cased form and returns a view of
// one of three catalogue texts. Already-drawn keywords are checked before login keywords, so a
// message containing both gives alreadyDrawnToday. An empty message or one with no match gives
// luckyDrawFailed.
std::string_view AppL10n::localizeLuckyDrawError(std::string_view rawError) const noexcept {
  // Lower-casing builds a std::string, and this try block is what lets the function keep its
  // noexcept promise.
  try {
    const std::string error = toLowerAscii(trimSpace(rawError));
    if (error.empty()) return luckyDrawFailed();
    if (containsAny(error, {"already", "today", "已领取", "已領取", "重复", "drawn"}))
      return alreadyDrawnToday();
    if (containsAny(error, {"login", "access_token", "未登录", "未登錄"})) return drawLoginFirst();
  } catch (...) {
    // Only an allocation failure can get here; the generic text is still right.
  }
  return luckyDrawFailed();
}

}  // namespace miraxo
