/*
 * Tests ISO-8601 formatting and parsing in local time, conversion from epoch numbers, and the
 * short date formats. Each test that depends on local time first pins the zone with
 * ScopedTimeZone, so results do not vary by machine. Most use UTC+8 with no daylight saving; the
 * daylight-saving test uses US Eastern. Parsing is checked in two ways: as the inverse of
 * formatting, and against a table of accepted variants and rejected inputs.
 */
#include <gtest/gtest.h>

#include "common/date_format.h"
#include "common/iso_time.h"
#include "time_zone.h"

namespace miraxo {
namespace {

using namespace std::chrono;

// Builds an instant from Unix seconds plus microseconds. A negative second with positive micros,
// such as utc(-1, 500000), lands half a second before the epoch.
system_clock::time_point utc(std::int64_t unixSeconds, std::int64_t micros = 0) {
  return system_clock::time_point(seconds(unixSeconds) + microseconds(micros));
}

// 2025-03-01T06:05:09Z, i.e. 14:05:09 at UTC+8
constexpr std::int64_t kT = 1740809109;

// The fraction prints three digits when the microseconds are a whole number of milliseconds, and
// six otherwise. So 120000 µs prints .120, while 120457 prints .120457 and 7 prints .000007.
TEST(IsoTimeTest, FormatsLocalTimeWithMicrosecondsOnlyWhenPresent) {
  test::ScopedTimeZone tz(test::kUtcPlus8);
  struct Case {
    system_clock::time_point tp;
    const char* expected;
  };
  const Case cases[] = {
      {utc(kT, 120000), "2025-03-01T14:05:09.120"},
      {utc(kT, 120457), "2025-03-01T14:05:09.120457"},
      {utc(kT, 7), "2025-03-01T14:05:09.000007"},
      {utc(kT), "2025-03-01T14:05:09.000"},
      {utc(kT) + nanoseconds(999), "2025-03-01T14:05:09.000"},  // below a microsecond is dropped
      {utc(-1, 500000), "1970-01-01T07:59:59.500"},             // before the epoch
  };
  // For utc(-1, 500000) the UTC instant is 1969-12-31T23:59:59.500, and adding eight hours gives
  // 1970-01-01T07:59:59.500. So the fraction stays positive before the epoch.
  for (const auto& c : cases) EXPECT_EQ(formatIsoLocal(c.tp), c.expected);
  // formatIsoUtc ignores the pinned zone and appends Z: 14:05:09 at UTC+8 is 06:05:09Z.
  EXPECT_EQ(formatIsoUtc(utc(kT, 120457)), "2025-03-01T06:05:09.120457Z");
}

// Missing fields default to zero: "2025-03-01T14:05" is kT minus its 9 seconds, and "T14" also
// drops the 5 minutes. An explicit offset takes precedence over the pinned zone, so 07:05:09+0100
// and 01:05:09-05 are both kT. Rejections cover impossible dates such as 2025-02-29 (2025 is not a
// leap year), hour 24, minute 60, a dangling separator or point, trailing text, and years the
// clock cannot hold.
TEST(IsoTimeTest, ParsesWhatItWritesAndCommonVariants) {
  test::ScopedTimeZone tz(test::kUtcPlus8);
  // Each instant must survive both written forms. The local text is read back in the pinned zone;
  // the text ending in Z is read as UTC.
  for (const auto tp : {utc(kT), utc(kT, 120000), utc(kT, 120457), utc(0)}) {
    EXPECT_EQ(parseIsoLocal(formatIsoLocal(tp)), tp) << formatIsoLocal(tp);
    EXPECT_EQ(parseIsoLocal(formatIsoUtc(tp)), tp) << formatIsoUtc(tp);
  }
  struct Case {
    const char* text;
    std::optional<system_clock::time_point> expected;
  };
  const Case cases[] = {
      {"2025-03-01 14:05:09", utc(kT)},
      {"  2025-03-01T14:05:09  ", utc(kT)},
      {"2025-03-01T14:05", utc(kT - 9)},
      {"2025-03-01T14", utc(kT - 9 - 5 * 60)},
      {"20250301T140509", utc(kT)},
      {"2025-03-01T14:05:09,5", utc(kT, 500000)},
      {"2025-03-01T14:05:09.1234567", utc(kT, 123456)},  // beyond microseconds is cut
      {"2025-03-01T06:05:09z", utc(kT)},
      {"2025-03-01T07:05:09+0100", utc(kT)},
      {"2025-03-01T01:05:09-05", utc(kT)},
      {"2025-03-01T14:05:09 +08:00", utc(kT)},
      {"2024-02-29T00:00:00", utc(1709136000)},
      {"", std::nullopt},
      {"2025", std::nullopt},
      {"2025-3-1", std::nullopt},
      {"2025-0301", std::nullopt},
      {"2025-13-01", std::nullopt},
      {"2025-02-29", std::nullopt},
      {"2025-03-01T24:00:00", std::nullopt},
      {"2025-03-01T14:60", std::nullopt},
      {"2025-03-01T14:05:61", std::nullopt},
      {"2025-03-01T14:", std::nullopt},
      {"2025-03-01T14:05:09.", std::nullopt},
      {"2025-03-01T14:0509", std::nullopt},  // mixed separator styles
      {"2025-03-01T14:05:09+25:00", std::nullopt},
      {"2025-03-01T14:05:09 junk", std::nullopt},
      {"2025-03-01x", std::nullopt},
      {"0987-06-05T01:02:03", std::nullopt},  // outside the clock's range
      {"9999-12-31T23:59:59", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = parseIsoLocal(c.text);
    // ASSERT ends the test at the first case whose outcome disagrees, so *c.expected below is
    // reached only when it holds a value.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(*got, *c.expected) << c.text << " -> " << formatIsoUtc(*got);
    }
  }
}

// The same wall-clock noon maps to different UTC hours under US Eastern: the offset is −4 in July
// and −5 in January.
TEST(IsoTimeTest, LocalTimeFollowsDaylightSaving) {
  test::ScopedTimeZone tz(test::kUsEastern);
  // 2025-07-01 12:00 EDT is 16:00Z; 2025-01-15 12:00 EST is 17:00Z.
  EXPECT_EQ(parseIsoLocal("2025-07-01T12:00:00"), utc(1751385600));
  EXPECT_EQ(parseIsoLocal("2025-01-15T12:00:00"), utc(1736960400));
  EXPECT_EQ(formatIsoLocal(utc(1751385600)), "2025-07-01T12:00:00.000");
}

// Values above one trillion are read as milliseconds; smaller ones, including negative ones, are
// seconds. 1'000'000'000'001 is therefore 10^9 s plus 1 ms, while exactly one trillion is still
// seconds and lies past what the clock holds.
TEST(IsoTimeTest, EpochNumbersSwitchFromSecondsToMillisecondsAboveOneTrillion) {
  EXPECT_EQ(fromEpochNumber(1740830400), utc(1740830400));
  EXPECT_EQ(fromEpochNumber(1740830400123), utc(1740830400, 123000));
  EXPECT_EQ(fromEpochNumber(-86400), utc(-86400));
  EXPECT_EQ(fromEpochNumber(1'000'000'000'001), utc(1'000'000'000, 1000));
  EXPECT_FALSE(fromEpochNumber(1'000'000'000'000).has_value());  // seconds, past year 2262
  EXPECT_FALSE(fromEpochNumber(INT64_MAX).has_value());
  EXPECT_FALSE(fromEpochNumber(INT64_MIN).has_value());
  // At the clock's edges: what is accepted is written and read back as the same instant.
  constexpr std::int64_t kEdge = 9'223'372'036;  // whole seconds the clock holds
  // kEdge seconds, its negation, and the same instant written as kEdge*1000 milliseconds are all
  // refused. One second inside each edge is accepted.
  for (const std::int64_t value : {kEdge, -kEdge, kEdge * 1000}) {
    EXPECT_FALSE(fromEpochNumber(value).has_value()) << value;
  }
  for (const std::int64_t value : {kEdge - 1, -(kEdge - 1), (kEdge - 1) * 1000}) {
    const auto time = fromEpochNumber(value);
    ASSERT_TRUE(time.has_value()) << value;
#ifdef _WIN32
    if (value < 0) continue;  // the Windows C runtime reads no local time before 1970
#endif
    // Accepted edge instants must round-trip through local text unchanged, so formatting near the
    // limit cannot produce text the parser then refuses.
    EXPECT_EQ(parseIsoLocal(formatIsoLocal(*time)), time) << value;
  }
}

// Every field is zero-padded, so month 1, day 2, hour 11 (3 + 8) and minute 4 print as 01, 02, 11
// and 04. The three formats differ only in separators and in whether seconds appear.
TEST(DateFormatTest, ZeroPaddedLocalFormats) {
  test::ScopedTimeZone tz(test::kUtcPlus8);
  // 2025-01-02T03:04:05Z is 11:04:05 at UTC+8.
  const auto early = utc(1735787045);
  EXPECT_EQ(formatDateTime(early), "2025-01-02 11:04");
  EXPECT_EQ(formatSlashDateTime(early), "2025/01/02 11:04");
  EXPECT_EQ(formatDateTimeWithSeconds(early), "2025-01-02 11:04:05");
  // Across midnight the local date differs from the UTC one.
  EXPECT_EQ(formatDateTime(utc(1740846600)), "2025-03-02 00:30");  // 2025-03-01T16:30Z
}

}  // namespace
}  // namespace miraxo
