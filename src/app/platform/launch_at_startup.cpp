/*
 * Turns failure messages into display text: trimmed, with known leading labels removed, or the
 * fallback when nothing is left.
 */
#include "app/platform/launch_at_startup.h"

#include "common/text.h"

namespace miraxo::platform {

std::string normalizeErrorText(const std::string& message, const std::string& fallback) {
  std::string text = trim(message);
  if (text.empty()) return fallback;
  // Each label is checked once, in this order, so "StateError: Exception: x" keeps "Exception: x".
  for (std::string_view prefix : {"Exception:", "StateError:", "Unsupported operation:"}) {
    if (std::string_view(text).starts_with(prefix)) text = trim(std::string_view(text).substr(prefix.size()));
  }
  text = trim(text);
  return text.empty() ? fallback : text;
}

std::string normalizeErrorText(const std::exception_ptr& failure, const std::string& fallback) {
  if (!failure) return fallback;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return normalizeErrorText(std::string(e.what()), fallback);
  } catch (...) {
    return fallback;
  }
}

}  // namespace miraxo::platform
