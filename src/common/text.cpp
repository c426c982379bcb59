/*
 * Implements the UTF-8 helpers on one forward decoder. decodeAt validates a sequence and yields
 * its code point, and charLenAt turns an invalid byte into a one-byte character. Trimming,
 * splitting, counting and substrings all step through text with these two, while case mapping
 * touches ASCII letters only.
 */
#include "common/text.h"

#include <charconv>
#include <cstdint>
#include <limits>

namespace miraxo {
namespace {

// Length of the valid UTF-8 sequence at `i`, or 0 when the byte there does
// not start one (overlong forms, surrogates and values past U+10FFFF are
// invalid). `cp` receives the code point.
std::size_t decodeAt(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid.
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    cp = (cp << 6) | (b & 0x3F);
  }
  // The minimum rejects overlong forms: C0 80 decodes to 0, which is below the two-byte minimum of
  // 0x80.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

std::size_t charLenAt(std::string_view s, std::size_t i) {
  char32_t cp = 0;
  const auto len = decodeAt(s, i, cp);
  return len == 0 ? 1 : len;
}

// Checks a fixed white-space set that includes U+FEFF, so trimView strips that character at either
// end.
bool isSpace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

std::string_view trimView(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t cp = 0;
    const auto len = decodeAt(text, begin, cp);
    // An invalid byte stops the leading scan, because it counts as a non-space character.
    if (len == 0 || !isSpace(cp)) break;
    begin += len;
  }
  // Walk forward again to find the last non-space character; UTF-8 cannot be
  // decoded reliably backwards when it may be malformed.
  std::size_t end = begin;
  std::size_t i = begin;
  while (i < text.size()) {
    char32_t cp = 0;
    auto len = decodeAt(text, i, cp);
    const bool space = len != 0 && isSpace(cp);
    if (len == 0) len = 1;
    i += len;
    // end trails the last non-space character: for "a b " it stops after "b", and all-blank text
    // leaves end equal to begin, giving the empty view.
    if (!space) end = i;
  }
  return text.substr(begin, end - begin);
}

std::string trim(std::string_view text) {
  return std::string(trimView(text));
}

std::string toLowerAscii(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string toUpperAscii(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::vector<std::string_view> splitCodePoints(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto len = charLenAt(text, i);
    out.push_back(text.substr(i, len));
    i += len;
  }
  return out;
}

std::size_t codePointLength(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); i += charLenAt(text, i)) ++n;
  return n;
}

std::string codePointSubstr(std::string_view text, std::size_t start, std::size_t count) {
  std::size_t i = 0;
  // A start past the end stops at the end of the text, giving the empty text instead of failing.
  for (std::size_t n = 0; n < start && i < text.size(); ++n) i += charLenAt(text, i);
  std::size_t j = i;
  for (std::size_t n = 0; n < count && j < text.size(); ++n) j += charLenAt(text, j);
  return std::string(text.substr(i, j - i));
}

bool parseDecimalInt(std::string_view text, long long& out) {
  auto t = trimView(text);
  if (!t.empty() && t.front() == '+') {
    t.remove_prefix(1);
    // A plus followed by a minus, as in "+-5", is refused; otherwise from_chars would accept the
    // minus.
    if (!t.empty() && t.front() == '-') return false;
  }
  if (t.empty()) return false;
  long long value = 0;
  const auto* first = t.data();
  const auto* last = t.data() + t.size();
  // from_chars rejects a leading plus, which is why the plus was removed above, and it reports
  // out-of-range values as an error.
  const auto [ptr, ec] = std::from_chars(first, last, value, 10);
  // The whole trimmed text must be consumed, so "12 3" and "12a" both fail.
  if (ec != std::errc() || ptr != last) return false;
  out = value;
  return true;
}

}  // namespace miraxo
