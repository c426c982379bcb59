// Fixed names and numbers of the TUN helper. Other programs (the core library, installers)
// depend on these exact values.
#pragma once

#include <cstddef>
#include <cstdint>

namespace miraxo::tun {

inline constexpr const char* kVersion = "1.0.0";
inline constexpr const char* kBuild = "20260523";

inline constexpr const char* kServiceName = "MiraxoVPNSvc";
inline constexpr const char* kServiceDisplayName = "MiraxoVPN TUN Service";
inline constexpr const char* kServiceDescription = "MiraxoVPN 常驻虚拟网卡服务，版本 1.0.0";

inline constexpr const char* kIpcHost = "127.0.0.1";
inline constexpr std::uint16_t kIpcPort = 47891;
// The longest request line the service reads.
inline constexpr std::size_t kMaxLineBytes = 65535;
// Test-only: overrides the IPC port for the service and the command line. The installed systemd
// unit unsets it and the helper's commands never pass it on (see README.md).
inline constexpr const char* kPortEnv = "MIRAXOVPN_TUN_HELPER_PORT";
// Opt-in diagnostic log file; without it every log line is discarded.
inline constexpr const char* kLogEnv = "MIRAXOVPN_TUN_LOG";

inline constexpr const char* kAdapterName = "MiraxoVPN";
inline constexpr const char* kAdapterPool = "Meta";
inline constexpr const char* kIdleAddress = "169.254.0.1/24";

// Root-owned configuration written by install-service and read by the service.
inline constexpr const char* kDefaultHelperConfigPath = "/etc/miraxovpn/tun-helper.json";
// Root-owned folder that receives the core's output files.
inline constexpr const char* kDefaultCoreLogDir = "/var/log/miraxovpn-tun";

}  // namespace miraxo::tun
