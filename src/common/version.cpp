/*
 * Compares dotted versions part by part as integers, padding the shorter list with zeros.
 */
#include "common/version.h"

#include <vector>

#include "common/text.h"

namespace miraxo {
namespace {

std::vector<long long> versionParts(std::string_view text) {
  const auto t = trimView(text);
  std::vector<long long> parts;
  std::size_t start = 0;
  for (;;) {
    const auto dot = t.find('.', start);
    long long value = 0;
    // Every segment yields a part, so "" gives [0] and "1..2" gives [1, 0, 2]; an unparseable part
    // such as "3a" counts as 0.
    if (!parseDecimalInt(t.substr(start, dot == std::string_view::npos ? t.npos : dot - start), value))
      value = 0;
    parts.push_back(value);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

}  // namespace

int compareVersionStrings(std::string_view current, std::string_view other) {
  const auto a = versionParts(current);
  const auto b = versionParts(other);
  const auto n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const long long x = i < a.size() ? a[i] : 0;
    const long long y = i < b.size() ? b[i] : 0;
    // "2.0" against "1.99.5" is decided at the first part, 2 > 1, and returns 1 without looking
    // further.
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace miraxo
