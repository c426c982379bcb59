// The `service-mode` entry under systemd: readiness reports over the notify socket, stop controls
// as signals.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "ipc_client.h"
#include "logger.h"
#include "platform/linux/linux_platform.h"
#include "service.h"

namespace miraxo::tun {
namespace {

// Readiness and state reports to systemd (the notify protocol is one datagram per report).
void notifyServiceManager(const char* state) {
  const char* path = std::getenv("NOTIFY_SOCKET");
  if (path == nullptr || (path[0] != '/' && path[0] != '@') ||
      std::strlen(path) >= sizeof(sockaddr_un::sun_path)) {
    return;
  }
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path);
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + std::strlen(path));
  if (addr.sun_path[0] == '@') addr.sun_path[0] = '\0';
  [[maybe_unused]] auto n =
      ::sendto(fd, state, std::strlen(state), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), len);
  ::close(fd);
}

}  // namespace

int runServiceMode() {
  // systemd marks the processes it starts; anything else is a console run.
  if (std::getenv("INVOCATION_ID") == nullptr && std::getenv("NOTIFY_SOCKET") == nullptr) return 1;

  // Stop controls arrive as signals; block them everywhere and take them on this thread.
  sigset_t controls;
  sigemptyset(&controls);
  sigaddset(&controls, SIGTERM);
  sigaddset(&controls, SIGINT);
  sigaddset(&controls, SIGHUP);
  ::pthread_sigmask(SIG_BLOCK, &controls, nullptr);

  LinuxCommandRunner commands;
  SystemdServiceManager services(commands);
  LinuxTunDevices tun;
  RealSleeper sleeper;
  ServiceOptions options;
  options.port = configuredPort();
  HelperService service(Platform{services, tun, commands, sleeper}, options);
  notifyServiceManager("STATUS=starting");
  if (!service.start().empty()) return 2;
  notifyServiceManager("READY=1");
  logf("service: running");
  for (;;) {
    int sig = 0;
    if (::sigwait(&controls, &sig) != 0) continue;
    if (sig == SIGTERM || sig == SIGINT) break;
  }
  notifyServiceManager("STOPPING=1");
  logf("service: stop requested");
  service.stop();
  return 0;
}

}  // namespace miraxo::tun
