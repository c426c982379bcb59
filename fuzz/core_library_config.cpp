// The core library's reading of config/api.yaml over its embedded defaults.
// A file value only replaces a default of the same kind, so whatever the file
// holds, every default key keeps its kind; a file that cannot be read is
// reported (the caller keeps the defaults) rather than crashing the library.
// Keys that name programs come only from the installation's file: a merge
// without them leaves them at their defaults.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "core_library/config.h"
#include "fuzz_check.h"

using miraxo::corelib::json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const json& defaults = miraxo::corelib::embeddedConfig();
  json merged;
  try {
    merged = miraxo::corelib::mergeYamlOverDefaults(defaults, text);
  } catch (const std::exception&) {
    return 0;
  }
  FUZZ_CHECK(merged.is_object());
  for (const auto& [key, fallback] : defaults.items()) {
    const auto it = merged.find(key);
    FUZZ_CHECK(it != merged.end());
    FUZZ_CHECK(it->type() == fallback.type() || (it->is_number_integer() && fallback.is_number_integer()));
  }
  return 0;
}
