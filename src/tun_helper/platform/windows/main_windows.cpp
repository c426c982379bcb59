// ruvellovpn-tun-helper for Windows: a GUI-subsystem program (it never opens a console) whose only
// output is its one JSON result line on standard output.
#include <windows.h>

#include <string>
#include <vector>

#include "cli.h"
#include "ipc_client.h"
#include "logger.h"
#include "platform/windows/win_platform.h"
#include "platform/windows/win_util.h"
#include "service.h"

// Wide arguments are narrowed before runCli. The platform objects are locals that outlive the
// runCli call.
int wmain(int argc, wchar_t** argv) {
  using namespace miraxo::tun;
  initLogging();

  WinCommandRunner commands;
  ScmServiceManager services;
  WintunDevices tun;
  RealSleeper sleeper;
  CliOptions options;
  options.port = configuredPort();
  // Deferred: service mode is entered only if runCli calls this.
  options.serviceMode = [] { return runServiceMode(); };

  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(narrow(argv[i]));
  const CliOutcome outcome = runCli(args, Platform{services, tun, commands, sleeper}, options);
  // WriteFile may write less than asked, so it loops until everything is written or a write fails
  // or writes nothing. Without a usable standard output handle the text is dropped and only the
  // exit code remains.
  if (!outcome.output.empty()) {
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    size_t done = 0;
    while (out != nullptr && out != INVALID_HANDLE_VALUE && done < outcome.output.size()) {
      DWORD n = 0;
      if (!::WriteFile(out, outcome.output.data() + done, static_cast<DWORD>(outcome.output.size() - done),
                       &n, nullptr) ||
          n == 0)
        break;
      done += n;
    }
  }
  return outcome.exitCode;
}
