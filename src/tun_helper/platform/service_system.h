// The service's pieces that hold different things on each system, under the names the portable
// service uses:
//   CallerIdentity, callerOf, describeCaller   who sent a request (a uid; a process and its SID)
//   HelperConfig, loadHelperConfig, AccessPolicy   who may drive the service and what a core start
//                                                  may touch (a root-owned JSON file; the service's
//                                                  registry key)
//   defaultHelperConfigPath, defaultCoreLogDir
#pragma once

#ifdef _WIN32
#include "platform/windows/win_access.h"
#else
#include "platform/linux/access_policy.h"
#endif
