#pragma once
// Where the running program lives.

#include <filesystem>

namespace miraxo::platform {

// The folder of the running executable; empty when the system cannot say.
std::filesystem::path executableDirectory();

}  // namespace miraxo::platform
