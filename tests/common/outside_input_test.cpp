// Guards for text that arrives from outside: nesting bounds and URL checks.
#include <gtest/gtest.h>

#include <string>

#include "common/json_bounded.h"
#include "common/web_url.h"

namespace miraxo {
namespace {

// Builds `depth` openers followed by as many closers, so nested(64) is sixty-four '[' then
// sixty-four ']', a nesting depth of 64.
std::string nested(std::size_t depth, char open = '[', char close = ']') {
  return std::string(depth, open) + std::string(depth, close);
}

// The cases pin the bound at depth 64. A bare nest of 64 arrays parses and 65 does not. The
// wrapping object counts as one level, so the object plus 63 arrays (64 levels) passes and the
// object plus 64 arrays (65 levels) fails. Malformed, truncated and empty text must also be
// refused.
TEST(BoundedJsonTest, RefusesDeepNestingAndKeepsEverythingElse) {
  const struct {
    std::string text;
    bool parsed;
  } cases[] = {
      {R"({"ok":true,"data":{"list":[1,2,{"x":null}]}})", true},
      {"42", true},
      {nested(64), true},
      {nested(65), false},
      {nested(100000), false},
      {"{\"a\":" + nested(63) + "}", true},
      {"{\"a\":" + nested(64) + "}", false},
      // Brackets inside texts, escaped quotes included, do not count.
      {"[\"" + std::string(200, '[') + "\\\"" + std::string(200, '{') + "\"]", true},
      {"not json", false},
      {"", false},
      {"[1,2", false},
  };
  for (const auto& c : cases) {
    // parseJsonBounded reports refusal by returning a discarded value, so is_discarded() is the
    // whole verdict. The failure message shows only the first 80 characters because one input is
    // 200,000 bytes long.
    const auto value = parseJsonBounded(c.text);
    EXPECT_EQ(!value.is_discarded(), c.parsed) << c.text.substr(0, 80);
  }
  // Three braces nest three levels deep, which is deeper than 2.
  EXPECT_TRUE(jsonNestsDeeperThan(nested(3, '{', '}'), 2));
  // Four closers come before the single opener, so the deepest level reached is 1, and 1 is not
  // deeper than 1.
  EXPECT_FALSE(jsonNestsDeeperThan("]]]][", 1)) << "stray closers never make the count wrap";
}

// `web` is the plain form check and `httpsOrLoopback` adds the scheme policy. Plain http passes
// only for a 127.x.x.x address, localhost in any letter case, or [::1]. Rows that are rejected by
// both checks include: credentials before '@', other schemes, empty or repeated ports, ports above
// 65535, unclosed or non-IP brackets, and spaces, newlines or backslashes. In every row where
// httpsOrLoopback is true, web is also true.
TEST(WebUrlTest, HttpsOrLoopbackOnly) {
  const struct {
    const char* url;
    bool web;
    bool httpsOrLoopback;
  } cases[] = {
      {"https://api.example.com", true, true},
      {"HTTPS://api.example.com:8443/x?y#z", true, true},
      {"https://[2001:db8::1]:443/", true, true},
      {"http://api.example.com", true, false},
      {"http://127.0.0.1:8080/api", true, true},
      {"http://127.9.8.7", true, true},
      {"http://localhost:3000", true, true},
      {"http://LocalHost", true, true},
      {"http://[::1]:8080", true, true},
      {"http://128.0.0.1", true, false},
      {"http://127.0.0.1.evil.example", true, false},
      {"http://127.0.0.1@evil.example/", false, false},
      {"https://user:pw@api.example.com", false, false},
      {"ftp://api.example.com", false, false},
      {"javascript:alert(1)", false, false},
      {"file:///etc/passwd", false, false},
      {"https://", false, false},
      {"https:///path", false, false},
      {"https://host:", false, false},
      {"https://host:70000", false, false},
      {"https://host:80:81", false, false},
      {"https://[::1", false, false},
      {"https://[not-ip]", false, false},
      {"https://exa mple.com", false, false},
      {"https://example.com\n", false, false},
      {"https://example.com\\@evil", false, false},
      {"//example.com", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isWebUrl(c.url), c.web) << c.url;
    EXPECT_EQ(isHttpsOrLoopbackUrl(c.url), c.httpsOrLoopback) << c.url;
  }
}

}  // namespace
}  // namespace miraxo
