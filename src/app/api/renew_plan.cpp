/*
 * Reads renewal plan objects under snake_case or camelCase keys, rejects any plan whose label,
 * days or price is unusable, and writes plans back under the snake_case keys. The private helpers
 * convert whatever JSON type is present into text before parsing it, so both 30 and "30" are
 * accepted. The label methods choose wording from the day count and compute a per-day price, and
 * formatTwoDecimals rounds that price from the decimal digits of the double instead of using
 * printf's own rounding.
 */
#include "app/api/renew_plan.h"

#include <cmath>
#include <cstdio>
#include <regex>

#include "common/text.h"

namespace miraxo::api {
namespace {

// The text form of the first alias present (exists and not null).
std::string textAt(const Json& obj, KeyList keys) {
  const Json* value = firstPresent(obj, keys);
  // textForm accepts any JSON type, which lets a numeric or string value go through the same
  // parsing.
  return value ? textForm(*value) : std::string();
}

std::optional<std::int64_t> integerAt(const Json& obj, KeyList keys) {
  long long out = 0;
  // The firstPresent check separates an absent key from unparsable text, and both give nullopt.
  if (!firstPresent(obj, keys) || !parseDecimalInt(trimView(textAt(obj, keys)), out)) return std::nullopt;
  return out;
}

// A plain decimal number ("9.9", "10", "1e2"); no hex, inf or nan.
std::optional<double> parseDecimalNumber(std::string_view raw) {
  // The whole trimmed text must match, so "9.9", "10.", ".5" and "1e2" pass, while "0x10", "inf",
  // "nan" and "1,5" fail. The regex is built once and then reused.
  static const std::regex number(R"([-+]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)?)");
  const std::string text = trim(raw);
  if (!std::regex_match(text, number)) return std::nullopt;
  const double value = std::strtod(text.c_str(), nullptr);
  // A text that matches the regex can still overflow; for example, "1e400" gives infinity and is
  // rejected.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

std::optional<RenewPlan> RenewPlan::fromJson(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  RenewPlan plan;
  plan.durationLabel = trim(textAt(value, {"duration_label", "durationLabel"}));
  // A plan needs a non-empty trimmed label, days above zero and a price above zero, and nullopt is
  // returned as soon as one of these fails.
  if (plan.durationLabel.empty()) return std::nullopt;

  const auto days = integerAt(value, {"days"});
  if (!days || *days <= 0) return std::nullopt;
  plan.days = *days;

  const auto price = firstPresent(value, {"usd_price", "usdPrice"})
                         ? parseDecimalNumber(textAt(value, {"usd_price", "usdPrice"}))
                         : std::nullopt;
  // Because the test is written as !(price > 0), it rejects zero and negative prices.
  if (!price || !(*price > 0)) return std::nullopt;
  plan.usdPrice = *price;

  plan.payPathParam = trim(textAt(value, {"pay_path_param", "payPathParam"}));
  // A missing or unparsable member level gives 0 and maxDevices gives 1, while discountPercent
  // stays absent.
  plan.memberLevel = integerAt(value, {"member_level", "memberLevel"}).value_or(0);
  plan.discountPercent = integerAt(value, {"discount_percent", "discountPercent"});
  // Only a value whose trimmed, lowercased text is exactly "true" counts, so "yes" or 1 leaves the
  // plan unfeatured.
  plan.isFeatured = toLowerAscii(trim(textAt(value, {"is_featured", "isFeatured"}))) == "true";
  plan.maxDevices = integerAt(value, {"max_devices", "maxDevices"}).value_or(1);
  return plan;
}

Json RenewPlan::toJson() const {
  Json out = Json::object();
  out["duration_label"] = durationLabel;
  out["days"] = days;
  out["usd_price"] = usdPrice;
  out["pay_path_param"] = payPathParam;
  out["member_level"] = memberLevel;
  // An absent discount is written as null, which fromJson reads back as absent.
  out["discount_percent"] = discountPercent ? Json(*discountPercent) : Json(nullptr);
  out["is_featured"] = isFeatured;
  out["max_devices"] = maxDevices;
  return out;
}

std::string RenewPlan::effectivePayPathParam() const {
  // For example, a 30-day plan with no configured parameter gives "30".
  return payPathParam.empty() ? std::to_string(days) : payPathParam;
}

std::string RenewPlan::localizedDurationLabel(AppLanguage language) const {
  struct Words {
    const char *week, *month, *quarter, *daysSuffix, *year;
  };
  static constexpr Words en{"1 Week", "1 Month", "3 Months", " days", "12 Months"};
  static constexpr Words ru{"1 неделя", "1 месяц", "3 месяца", " дн.", "12 месяцев"};
  static constexpr Words zhTw{"1週", "1個月", "3個月", "天", "12個月"};

  const Words* words = nullptr;
  // Simplified Chinese, and any value not listed, keeps the configured label unchanged.
  switch (effectiveLanguage(language)) {
    case AppLanguage::en:
      words = &en;
      break;
    case AppLanguage::ru:
      words = &ru;
      break;
    case AppLanguage::zhTw:
      words = &zhTw;
      break;
    default:
      return durationLabel;
  }
  // Exactly 7 is tested first, so 1 to 6 days read as one month.
  if (days == 7) return words->week;
  // For example, 14 days reads as one month, 60 as three months, 365 or 366 as twelve months, and
  // 400 as "400 days".
  if (days <= 30) return words->month;
  if (days <= 90) return words->quarter;
  if (days > 366) return std::to_string(days) + words->daysSuffix;
  return words->year;
}

std::string RenewPlan::localizedPerDayLabel(AppLanguage language) const {
  // This avoids dividing by zero. For example, 9.9 / 30 = 0.33 gives "≈ $0.33/day".
  if (days < 1) return {};
  const std::string amount = formatTwoDecimals(usdPrice / static_cast<double>(days));
  switch (effectiveLanguage(language)) {
    case AppLanguage::en:
      return "≈ $" + amount + "/day";
    case AppLanguage::ru:
      return "≈ $" + amount + "/день";
    default:
      // Both Chinese forms use the 天 suffix.
      return "≈ $" + amount + "/天";
  }
}

std::string formatTwoDecimals(double value) {
  // A non-finite or negative value is formatted as "0.00".
  if (!std::isfinite(value) || value < 0) value = 0;
  // Values from 1e15 upward use printf's own two-decimal rounding.
  if (value >= 1e15) {
    char plain[64];
    std::snprintf(plain, sizeof plain, "%.2f", value);
    return plain;
  }
  // Round the exact decimal expansion of the double, so that a true half
  // (0.125) goes up instead of to even.
  char buffer[512];
  // Sixty fraction digits are printed, so the digits after the second decimal are available for
  // the rounding decision.
  std::snprintf(buffer, sizeof buffer, "%.60f", value);
  std::string digits(buffer);
  const size_t point = digits.find('.');
  std::string whole = digits.substr(0, point);
  std::string frac = digits.substr(point + 1, 2);
  // Only the third decimal is compared. For example, 0.125 prints as 0.125000…, its third decimal
  // is 5, so "012" becomes "013" and the result is "0.13".
  const bool up = digits[point + 3] >= '5';
  std::string number = whole + frac;
  if (up) {
    // The carry runs through trailing nines. For example, 99.999 has the digits 9999 and rounds up
    // to 0000; a 1 is then inserted in front, giving 100.00.
    int i = static_cast<int>(number.size()) - 1;
    while (i >= 0 && number[static_cast<size_t>(i)] == '9') number[static_cast<size_t>(i--)] = '0';
    if (i < 0) {
      number.insert(number.begin(), '1');
    } else {
      ++number[static_cast<size_t>(i)];
    }
  }
  // The last two digits become the decimals, and a full carry adds one digit to the whole part.
  return number.substr(0, number.size() - 2) + "." + number.substr(number.size() - 2);
}

}  // namespace miraxo::api
