/*
 * Tests the UTF-8 text helpers. trim strips only leading and trailing Unicode white space. The
 * code-point functions count each undecodable byte as one character. parseDecimalInt accepts only
 * surrounding blanks, one optional sign and decimal digits that fit in 64 bits.
 */
#include "common/text.h"

#include <gtest/gtest.h>

namespace miraxo {
namespace {

TEST(TextTest, TrimRemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {" \t\r\n abc \n", "abc"},
      {"\u3000\u00a0中文 字\u3000", "中文 字"},  // ideographic and no-break spaces
      {"a\u3000b", "a\u3000b"},                  // inner blanks stay
      {"\u200b x", "\u200b x"},                  // zero-width space is not white space
      {" \xff ", "\xff"},                        // a stray byte is kept, blanks around it go
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << "input: [" << c.in << "]";
}

TEST(TextTest, CodePointsCountCharactersAndStrayBytes) {
  EXPECT_EQ(codePointLength(""), 0u);
  EXPECT_EQ(codePointLength("abc"), 3u);
  // Two CJK characters of three bytes each plus one four-byte emoji give 3 code points from 10
  // bytes.
  EXPECT_EQ(codePointLength("密码😀"), 3u);
  EXPECT_EQ(codePointLength("a\xff\xfe"), 3u);
  EXPECT_EQ(codePointLength("\xe4\xb8"), 2u);  // truncated sequence: one character per byte
  EXPECT_EQ(codePointSubstr("密码😀x", 1, 2), "码😀");
  EXPECT_EQ(codePointSubstr("密码", 1), "码");
  // Start index 5 lies past both characters, so the result is empty rather than an error.
  EXPECT_EQ(codePointSubstr("密码", 5, 2), "");
  EXPECT_EQ(toLowerAscii("AbC-Ä"), "abc-Ä");
}

// "9223372036854775808" is one more than INT64_MAX, so it fails. Its negation is exactly INT64_MIN
// and must parse, so the sign cannot be applied after the magnitude has already overflowed.
TEST(TextTest, ParseDecimalIntIsStrict) {
  struct Case {
    const char* in;
    bool ok;
    long long value;
  };
  const Case cases[] = {
      {"42", true, 42},
      {" -7 ", true, -7},
      {"+5", true, 5},
      {"007", true, 7},
      {"", false, 0},
      {"-", false, 0},
      {"+-5", false, 0},
      {"1.5", false, 0},
      {"12a", false, 0},
      {"0x1F", false, 0},
      {"1 2", false, 0},
      {"9223372036854775808", false, 0},
      {"-9223372036854775808", true, INT64_MIN},
  };
  for (const auto& c : cases) {
    long long v = 0;
    EXPECT_EQ(parseDecimalInt(c.in, v), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.in;
    }
  }
}

}  // namespace
}  // namespace miraxo
