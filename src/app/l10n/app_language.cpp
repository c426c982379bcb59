/*
 * Converts between AppLanguage values and their stored names, and maps the system's locale name to
 * one of the four concrete languages. detectSystemLanguage gets the name from systemLocaleName,
 * which checks environment variables first and then the Windows user locale or the C library's
 * message locale, and passes it to appLanguageFromLocaleName. effectiveLanguage, languageTag and
 * isChineseLanguage all resolve followSystem through detectSystemLanguage, so each such call reads
 * the locale again. Failures anywhere along that path give zhCn.
 */
#include "app/l10n/app_language.h"

#include <clocale>
#include <cstdlib>

#include "common/text.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace miraxo {
namespace {

// substr clamps to the text's length, so a text shorter than the prefix compares unequal and
// nothing is thrown.
bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

std::string_view appLanguageName(AppLanguage language) noexcept {
  switch (language) {
    case AppLanguage::followSystem:
      return "followSystem";
    case AppLanguage::zhCn:
      return "zhCn";
    case AppLanguage::zhTw:
      return "zhTw";
    case AppLanguage::en:
      return "en";
    case AppLanguage::ru:
      return "ru";
  }
  // Reached only for a value outside the enumerators.
  return "followSystem";
}

AppLanguage appLanguageFromName(std::string_view stored) noexcept {
  for (AppLanguage language : kAppLanguages) {
    if (appLanguageName(language) == stored) return language;
  }
  return AppLanguage::followSystem;
}

AppLanguage appLanguageFromLocaleName(std::string_view localeName) noexcept {
  try {
    // Lower-casing first lets "zh_TW" and "zh-Hant" match the lower-case markers. "C", "POSIX" and
    // empty names match no prefix and fall through to zhCn.
    const std::string name = toLowerAscii(localeName);
    if (startsWith(name, "zh")) {
      // Any Traditional marker anywhere, e.g. zh_TW, zh-Hant-CN, zh_HK.UTF-8.
      for (std::string_view marker : {"tw", "hk", "mo", "hant"}) {
        if (contains(name, marker)) return AppLanguage::zhTw;
      }
      return AppLanguage::zhCn;
    }
    if (startsWith(name, "ru")) return AppLanguage::ru;
    if (startsWith(name, "en")) return AppLanguage::en;
  } catch (...) {
  }
  return AppLanguage::zhCn;
}

std::string systemLocaleName() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    // Empty variables are skipped, so an empty LC_ALL does not hide LANG.
    if (value != nullptr && *value != '\0') return value;
  }
#ifdef _WIN32
  // The user's display locale, such as "zh-TW" or "en-US".
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  // The returned count includes the terminating null, so the loop stops one short of it. A failed
  // call returns 0 and leaves the result empty. Non-ASCII characters become '?', which no language
  // marker contains.
  const int n = ::GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH);
  std::string out;
  for (int i = 0; i + 1 < n; ++i) out += name[i] < 0x80 ? static_cast<char>(name[i]) : '?';
  return out;
#else
  // Only a query: passing nullptr never changes the process locale.
  const char* current = std::setlocale(LC_MESSAGES, nullptr);
  return current != nullptr ? std::string(current) : std::string();
#endif
}

AppLanguage detectSystemLanguage() noexcept {
  try {
    // systemLocaleName can throw while building its string, and that case falls back to zhCn.
    return appLanguageFromLocaleName(systemLocaleName());
  } catch (...) {
    return AppLanguage::zhCn;
  }
}

AppLanguage effectiveLanguage(AppLanguage chosen) noexcept {
  return chosen == AppLanguage::followSystem ? detectSystemLanguage() : chosen;
}

std::string_view languageTag(AppLanguage language) noexcept {
  switch (effectiveLanguage(language)) {
    case AppLanguage::zhTw:
      return "zh-TW";
    case AppLanguage::en:
      return "en";
    case AppLanguage::ru:
      return "ru";
    default:
      return "zh-CN";
  }
}

bool isChineseLanguage(AppLanguage language) noexcept {
  const AppLanguage effective = effectiveLanguage(language);
  return effective == AppLanguage::zhCn || effective == AppLanguage::zhTw;
}

}  // namespace miraxo
