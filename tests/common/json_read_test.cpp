/*
 * Tests the readers that pull loosely typed values out of parsed JSON: text, flags, clamped
 * integers, status and locale tags, per-language messages, and timestamps. Most tests are a table
 * of JSON texts with the value each must yield, parsed through j. Every failure message prints the
 * input that caused it. The date tests install a UTC+8 zone for their scope, because strings
 * without an offset and date-only strings are read as local time.
 */
#include "common/json_read.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/iso_time.h"
#include "time_zone.h"

namespace miraxo {
namespace {

using namespace std::chrono;

Json j(const char* text) {
  return Json::parse(text);
}

TEST(JsonReadTest, TextValueAndTextForm) {
  struct Case {
    const char* json;
    const char* expected;
  };
  const Case cases[] = {
      {R"(" padded ")", " padded "},  // texts are not trimmed
      {R"("")", ""},
      {"12", "12"},
      {"-3", "-3"},
      {"18446744073709551615", "18446744073709551615"},
      {"2.5", "2.5"},
      {"true", "true"},
      {"null", "fallback"},
      {R"({"a":[1,"x"]})", R"({"a":[1,"x"]})"},
  };
  // Non-text values come back in their JSON text form, including a full object dumped compactly.
  // Only null falls back to the given default.
  for (const auto& c : cases) EXPECT_EQ(readText(j(c.json), "fallback"), c.expected) << c.json;
  EXPECT_EQ(readText(nullptr, "fb"), "fb");
  EXPECT_EQ(readText(nullptr), "");
}

TEST(JsonReadTest, AliasListTakesFirstPresentKeyEvenWhenUnreadable) {
  const Json obj = j(R"({"a": null, "b": "", "c": "later", "n": "abc"})");
  // `a` is null (not present), `b` is present though empty and wins over `c`.
  EXPECT_EQ(readTextAt(obj, {"a", "b", "c"}, "dflt"), "");
  // Null counts as absent, so when every listed key is missing or null, the default is returned.
  EXPECT_EQ(readTextAt(obj, {"missing", "a"}, "dflt"), "dflt");
  // The first present key decides even when its value is not a number.
  EXPECT_EQ(readIntAt(j(R"({"level":"abc","vip_level":3})"), {"level", "vip_level"}), 0);
  // A value that is not an object has no keys to find.
  EXPECT_EQ(firstPresent(j("[1,2]"), {"a"}), nullptr);
  EXPECT_TRUE(isPresent(obj, "b"));
  EXPECT_FALSE(isPresent(obj, "a"));
  // member returns the stored null, while isPresent treats that same null as absent.
  EXPECT_NE(member(obj, "a"), nullptr);
}

TEST(JsonReadTest, BooleanReader) {
  struct Case {
    const char* json;
    bool expected;
  };
  // Numbers are true when nonzero. Texts are trimmed and compared without case against a small set
  // of words, so "y" and "" are false. Arrays, objects and null are false.
  const Case cases[] = {
      {"true", true},    {"false", false},      {"1", true},           {"0", false},       {"-2", true},
      {"0.0", false},    {"0.5", true},         {R"(" TRUE ")", true}, {R"("Yes")", true}, {R"("on")", true},
      {R"("1")", true},  {R"("0")", false},     {R"("y")", false},     {R"("")", false},   {"null", false},
      {"[true]", false}, {R"({"a":1})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(readBool(j(c.json)), c.expected) << c.json;
  EXPECT_FALSE(readBool(nullptr));
}

TEST(JsonReadTest, IntegerReader) {
  struct Case {
    const char* json;
    std::int64_t expected;
  };
  // Fractions are cut toward zero, and a text must be a plain integer after trimming.
  // 9223372036854774784 is 2^63 − 1024, the largest double below 2^63, so it is kept exactly while
  // 2^63 clamps.
  const Case cases[] = {
      {"42", 42},
      {"-42", -42},
      {"3.9", 3},
      {"-3.9", -3},
      {"1e300", INT64_MAX},
      {"18446744073709551615", INT64_MAX},
      {R"(" 17 ")", 17},
      {R"("17.5")", 0},
      {R"("abc")", 0},
      {R"("")", 0},
      {"true", 0},
      {"null", 0},
      {"[5]", 0},
      // The edges of 64 bits: 2^63 itself no longer fits and clamps.
      {"9223372036854775808.0", INT64_MAX},
      {"9223372036854774784.0", 9223372036854774784},
      {"-9223372036854775808.0", INT64_MIN},
      {"-1e300", INT64_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(readInt(j(c.json)), c.expected) << c.json;
  // Values no JSON text carries but a caller's Json can.
  EXPECT_EQ(readInt(Json(std::nan(""))), 0);
  EXPECT_EQ(readInt(Json(HUGE_VAL)), INT64_MAX);
  EXPECT_EQ(readInt(Json(-HUGE_VAL)), INT64_MIN);
  EXPECT_EQ(parseDateTime(Json(std::nan(""))), std::nullopt);
  EXPECT_EQ(parseDateTime(Json(HUGE_VAL)), std::nullopt);
}

TEST(JsonReadTest, StatusNormaliser) {
  struct Case {
    const char* in;
    const char* expected;
  };
  // An empty or blank status counts as active, and a word outside the known sets is returned
  // untrimmed.
  const Case cases[] = {
      {"1", "1"},       {" Active ", "1"},      {"ENABLED", "1"},         {"true", "1"},
      {"0", "0"},       {"Disabled", "0"},      {"inactive", "0"},        {"FALSE", "0"},
      {"2", "expired"}, {"Expired", "expired"}, {"expire", "expired"},    {" overdue", "expired"},
      {"", "1"},        {"   ", "1"},           {" Banned ", " Banned "},  // unknown: as it came
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeStatus(std::string_view(c.in)), c.expected) << c.in;

  // Over JSON values: a number goes through its text form, absence means active.
  const Json two = 2;
  const Json null;
  EXPECT_EQ(normalizeStatus(&two), "expired");
  EXPECT_EQ(normalizeStatus(&null), "1");
  EXPECT_EQ(normalizeStatus(static_cast<const Json*>(nullptr)), "1");
}

TEST(JsonReadTest, LocaleTagNormaliser) {
  struct Case {
    const char* in;
    const char* expected;
  };
  // Only four results exist, zh-CN, zh-TW, en and ru. Any other tag gives an empty string.
  const Case cases[] = {
      {"zh_CN", "zh-CN"}, {"zh-Hans", "zh-CN"}, {" ZH ", "zh-CN"},    {"zh-tw", "zh-TW"},
      {"zh_HK", "zh-TW"}, {"zh-MO", "zh-TW"},   {"zh-Hant", "zh-TW"}, {"EN-us", "en"},
      {"en_GB", "en"},    {"en", "en"},         {"RU_ru", "ru"},      {"ru", "ru"},
      {"ja", ""},         {"en-AU", ""},        {"zh-SG", ""},        {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeLocaleTag(c.in), c.expected) << c.in;
}

TEST(JsonReadTest, MessageCollectorKeepsKnownTagsAndLetsLaterCandidatesWin) {
  const Json first = j(R"({"zh_CN":" 超出 ","EN-us":"Too many","ja":"多すぎ","ru":"  "})");
  const Json second = j(R"({"en":"Device limit","zh-TW":3})");
  const Json notAnObject = j(R"(["en"])");
  const Json messages = collectMessages({&first, nullptr, &notAnObject, &second});
  // Tags are normalised and values trimmed. Unknown tags and blank values are dropped, and null or
  // non-object candidates are skipped. A number becomes its text, and second's "en" replaces
  // first's "Too many".
  EXPECT_EQ(messages.dump(), R"({"zh-CN":"超出","en":"Device limit","zh-TW":"3"})");

  const Json answer = j(R"({"messages":{"en":"a"},"message_i18n":{"en":"b","ru":"c"}})");
  const Json data = j(R"({"device_limit_messages":{"ru":"d"}})");
  // Keys are walked in the listed order across both sources, so "en" goes a then b and "ru" goes c
  // then d, with the last write kept each time.
  EXPECT_EQ(
      collectMessagesFrom({&answer, &data}, {"messages", "message_i18n", "device_limit_messages"}).dump(),
      R"({"en":"b","ru":"d"})");
}

TEST(JsonReadTest, DateParser) {
  test::ScopedTimeZone tz(test::kUtcPlus8);
  const auto at = [](std::int64_t unixSeconds, int millis = 0) {
    return system_clock::time_point(seconds(unixSeconds) + milliseconds(millis));
  };
  struct Case {
    const char* json;
    std::optional<system_clock::time_point> expected;
  };
  // Numbers above 1000000000000 are milliseconds, and at or below that they are seconds. A
  // date-only text is local midnight, 20 hours before the 20:00 local time that unix 1740830400 is
  // in UTC+8.
  const Case cases[] = {
      {"1740830400", at(1740830400)},                // ten digits: seconds
      {"1740830400123", at(1740830400, 123)},        // thirteen digits: milliseconds
      {"1000000000001", at(1000000000, 1)},          // just past the boundary: milliseconds
      {"1000000000000", std::nullopt},               // the boundary is seconds (year 33658): unholdable
      {"1740830400.9", at(1740830400)},              // truncated
      {R"(" 1740830400 ")", at(1740830400)},         // decimal text
      {R"("2025-03-01 20:00:00")", at(1740830400)},  // local (UTC+8), blank for T
      {R"("2025-03-01T20:00:00.250")", at(1740830400, 250)},
      {R"("2025-03-01T12:00:00Z")", at(1740830400)},
      {R"("2025-03-01 12:00:00 Z")", at(1740830400)},  // only the first blank becomes T
      {R"("2025-03-01T14:00:00+02:00")", at(1740830400)},
      {R"("2025-03-01")", at(1740830400 - 20 * 3600)},  // local midnight
      {R"("")", std::nullopt},
      {R"("   ")", std::nullopt},
      {R"("yesterday")", std::nullopt},
      {R"("2025-02-30 10:00")", std::nullopt},
      {"null", std::nullopt},
      {"true", std::nullopt},
      {"{}", std::nullopt},
      {"9223372036854775807", std::nullopt},  // beyond the clock's range
      {"1e300", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = parseDateTime(j(c.json));
    // Asserting on presence first makes the dereference below only run when both sides hold a
    // value.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.json;
    if (got) {
      EXPECT_EQ(*got, *c.expected) << c.json << " -> " << formatIsoUtc(*got);
    }
  }
  EXPECT_FALSE(parseDateTime(nullptr).has_value());
}

TEST(JsonReadTest, FirstDateTimeSearchOrder) {
  test::ScopedTimeZone tz(test::kUtcPlus8);
  const auto secs = [](const std::optional<system_clock::time_point>& tp) {
    // -1 stands for "nothing found", since every expected value here is positive.
    return tp ? duration_cast<seconds>(tp->time_since_epoch()).count() : -1;
  };
  // Named keys of the object come before anything nested, in the fixed order.
  EXPECT_EQ(secs(findFirstDateTime(j(R"({"data":{"heartbeat_at":100},"time":200,"server_time":300})"))), 300);
  // Unreadable named keys are passed over.
  EXPECT_EQ(secs(findFirstDateTime(j(R"({"heartbeat_at":"soon","now":"","current_time":400})"))), 400);
  // Depth first, in member order, arrays element by element.
  EXPECT_EQ(secs(findFirstDateTime(
                j(R"({"a":{"b":[{"x":1},{"timestamp":500}]},"c":{"time":600},"created_at":700})"))),
            500);
  // The object inside the array is reached by walking the elements in order. Eight hours after
  // local midnight at the epoch in UTC+8 is unix second 10.
  EXPECT_EQ(secs(findFirstDateTime(j(R"([1, "x", {"now": "1970-01-01T08:00:10"}])"))), 10);
  // created_at is not among the searched names, so a value under it is never picked up, and the
  // empty list adds nothing.
  EXPECT_EQ(secs(findFirstDateTime(j(R"({"created_at":700,"list":[]})"))), -1);
  // A bare text at the top has no key to be found under, so it is not read as a date.
  EXPECT_EQ(secs(findFirstDateTime(j(R"("2025-03-01")"))), -1);
}

}  // namespace
}  // namespace miraxo
