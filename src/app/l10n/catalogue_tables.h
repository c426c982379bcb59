#pragma once
// Internal to the catalogue: the per-language text tables. Each language source
// fills one table from a list of (key, text) entries that is checked at compile
// time, so a key given twice or forgotten stops the build.

#include <array>
#include <cstddef>
#include <string_view>

#include "app/l10n/l10n_key.h"

namespace miraxo::l10n_detail {

using TextTable = std::array<std::string_view, kL10nKeyCount>;
using TextList = std::array<std::string_view, 3>;

struct TextEntry {
  L10nKey key;
  std::string_view text;
};

struct LanguageTexts {
  // An empty text means "no text of its own"; only Traditional Chinese has
  // such keys, and they show the Simplified Chinese text.
  TextTable texts;
  TextList logTunFilesItems;
  TextList logTunFocusItems;
  TextList logTunCurrentBehaviorItems;
};

template <std::size_t N>
constexpr bool hasDuplicateKeys(const TextEntry (&entries)[N]) {
  std::array<bool, kL10nKeyCount> seen{};
  for (const TextEntry& entry : entries) {
    const auto index = static_cast<std::size_t>(entry.key);
    if (seen[index]) return true;
    seen[index] = true;
  }
  return false;
}

template <std::size_t N>
constexpr TextTable buildTable(const TextEntry (&entries)[N]) {
  TextTable table{};
  for (const TextEntry& entry : entries) table[static_cast<std::size_t>(entry.key)] = entry.text;
  return table;
}

constexpr std::size_t countMissing(const TextTable& table) {
  std::size_t missing = 0;
  for (std::string_view text : table) missing += text.empty() ? 1 : 0;
  return missing;
}

// Keys for which Traditional Chinese deliberately shows the Simplified text.
inline constexpr std::array<L10nKey, 37> kSimplifiedOnlyKeys = {
    L10nKey::logsLabel,
    L10nKey::expiresPrefix,
    L10nKey::sectionReward,
    L10nKey::sectionMessages,
    L10nKey::iUnderstand,
    L10nKey::noticeSynced,
    L10nKey::cancelLabel,
    L10nKey::tunModeChip,
    L10nKey::recommendedLabel,
    L10nKey::deviceCountSuffix,
    L10nKey::supportQuoteLabel,
    L10nKey::chkStatusWarning,
    L10nKey::chkStatusSuccess,
    L10nKey::chkStatusPending,
    L10nKey::networkRescueStatusNormal,
    L10nKey::passwordHint,
    L10nKey::noticeChangePasswordSuccess,
    L10nKey::updateNow,
    L10nKey::updateAvailable,
    L10nKey::actionsLabel,
    L10nKey::notSyncedLabel,
    L10nKey::hintLabel,
    L10nKey::deviceIdLabel,
    L10nKey::removeLabel,
    L10nKey::logLevelInfo,
    L10nKey::logLevelSuccess,
    L10nKey::logLevelWarn,
    L10nKey::logCatOther,
    L10nKey::logCatHeartbeat,
    L10nKey::logCatAll,
    L10nKey::hourUnit,
    L10nKey::personUnit,
    L10nKey::supportImageAlt,
    L10nKey::yesterdayLabel,
    L10nKey::supportAgentLabel,
    L10nKey::supportSelfLabel,
    L10nKey::chkVersionOk,
};

// True when exactly the keys of kSimplifiedOnlyKeys are without a text.
constexpr bool missingExactlySimplifiedOnly(const TextTable& table) {
  std::array<bool, kL10nKeyCount> expected{};
  for (L10nKey key : kSimplifiedOnlyKeys) expected[static_cast<std::size_t>(key)] = true;
  for (std::size_t i = 0; i < kL10nKeyCount; ++i) {
    if (table[i].empty() != expected[i]) return false;
  }
  return true;
}

const LanguageTexts& simplifiedChineseTexts() noexcept;
const LanguageTexts& traditionalChineseTexts() noexcept;
const LanguageTexts& englishTexts() noexcept;
const LanguageTexts& russianTexts() noexcept;

}  // namespace miraxo::l10n_detail
