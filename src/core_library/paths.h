#pragma once
// Where the library and its files live.

#include <filesystem>

namespace miraxo::corelib {

/// The running program (/proc/self/exe); empty when unknown.
std::filesystem::path executablePath();
/// The folder holding this shared library.
std::filesystem::path libraryDir();
/// $XDG_DATA_HOME/miraxovpn, else ~/.local/share/miraxovpn; throws
/// std::runtime_error when the user has no home folder.
std::filesystem::path dataDir();
/// <data dir>/core: the proxy core's home directory.
std::filesystem::path coreHomeDir();
/// <data dir>/core/config/runtime.yaml
std::filesystem::path runtimeConfigPath();
/// <data dir>/log
std::filesystem::path logDir();
/// <data dir>/log/zurazozuror.log
std::filesystem::path coreLogPath();
/// The core's log in TUN mode, written by the root-owned helper:
/// <tun_core_log_dir, default /var/log/miraxovpn-tun>/zurazozuror.log.
std::filesystem::path tunCoreLogPath();

}  // namespace miraxo::corelib
