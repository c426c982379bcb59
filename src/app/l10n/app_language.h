#pragma once
// The UI languages and system language detection. Framework-free.

#include <array>
#include <string>
#include <string_view>

namespace miraxo {

// In this order everywhere (language picker, stored names).
enum class AppLanguage { followSystem, zhCn, zhTw, en, ru };

inline constexpr std::array<AppLanguage, 5> kAppLanguages = {
    AppLanguage::followSystem, AppLanguage::zhCn, AppLanguage::zhTw, AppLanguage::en, AppLanguage::ru};

// The stored form under `ui_language`: the value's own name ("followSystem", "zhCn", ...).
std::string_view appLanguageName(AppLanguage language) noexcept;

// Restores a stored choice: the first value whose name equals `stored` exactly;
// anything else gives followSystem.
AppLanguage appLanguageFromName(std::string_view stored) noexcept;

// Maps a locale name (for example "zh_TW.UTF-8", "zh-Hant-HK", "ru_RU", "en-GB")
// to one of the four real languages. Unknown or empty names give zhCn.
AppLanguage appLanguageFromLocaleName(std::string_view localeName) noexcept;

// The user's locale name as the system reports it: the first non-empty one of
// LC_ALL, LC_MESSAGES and LANG, else the C library's message locale.
// Empty when nothing can be read.
std::string systemLocaleName();

// The effective language of the operating system (never followSystem).
// Reads the locale on every call; never fails (any failure gives zhCn).
AppLanguage detectSystemLanguage() noexcept;

// The chosen language with followSystem replaced by detectSystemLanguage().
AppLanguage effectiveLanguage(AppLanguage chosen) noexcept;

// Tag under which backend texts per language are looked up: "zh-CN", "zh-TW",
// "en" or "ru". followSystem is resolved first.
std::string_view languageTag(AppLanguage language) noexcept;

// True for the two Chinese languages (followSystem is resolved first).
bool isChineseLanguage(AppLanguage language) noexcept;

}  // namespace miraxo
