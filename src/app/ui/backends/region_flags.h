#pragma once
// The flags the network page shows beside region names: a fixed table from
// region codes to flag codes, each with an SVG in the app's assets.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace miraxo::ui {

// Every flag code with an image (assets/flags/<lower-case code>.svg).
inline constexpr std::array<std::string_view, 21> kFlagCodes = {"CN", "MO", "HK", "TW", "JP", "KR", "SG",
                                                                "MY", "TH", "PH", "GB", "DE", "FR", "NL",
                                                                "CH", "ES", "IT", "TR", "US", "CA", "MX"};

// The flag code of a region code (compared upper-cased; "UK" shows "GB");
// none for a code outside the table.
std::optional<std::string> regionFlagCode(std::string_view regionCode);

// The flag's image inside the QML module's resources, "" for none.
std::string flagImagePath(std::string_view flagCode);

}  // namespace miraxo::ui
