#pragma once
// One renewal plan shown on the renewal page, as configured.

#include <cstdint>
#include <optional>
#include <string>

#include "app/l10n/app_language.h"
#include "common/json_read.h"

namespace miraxo::api {

struct RenewPlan {
  std::string durationLabel;
  std::int64_t days = 0;
  double usdPrice = 0;
  std::string payPathParam;
  std::int64_t memberLevel = 0;
  std::optional<std::int64_t> discountPercent;
  bool isFeatured = false;
  std::int64_t maxDevices = 1;

  // Reads one plan object (snake_case keys first, then camelCase). None when
  // `value` is not an object or its label, days or price break the rules.
  static std::optional<RenewPlan> fromJson(const Json& value);
  Json toJson() const;

  // The pay path parameter, or the number of days when none is configured.
  std::string effectivePayPathParam() const;

  // "1 Week", "1 Month", "3 Months", "12 Months" or "N days" (and the Russian
  // and Traditional Chinese forms); Simplified Chinese keeps durationLabel.
  // followSystem is resolved to the system language first.
  std::string localizedDurationLabel(AppLanguage language) const;

  // "≈ $0.33/day" (price per day, two decimals); empty below one day.
  std::string localizedPerDayLabel(AppLanguage language) const;
};

// A decimal number with exactly two decimals, halves rounded up
// (0.125 gives "0.13"). `value` must be finite and not negative.
std::string formatTwoDecimals(double value);

}  // namespace miraxo::api
