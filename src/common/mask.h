#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace miraxo {

// Fewer than 3 characters become as many "*"; a longer text keeps its first
// and last character with one "*" for each character between.
std::string maskPassword(std::string_view text);

// True for the member names whose values never reach a log in clear:
// password, old_password, new_password, access_token.
bool isSecretKey(std::string_view key);

// A copy of `value` where every secret member, at any depth, is masked with
// maskPassword: texts directly, numbers and booleans through their text form;
// null stays null; arrays and objects under a secret key are masked inside.
nlohmann::ordered_json maskSecrets(const nlohmann::ordered_json& value);

}  // namespace miraxo
