// The `service-mode` entry on Windows: the process is handed to the service dispatcher, which runs
// the service until the stop or shutdown control.
#include <windows.h>

#include "constants.h"
#include "ipc_client.h"
#include "logger.h"
#include "platform/windows/win_platform.h"
#include "platform/windows/win_util.h"
#include "service.h"

namespace miraxo::tun {
namespace {

SERVICE_STATUS_HANDLE gStatusHandle = nullptr;
HANDLE gStopEvent = nullptr;

void report(DWORD state, DWORD exitCode = NO_ERROR, DWORD waitHint = 0) {
  static DWORD checkPoint = 1;
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  status.dwWin32ExitCode = exitCode;
  status.dwWaitHint = waitHint;
  status.dwCheckPoint = (state == SERVICE_RUNNING || state == SERVICE_STOPPED) ? 0 : checkPoint++;
  ::SetServiceStatus(gStatusHandle, &status);
}

DWORD WINAPI tunSvcHandler(DWORD control, DWORD, void*, void*) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      report(SERVICE_STOP_PENDING, NO_ERROR, 5000);
      ::SetEvent(gStopEvent);
      return NO_ERROR;
    default:
      // Interrogate and anything else: the state is unchanged.
      report(SERVICE_RUNNING);
      return NO_ERROR;
  }
}

void WINAPI serviceMain(DWORD, wchar_t**) {
  gStatusHandle = ::RegisterServiceCtrlHandlerExW(widen(kServiceName).c_str(), tunSvcHandler, nullptr);
  if (gStatusHandle == nullptr) return;
  report(SERVICE_START_PENDING, NO_ERROR, 30000);
  gStopEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);

  DWORD exitCode = NO_ERROR;
  {
    WinCommandRunner commands;
    ScmServiceManager services;
    WintunDevices tun;
    RealSleeper sleeper;
    ServiceOptions options;
    options.port = configuredPort();
    HelperService service(Platform{services, tun, commands, sleeper}, options);
    if (!service.start().empty()) {
      exitCode = 2;  // a Win32 exit code: the port could not be bound
    } else {
      report(SERVICE_RUNNING);
      logf("service: running");
      ::WaitForSingleObject(gStopEvent, INFINITE);
      logf("service: stop requested");
      service.stop();
    }
  }
  report(SERVICE_STOPPED, exitCode);
}

}  // namespace

int runServiceMode() {
  std::wstring name = widen(kServiceName);
  SERVICE_TABLE_ENTRYW table[] = {{name.data(), serviceMain}, {nullptr, nullptr}};
  // Fails at once (ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) when not started by the service manager.
  if (!::StartServiceCtrlDispatcherW(table)) return 1;
  return 0;
}

}  // namespace miraxo::tun
