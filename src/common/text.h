#pragma once
// Small UTF-8 text helpers. "Characters" are Unicode code points; a byte that
// does not start a valid UTF-8 sequence counts as one character of its own.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace miraxo {

// Removes leading and trailing white space, Unicode white space included
// (for example U+3000 IDEOGRAPHIC SPACE and U+00A0 NO-BREAK SPACE).
std::string trim(std::string_view text);
std::string_view trimView(std::string_view text);

// Lower- or upper-cases A-Z / a-z only; every other byte is kept.
std::string toLowerAscii(std::string_view text);
std::string toUpperAscii(std::string_view text);

// Number of characters.
std::size_t codePointLength(std::string_view text);

// The byte ranges of the characters, in order.
std::vector<std::string_view> splitCodePoints(std::string_view text);

// Characters [start, start + count) (count clipped at the end).
std::string codePointSubstr(std::string_view text, std::size_t start,
                            std::size_t count = std::string_view::npos);

// Strict decimal integer: optional blanks around, optional sign, digits only,
// within the range of int64. Anything else gives false.
bool parseDecimalInt(std::string_view text, long long& out);

}  // namespace miraxo
