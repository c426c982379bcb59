/*
 * Maps region codes to the flag codes listed in kFlagCodes and builds the resource path of each
 * flag's SVG.
 */
#include "app/ui/backends/region_flags.h"

#include <algorithm>
#include <cctype>

namespace miraxo::ui {

std::optional<std::string> regionFlagCode(std::string_view regionCode) {
  std::string code(regionCode);
  std::transform(code.begin(), code.end(), code.begin(), [](unsigned char c) { return std::toupper(c); });
  // The alias is checked after upper-casing, so "uk" and "Uk" also give "GB".
  if (code == "UK") return "GB";
  if (std::find(kFlagCodes.begin(), kFlagCodes.end(), code) != kFlagCodes.end()) return code;
  return std::nullopt;
}

std::string flagImagePath(std::string_view flagCode) {
  // An empty flag code gives an empty path rather than a bare ".svg" file name in the flags
  // folder.
  if (flagCode.empty()) return {};
  std::string lower(flagCode);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return ":/Miraxo/Ui/assets/flags/" + lower + ".svg";
}

}  // namespace miraxo::ui
