#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace miraxo {

// Percent-encodes every byte except the RFC 3986 unreserved characters
// (A-Z a-z 0-9 - . _ ~), with upper-case hex digits. UTF-8 is encoded byte-wise.
std::string encodeUriComponent(std::string_view text);

// Reverses encodeUriComponent; a "%" not followed by two hex digits gives none.
// "+" is kept as it is.
std::optional<std::string> decodeUriComponent(std::string_view text);

}  // namespace miraxo
