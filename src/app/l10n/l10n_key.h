#pragma once
// Names of the catalogue's single-text messages. Framework-free.

#include <cstddef>
#include <optional>
#include <string_view>

namespace miraxo {

enum class L10nKey : unsigned short {
#define MIRAXO_L10N_TEXT(key) key,
#include "app/l10n/l10n_keys.inc"
#undef MIRAXO_L10N_TEXT
};

inline constexpr std::size_t kL10nKeyCount = 0
#define MIRAXO_L10N_TEXT(key) +1
#include "app/l10n/l10n_keys.inc"
#undef MIRAXO_L10N_TEXT
    ;

// The key's name as written in code ("errBootstrap").
std::string_view l10nKeyName(L10nKey key) noexcept;

// The key with that exact name, if any. Lets the QML layer ask for texts by name.
std::optional<L10nKey> findL10nKey(std::string_view name) noexcept;

}  // namespace miraxo
