#pragma once
// Reading YAML configuration into JSON values, so that the file and the core
// library's JSON configuration are read by the same rules.

#include <nlohmann/json.hpp>
#include <string_view>

namespace YAML {
class Node;
}

namespace miraxo {

// Converts a YAML node by the YAML 1.2 core schema: a plain scalar is null
// (~, null, empty), a boolean (true/false in the three spellings), an integer
// (decimal, 0o octal, 0x hex) or a float; every other scalar, and every quoted
// or block scalar, is text. So `true` is a boolean while "true", yes and on
// are texts. Map keys become their text.
nlohmann::ordered_json yamlToJson(const YAML::Node& node);

// Parses the first document of `text`. Throws YAML::Exception on a syntax error.
nlohmann::ordered_json parseYamlText(std::string_view text);

}  // namespace miraxo
