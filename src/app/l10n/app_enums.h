#pragma once
// The small enumerations that the main page's state and the catalogue share.
// They live here, below the controller, because the catalogue names them.

namespace miraxo {

// Traffic routing mode; stored under `ui_network_mode` as "smart" / "global".
enum class NetworkMode { smart, global };

// The stored and logged name of a mode; the runtime profile uses it too.
constexpr const char* networkModeName(NetworkMode mode) {
  return mode == NetworkMode::global ? "global" : "smart";
}

// Transport protocol; stored under `ui_selected_protocol` as "auto", "hysteria2"
// or "vlessReality". `auto` is a keyword, hence the trailing underscore.
enum class VpnProtocol { auto_, hysteria2, vlessReality };

// Navigation sections of the shell, in sidebar order.
enum class AppSection { home, network, reward, messages, support, settings, renew };

}  // namespace miraxo
