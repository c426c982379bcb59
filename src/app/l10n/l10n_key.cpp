/*
 * Lists every key's name in enum order by stringizing the same key list that defines L10nKey, and
 * maps keys to names and back.
 */
#include "app/l10n/l10n_key.h"

#include <array>

namespace miraxo {
namespace {

constexpr std::array<std::string_view, kL10nKeyCount> kKeyNames = {
#define MIRAXO_L10N_TEXT(key) #key,
#include "app/l10n/l10n_keys.inc"
#undef MIRAXO_L10N_TEXT
};

}  // namespace

std::string_view l10nKeyName(L10nKey key) noexcept {
  const auto index = static_cast<std::size_t>(key);
  // An out-of-range value gives an empty view.
  return index < kKeyNames.size() ? kKeyNames[index] : std::string_view();
}

std::optional<L10nKey> findL10nKey(std::string_view name) noexcept {
  // Linear, case-sensitive search.
  for (std::size_t i = 0; i < kKeyNames.size(); ++i) {
    if (kKeyNames[i] == name) return static_cast<L10nKey>(i);
  }
  return std::nullopt;
}

}  // namespace miraxo
