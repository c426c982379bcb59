#pragma once
// The core library's exports as the app calls them. Each entry takes its C
// type from the library's own header, so a changed signature fails the build
// here instead of a call at run time. The app never links the library: the
// header only declares, and the addresses come from the opened file.

#include "core_library/miraxovpn_core.h"

namespace miraxo::core {

// One export: its name in the library and its address, null when the opened
// file lacks it.
template <typename Fn>
struct CoreExport {
  const char* name;
  Fn* address = nullptr;
};

// Every export the app uses, each named once (type and name from the same
// identifier).
#define MIRAXO_CORE_EXPORTS(X)    \
  X(StartZurazozUror)             \
  X(StopZurazozUror)              \
  X(QueryStatus)                  \
  X(SetDevMode)                   \
  X(QueryGuardianStatus)          \
  X(AcknowledgeGuardianReconnect) \
  X(QueryURLTestHealth)           \
  X(ProbeExitIP)                  \
  X(DiagnoseNetworkRescue)        \
  X(RepairNetworkRescue)          \
  X(GetConnectionLogs)            \
  X(ClearConnectionLogs)          \
  X(TunServiceInstall)            \
  X(TunServiceStatus)             \
  X(QueryEffectiveAPIConfig)      \
  X(EncryptAPIEnvelope)           \
  X(DecryptAPIEnvelope)           \
  X(PostEncryptedAPI)             \
  X(PostEncryptedAPIWithURL)      \
  X(FreeCString)

// The resolved table of one opened library.
struct CoreExports {
#define MIRAXO_DECLARE_CORE_EXPORT(symbol) CoreExport<decltype(::symbol)> symbol{#symbol};
  MIRAXO_CORE_EXPORTS(MIRAXO_DECLARE_CORE_EXPORT)
#undef MIRAXO_DECLARE_CORE_EXPORT

  // Fills every address through `lookup` (name -> address or null).
  template <typename Lookup>
  void resolve(Lookup&& lookup) {
#define MIRAXO_RESOLVE_CORE_EXPORT(symbol) \
  symbol.address = reinterpret_cast<decltype(symbol.address)>(lookup(#symbol));
    MIRAXO_CORE_EXPORTS(MIRAXO_RESOLVE_CORE_EXPORT)
#undef MIRAXO_RESOLVE_CORE_EXPORT
  }
};

// The two shapes of text export: no argument, or one JSON text.
using TextExport = CoreExport<char*()> CoreExports::*;
using TextArgExport = CoreExport<char*(const char*)> CoreExports::*;
using VoidExport = CoreExport<void()> CoreExports::*;

}  // namespace miraxo::core
