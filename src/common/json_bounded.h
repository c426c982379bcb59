#pragma once
// Parsing JSON that comes from outside the process (backend answers,
// envelopes, replies of the proxy core and of the TUN helper). Deeply nested
// documents are refused before they are parsed: copying, printing or comparing
// a value recurses once per level, so a small text nested many thousand levels
// deep would otherwise overflow the stack.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

namespace miraxo {

// No answer of ours nests anywhere near this deep.
inline constexpr std::size_t kMaxJsonDepth = 64;

// True when arrays and objects in `text` nest deeper than `maxDepth` (a
// scalar has depth 0, "[]" and "{}" depth 1). Counts brackets outside strings
// without parsing, so it is linear and needs no stack.
bool jsonNestsDeeperThan(std::string_view text, std::size_t maxDepth = kMaxJsonDepth);

// The parsed value, or a discarded value (is_discarded()) when `text` is not
// JSON or nests deeper than `maxDepth`.
nlohmann::ordered_json parseJsonBounded(std::string_view text, std::size_t maxDepth = kMaxJsonDepth);

}  // namespace miraxo
