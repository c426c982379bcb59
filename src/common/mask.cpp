/*
 * Masks secret values for logging. maskSecrets walks the JSON tree, and once a member name matches
 * isSecretKey, every scalar below that member is replaced by maskPassword applied to its text
 * form.
 */
#include "common/mask.h"

#include <array>

#include "common/json_read.h"
#include "common/text.h"

namespace miraxo {

std::string maskPassword(std::string_view text) {
  const auto chars = splitCodePoints(text);
  // Counts are in code points, so a 2-character text gives "**" and "abcdef" gives "a****f".
  if (chars.size() < 3) return std::string(chars.size(), '*');
  std::string out(chars.front());
  out.append(chars.size() - 2, '*');
  out.append(chars.back());
  return out;
}

bool isSecretKey(std::string_view key) {
  static constexpr std::array<std::string_view, 4> kKeys = {"password", "old_password", "new_password",
                                                            "access_token"};
  for (const auto k : kKeys) {
    if (k == key) return true;
  }
  return false;
}

namespace {

Json maskValue(const Json& value, bool secret) {
  if (value.is_object()) {
    Json out = Json::object();
    // The secret flag is inherited, so an array or object under "password" is masked at every
    // depth inside it.
    for (const auto& [k, v] : value.items()) out[k] = maskValue(v, secret || isSecretKey(k));
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& v : value) out.push_back(maskValue(v, secret));
    return out;
  }
  if (!secret || value.is_null()) return value;
  return maskPassword(textForm(value));
}

}  // namespace

nlohmann::ordered_json maskSecrets(const nlohmann::ordered_json& value) {
  return maskValue(value, false);
}

}  // namespace miraxo
