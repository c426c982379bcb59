// The parts of install-service that differ by system: the path the service manager is to start,
// and where the installing user is recorded.
#pragma once

#include <string>

namespace miraxo::tun {

// The running helper's absolute path; "" with error set when it cannot be found.
std::string serviceExecutablePath(std::string& error);

// The user who runs install-service may drive the service later, besides root and the
// administrators. Where the record is the helper's own file (Linux), it is written before the
// service is created and a failure stops the install: "" or why. Where it lives under the
// service's own key (Windows), it is written once the service exists and a failure is only logged.
std::string recordInstallUserBeforeCreate(const std::string& helperConfigPath);
void recordInstallUserAfterCreate();

}  // namespace miraxo::tun
