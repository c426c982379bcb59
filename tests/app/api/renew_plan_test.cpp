/*
 * Checks how RenewPlan reads a plan from JSON and which objects it rejects. It also covers how the
 * plan builds localized duration and per-day price labels, including the two-decimal rounding
 * those labels rely on.
 */
#include "app/api/renew_plan.h"

#include <gtest/gtest.h>

namespace miraxo::api {
namespace {

TEST(RenewPlanTest, ReadsPlanObjectsByTheirRules) {
  // Numbers and booleans arrive as padded strings here. The expectations below show text fields
  // trimmed, "30", "9.90" and " 15 " read as numbers, and an upper-case, padded " TRUE " read as
  // true.
  const Json full = Json::parse(R"({
    "duration_label": " 月卡 ", "days": "30", "usd_price": "9.90", "pay_path_param": " m30 ",
    "member_level": 2, "discount_percent": " 15 ", "is_featured": " TRUE ", "max_devices": "3"})");
  const auto plan = RenewPlan::fromJson(full);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->durationLabel, "月卡");
  EXPECT_EQ(plan->days, 30);
  EXPECT_DOUBLE_EQ(plan->usdPrice, 9.9);
  EXPECT_EQ(plan->payPathParam, "m30");
  EXPECT_EQ(plan->memberLevel, 2);
  EXPECT_EQ(plan->discountPercent, 15);
  EXPECT_TRUE(plan->isFeatured);
  EXPECT_EQ(plan->maxDevices, 3);

  // camelCase aliases and the defaults of optional fields.
  const auto camel = RenewPlan::fromJson(Json::parse(
      R"({"durationLabel": "年卡", "days": 365, "usdPrice": 59, "memberLevel": "x",
          "discountPercent": "", "isFeatured": "yes", "maxDevices": "many"})"));
  ASSERT_TRUE(camel);
  EXPECT_EQ(camel->durationLabel, "年卡");
  // Optional fields that cannot be read fall back instead of rejecting the plan: memberLevel "x"
  // gives 0, an empty discount gives no value, "yes" is not true, and "many" devices gives 1.
  EXPECT_EQ(camel->memberLevel, 0);
  EXPECT_EQ(camel->discountPercent, std::nullopt);
  EXPECT_FALSE(camel->isFeatured);
  EXPECT_EQ(camel->maxDevices, 1);
  // Without a pay path parameter, the effective one is the day count as text. A parameter that is
  // given wins, as the full plan shows with "m30".
  EXPECT_EQ(camel->effectivePayPathParam(), "365");
  EXPECT_EQ(plan->effectivePayPathParam(), "m30");

  // Every entry must make fromJson return nothing. The list covers non-objects, a blank or missing
  // label, and zero, fractional or non-numeric days. It also covers a price that is zero,
  // negative, non-numeric, infinite or missing.
  const char* rejected[] = {
      R"("not a map")",
      R"([1, 2])",
      R"({"duration_label": "  ", "days": 30, "usd_price": 9.9})",
      R"({"days": 30, "usd_price": 9.9})",
      R"({"duration_label": "x", "days": 0, "usd_price": 9.9})",
      R"({"duration_label": "x", "days": 30.5, "usd_price": 9.9})",
      R"({"duration_label": "x", "days": "thirty", "usd_price": 9.9})",
      R"({"duration_label": "x", "days": 30, "usd_price": 0})",
      R"({"duration_label": "x", "days": 30, "usd_price": "-1"})",
      R"({"duration_label": "x", "days": 30, "usd_price": "free"})",
      R"({"duration_label": "x", "days": 30, "usd_price": "inf"})",
      R"({"duration_label": "x", "days": 30})",
  };
  for (const char* text : rejected) EXPECT_FALSE(RenewPlan::fromJson(Json::parse(text))) << text;
}

TEST(RenewPlanTest, LocalizedDurationLabels) {
  // In English, 3 and 30 days both read as one month, 31 through 90 as three months, and 91
  // through 366 as twelve months. 367 falls back to a plain day count. Simplified Chinese returns
  // the stored label for both 30 and 400 days.
  struct Case {
    std::int64_t days;
    AppLanguage language;
    const char* expected;
  } cases[] = {
      {7, AppLanguage::en, "1 Week"},      {3, AppLanguage::en, "1 Month"},
      {30, AppLanguage::en, "1 Month"},    {31, AppLanguage::en, "3 Months"},
      {90, AppLanguage::en, "3 Months"},   {91, AppLanguage::en, "12 Months"},
      {366, AppLanguage::en, "12 Months"}, {367, AppLanguage::en, "367 days"},
      {7, AppLanguage::ru, "1 неделя"},    {30, AppLanguage::ru, "1 месяц"},
      {90, AppLanguage::ru, "3 месяца"},   {365, AppLanguage::ru, "12 месяцев"},
      {400, AppLanguage::ru, "400 дн."},   {7, AppLanguage::zhTw, "1週"},
      {30, AppLanguage::zhTw, "1個月"},    {90, AppLanguage::zhTw, "3個月"},
      {365, AppLanguage::zhTw, "12個月"},  {730, AppLanguage::zhTw, "730天"},
      {30, AppLanguage::zhCn, "标签"},     {400, AppLanguage::zhCn, "标签"},
  };
  for (const auto& c : cases) {
    RenewPlan plan;
    plan.durationLabel = "标签";
    plan.days = c.days;
    EXPECT_EQ(plan.localizedDurationLabel(c.language), c.expected) << c.days;
  }
}

TEST(RenewPlanTest, PerDayLabel) {
  RenewPlan plan;
  plan.days = 30;
  plan.usdPrice = 9.9;
  // 9.9 / 30 = 0.33 per day. The prefix and the dollar amount are the same in every language; only
  // the unit word changes.
  EXPECT_EQ(plan.localizedPerDayLabel(AppLanguage::en), "≈ $0.33/day");
  EXPECT_EQ(plan.localizedPerDayLabel(AppLanguage::ru), "≈ $0.33/день");
  EXPECT_EQ(plan.localizedPerDayLabel(AppLanguage::zhCn), "≈ $0.33/天");
  EXPECT_EQ(plan.localizedPerDayLabel(AppLanguage::zhTw), "≈ $0.33/天");
  // Zero days gives an empty label instead of a division by zero.
  plan.days = 0;
  EXPECT_EQ(plan.localizedPerDayLabel(AppLanguage::en), "");

  // formatTwoDecimals rounds the double as it is stored. 0.125 is exact and rounds up to 0.13,
  // while 9.995 and 1.005 are stored slightly below the half and round down.
  struct Case {
    double value;
    const char* expected;
  } amounts[] = {{0.125, "0.13"},    {0.0, "0.00"},   {2.0 / 3.0, "0.67"},
                 {9.995, "9.99"},  // 9.995 is below the half
                 {99.999, "100.00"}, {1.005, "1.00"}, {12.5, "12.50"}};
  for (const auto& a : amounts) EXPECT_EQ(formatTwoDecimals(a.value), a.expected) << a.value;
}

}  // namespace
}  // namespace miraxo::api
