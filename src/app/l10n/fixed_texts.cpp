/*
 * Returns per-language texts that live outside the catalogue. Each one resolves the chosen
 * language through effectiveLanguage and picks the English, the Russian or a shared Chinese
 * string, and a separate Traditional Chinese string where one is given.
 */
#include "app/l10n/fixed_texts.h"

namespace miraxo::fixed_text {
namespace {

// Chooses by the effective language; both Chinese languages share `chinese`
// unless a Traditional text is given.
std::string_view choose(AppLanguage language, std::string_view en, std::string_view ru,
                        std::string_view chinese, std::string_view traditional = {}) noexcept {
  switch (effectiveLanguage(language)) {
    case AppLanguage::en:
      return en;
    case AppLanguage::ru:
      return ru;
    case AppLanguage::zhTw:
      // An empty Traditional text falls back to the shared Chinese one. Only
      // startupWatchdogSkipped passes its own.
      return traditional.empty() ? chinese : traditional;
    default:
      return chinese;
  }
}

}  // namespace

// followSystem is resolved first, so a Traditional Chinese system also gets the Chinese name.
std::string_view firstWindowTitle(AppLanguage language) noexcept {
  return isChineseLanguage(language) ? kAppNameChinese : kAppNameLatin;
}

std::string_view startupWatchdogSkipped(AppLanguage language) noexcept {
  return choose(language, "Timeout, version check skipped", "Таймаут, проверка пропущена",
                "请求超时，版本检测已跳过", "請求超時，版本檢測已跳過");
}

std::string_view signInSyncedTitle(AppLanguage language) noexcept {
  return choose(language, "Synced", "Синхронизировано", "已同步");
}

std::string_view modeSwitchCancel(AppLanguage language) noexcept {
  return choose(language, "Cancel", "Отмена", "取消");
}

std::string_view gotIt(AppLanguage language) noexcept {
  return choose(language, "Got it", "Понятно", "知道了");
}

std::string_view chatYesterday(AppLanguage language) noexcept {
  return choose(language, "Yesterday", "Вчера", "昨天");
}

std::string_view inviteRowHourUnit(AppLanguage language) noexcept {
  return choose(language, "h", "ч", "小时");
}

}  // namespace miraxo::fixed_text
