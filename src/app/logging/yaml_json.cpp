/*
 * Converts parsed YAML trees into ordered JSON: maps and sequences recurse, and each scalar is
 * resolved from its text and tag. Plain scalars go through a fixed order of checks (null words,
 * booleans, decimal, 0o octal, 0x hex, then floats), and one that matches none stays text. Scalars
 * with a core tag are resolved the same way but keep the result only when it has the tagged type.
 */
#include "app/logging/yaml_json.h"

#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <regex>
#include <string>

#include "common/json_read.h"

namespace miraxo {
namespace {

using Json = nlohmann::ordered_json;

bool isNullWord(const std::string& s) {
  return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

// An integer literal that does not fit stays text rather than losing digits.
Json integerOrText(const std::string& s, int base, size_t skip, bool negative) {
  // errno is cleared so that an ERANGE seen afterwards comes from this strtoull.
  errno = 0;
  char* end = nullptr;
  const std::string digits = s.substr(skip);
  unsigned long long magnitude = std::strtoull(digits.c_str(), &end, base);
  if (errno == ERANGE || end == digits.c_str() || *end != '\0') return s;
  if (negative) {
    // A negative may reach one past the largest long long: -9223372036854775808 has magnitude
    // 2^63, allowed here, and 0ULL - magnitude wraps to the smallest long long. Unsigned
    // 9223372036854775808 fails the check below and stays text.
    if (magnitude > static_cast<unsigned long long>(std::numeric_limits<long long>::max()) + 1ULL) return s;
    return magnitude == 0 ? Json(0) : Json(static_cast<long long>(0ULL - magnitude));
  }
  if (magnitude > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) return s;
  return static_cast<long long>(magnitude);
}

Json resolvePlain(const std::string& s) {
  if (isNullWord(s)) return nullptr;
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;

  static const std::regex decimal("[-+]?[0-9]+");
  static const std::regex octal("0o[0-7]+");
  static const std::regex hex("0x[0-9a-fA-F]+");
  static const std::regex number(R"([-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?)");
  if (std::regex_match(s, decimal)) {
    const bool negative = s[0] == '-';
    // The sign is skipped before strtoull and reapplied by integerOrText, so "+5" gives 5 and "-5"
    // gives -5. Leading zeros are accepted: "007" becomes 7.
    return integerOrText(s, 10, (s[0] == '-' || s[0] == '+') ? 1 : 0, negative);
  }
  if (std::regex_match(s, octal)) return integerOrText(s, 8, 2, false);
  if (std::regex_match(s, hex)) return integerOrText(s, 16, 2, false);
  if (std::regex_match(s, number)) {
    char* end = nullptr;
    double value = std::strtod(s.c_str(), &end);
    // A literal past the double range, such as 1e400, comes back infinite and stays text.
    if (end && *end == '\0' && std::abs(value) <= std::numeric_limits<double>::max()) return value;
  }
  // .inf and .nan have no JSON form; they stay text, like any other word.
  return s;
}

Json resolveScalar(const YAML::Node& node) {
  const std::string& text = node.Scalar();
  const std::string& tag = node.Tag();
  // "?" is the tag of an untagged plain scalar.
  if (tag == "?") return resolvePlain(text);
  static const std::string core = "tag:yaml.org,2002:";
  if (tag.rfind(core, 0) == 0) {
    const std::string kind = tag.substr(core.size());
    if (kind == "bool" || kind == "int" || kind == "float" || kind == "null") {
      Json resolved = resolvePlain(text);
      // A tagged scalar keeps its resolution only when the type fits: !!int abc stays text, while
      // !!float 3 becomes the integer 3 because any number passes the float test.
      if ((kind == "bool" && resolved.is_boolean()) || (kind == "int" && resolved.is_number_integer()) ||
          (kind == "float" && resolved.is_number()) || (kind == "null" && resolved.is_null())) {
        return resolved;
      }
    }
  }
  // "!" (quoted or block scalars), !!str and any other tag: text.
  return text;
}

}  // namespace

Json yamlToJson(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Undefined:
    case YAML::NodeType::Null:
      return nullptr;
    case YAML::NodeType::Scalar:
      return resolveScalar(node);
    case YAML::NodeType::Sequence: {
      Json out = Json::array();
      for (const auto& item : node) out.push_back(yamlToJson(item));
      return out;
    }
    case YAML::NodeType::Map: {
      Json out = Json::object();
      for (const auto& entry : node) {
        const YAML::Node& key = entry.first;
        // Non-scalar keys are converted and used in their text form. A repeated key name
        // overwrites the earlier value.
        std::string name = key.IsScalar() ? key.Scalar() : textForm(yamlToJson(key));
        out[name] = yamlToJson(entry.second);
      }
      return out;
    }
  }
  return nullptr;
}

Json parseYamlText(std::string_view text) {
  return yamlToJson(YAML::Load(std::string(text)));
}

}  // namespace miraxo
