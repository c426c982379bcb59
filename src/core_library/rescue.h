#pragma once
// Network rescue: a diagnosis of the machine's network set-up and a repair of
// what can safely be repaired.

#include <nlohmann/json.hpp>

namespace miraxo::corelib {

nlohmann::ordered_json diagnoseNetwork();
nlohmann::ordered_json repairNetwork();

}  // namespace miraxo::corelib
