/*
 * Tests version comparison, password and secret masking, and percent-encoding of URI components.
 * Each version pair is compared in both orders, so the result must flip sign when the arguments
 * swap. Masking is checked per character for single strings and by key inside nested JSON.
 * Encoding is checked as a round trip through decoding, plus malformed escapes.
 */
#include <gtest/gtest.h>

#include "common/mask.h"
#include "common/uri.h"
#include "common/version.h"

namespace miraxo {
namespace {

// Reduces the comparison result to -1, 0 or 1, so the test does not depend on its magnitude: 5
// gives 1 and -3 gives -1.
int sign(int v) {
  return (v > 0) - (v < 0);
}

// Parts compare as numbers, so "1.10" is above "1.9" and "1.02" equals "1.2". Missing parts count
// as 0, so "1.2" equals "1.2.0" and the empty string equals "0".
TEST(VersionTest, CompareVersionStrings) {
  struct Case {
    const char *a, *b;
    int expected;
  };
  const Case cases[] = {
      {"1.2", "1.2.0", 0},     {"1.10", "1.9", 1},     {"1.9", "1.10", -1},
      {" 2.0.1 ", "2.0.1", 0}, {"1.2.3", "1.2.4", -1}, {"2", "1.99.99", 1},
      {"1.a.3", "1.0.3", 0},   {"1..2", "1.0.2", 0},   {"", "0", 0},
      {"", "0.0.1", -1},       {"v1.2", "0.2", 0},     {"1.2-beta", "1.0", 0},  // non-numeric parts are 0
      {"1.02", "1.2", 0},      {"10.0.0", "9.9.9", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sign(compareVersionStrings(c.a, c.b)), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(sign(compareVersionStrings(c.b, c.a)), -c.expected) << c.b << " vs " << c.a;
  }
}

// Up to two characters are fully starred. From three on, the first and last stay and the rest
// become stars, counted in code points: "密码很长" keeps 密 and 长, and the emoji in "a😀b" becomes a
// single star.
TEST(MaskTest, MaskPasswordCountsCharacters) {
  struct Case {
    const char *in, *out;
  };
  const Case cases[] = {
      {"", ""},
      {"a", "*"},
      {"ab", "**"},
      {"abc", "a*c"},
      {"secret1", "s*****1"},
      {"abcdef", "a****f"},
      {"密码", "**"},
      {"密码很长", "密**长"},
      {"a😀b", "a*b"},
  };
  for (const auto& c : cases) EXPECT_EQ(maskPassword(c.in), c.out) << c.in;
}

// Values under password, access_token, old_password and new_password are masked wherever they sit,
// including strings nested in arrays and objects below such a key. The number 12345 is masked as
// its digits and null stays null. The similar key "passwords" is untouched. ordered_json keeps key
// order, so the dump can be compared as text.
TEST(MaskTest, MaskSecretsAtAnyDepthKeepsOrderAndOtherValues) {
  const auto in = nlohmann::ordered_json::parse(R"({
    "username": "alice", "password": "hunter22",
    "payload": {"access_token": "tok123456", "device_id": "d1", "old_password": "ab", "new_password": 12345},
    "list": [{"password": null}, {"access_token": ["abcd", {"x": "wxyz"}]}],
    "passwords": "not a secret key"
  })");
  const auto out = maskSecrets(in);
  EXPECT_EQ(
      out.dump(),
      R"({"username":"alice","password":"h******2",)"
      R"("payload":{"access_token":"t*******6","device_id":"d1","old_password":"**","new_password":"1***5"},)"
      R"("list":[{"password":null},{"access_token":["a**d",{"x":"w**z"}]}],)"
      R"("passwords":"not a secret key"})");
  // The input is left alone.
  EXPECT_EQ(in["password"], "hunter22");
  EXPECT_EQ(maskSecrets("plain").dump(), R"("plain")");
}

TEST(UriTest, EncodeKeepsOnlyUnreservedCharacters) {
  struct Case {
    const char *in, *out;
  };
  const Case cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b+c&d=e/f?g#h%", "a%20b%2Bc%26d%3De%2Ff%3Fg%23h%25"},
      {"中", "%E4%B8%AD"},
      {"\n\x01", "%0A%01"},
      {"!*'()", "%21%2A%27%28%29"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encodeUriComponent(c.in), c.out) << c.in;
    EXPECT_EQ(decodeUriComponent(c.out), std::string(c.in)) << c.out;
  }
  // Decoding accepts lowercase hex and leaves '+' as a plus sign rather than a space.
  EXPECT_EQ(decodeUriComponent("%e4%b8%ad+"), std::string("中+"));
  // A percent sign without two hex digits after it makes decoding return no value.
  for (const char* bad : {"%", "%4", "%G0", "abc%2"})
    EXPECT_FALSE(decodeUriComponent(bad).has_value()) << bad;
}

}  // namespace
}  // namespace miraxo
