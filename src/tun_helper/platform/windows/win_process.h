// Windows extras of the process layer (platform/process.h), exposed for tests.
#pragma once

#include <functional>
#include <string>

#include "platform/process.h"

namespace miraxo::tun {

// The service account does not see the user's mapped drives: a path on a drive letter becomes a
// UNC path, through the helper's own UNC root when it runs from a share, else through the drive's
// network redirector device. `queryDevice` answers QueryDosDevice for "X:" ("" when it fails);
// `selfPath` is the helper's own executable path. (resolveNetworkPath(path) uses the running
// helper's path, its UNC root computed once, and the system's devices.)
std::string resolveNetworkPath(const std::string& path, const std::string& selfPath,
                               const std::function<std::string(const std::string&)>& queryDevice);
std::string queryDosDevice(const std::string& drive);

}  // namespace miraxo::tun
