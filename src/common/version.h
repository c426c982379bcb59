#pragma once

#include <string_view>

namespace miraxo {

// Compares dotted versions: negative when `current` is older than `other`, 0
// when equal, positive when newer. Both are trimmed and split at "."; a
// missing part or one that is not a decimal integer counts as 0, so "1.2"
// equals "1.2.0" and "1.10" is newer than "1.9".
int compareVersionStrings(std::string_view current, std::string_view other);

}  // namespace miraxo
