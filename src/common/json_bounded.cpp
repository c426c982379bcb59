/*
 * Refuses deeply nested JSON before parsing it. A linear bracket count runs first, and only text
 * within the depth limit reaches the parser, which is asked for a discarded value rather than an
 * exception on malformed input.
 */
#include "common/json_bounded.h"

namespace miraxo {

bool jsonNestsDeeperThan(std::string_view text, std::size_t maxDepth) {
  std::size_t depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    // Brackets inside string literals are skipped; the escape flag stops an escaped quote from
    // ending the string.
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        if (++depth > maxDepth) return true;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return false;
}

nlohmann::ordered_json parseJsonBounded(std::string_view text, std::size_t maxDepth) {
  if (jsonNestsDeeperThan(text, maxDepth))
    return nlohmann::ordered_json(nlohmann::ordered_json::value_t::discarded);
  return nlohmann::ordered_json::parse(text.begin(), text.end(), nullptr, false);
}

}  // namespace miraxo
