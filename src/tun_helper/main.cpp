// ruvellovpn-tun-helper: installs and runs the privileged TUN service, answers with one JSON line.
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli.h"
#include "ipc_client.h"
#include "logger.h"
#include "platform/linux/linux_platform.h"
#include "service.h"

int main(int argc, char** argv) {
  using namespace miraxo::tun;
  // Logging is set up first so that every later line, the CLI's included, goes to the file when
  // one is configured.
  initLogging();
  ::signal(SIGPIPE, SIG_IGN);

  LinuxCommandRunner commands;
  SystemdServiceManager services(commands);
  LinuxTunDevices tun;
  RealSleeper sleeper;
  CliOptions options;
  options.port = configuredPort();
  options.serviceMode = [] { return runServiceMode(); };

  // The program name is dropped when present, since runCli expects only the arguments.
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const CliOutcome outcome = runCli(args, Platform{services, tun, commands, sleeper}, options);
  // service-mode yields an empty output, so nothing is written for it.
  if (!outcome.output.empty()) {
    size_t done = 0;
    // write may accept only part of the line, so this loops until all of it is out, stopping at
    // the first error or zero-byte write.
    while (done < outcome.output.size()) {
      const ssize_t n = ::write(1, outcome.output.data() + done, outcome.output.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  }
  return outcome.exitCode;
}
