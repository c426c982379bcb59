// The reference core's configuration reader. Its program turns a
// ConfigError into an exit code and a message; any other exception would end
// it with a crash, so only ConfigError may leave the reader.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "refcore/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const auto config = miraxo::refcore::parseConfig(text);
    FUZZ_CHECK(config.mixedPort != 0);
  } catch (const miraxo::refcore::ConfigError& e) {
    FUZZ_CHECK(e.exitCode() == 1 || e.exitCode() == 2);
  }
  return 0;
}
