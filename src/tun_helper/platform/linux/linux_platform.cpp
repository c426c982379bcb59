/*
 * Runs external programs, manages systemd unit files and attaches persistent TUN devices on Linux.
 * LinuxCommandRunner forks and execs an argument vector with a fixed PATH and the C locale,
 * capturing stdout and stderr together. SystemdServiceManager drives systemctl through that runner
 * and replaces unit files via a temporary file and rename. LinuxTunDevices attaches devices
 * through /dev/net/tun and uses /sys/class/net to tell TUN devices from other interfaces.
 */
#include "platform/linux/linux_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "constants.h"
#include "platform/process.h"

namespace miraxo::tun {
namespace {

constexpr const char* kCommandDirs[] = {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin",
                                        "/usr/bin",        "/sbin",          "/bin"};

// Joins kCommandDirs with colons in their listed order, giving
// "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin" as the children's PATH.
std::string commandPath() {
  std::string path;
  for (const char* dir : kCommandDirs) path += (path.empty() ? "" : ":") + std::string(dir);
  return path;
}

// A name containing a slash is used as it is. Otherwise the first executable match in kCommandDirs
// order wins. A name found nowhere comes back unchanged, so execve fails and run reports the exec
// error.
std::string findCommand(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  for (const char* dir : kCommandDirs) {
    const std::string candidate = std::string(dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return name;
}

}  // namespace

CommandResult LinuxCommandRunner::run(const std::vector<std::string>& argv) {
  CommandResult result;
  if (argv.empty()) {
    result.error = errnoText(EINVAL);
    return result;
  }
  // args points into the buffers of this copy, so store has to stay alive until execve.
  std::vector<std::string> store = argv;
  std::vector<char*> args;
  for (auto& a : store) args.push_back(a.data());
  args.push_back(nullptr);
  // Commands run as root, often from install-service under sudo or pkexec: they get a fixed
  // environment, never the caller's (its variables steer systemctl and the helper's test-only
  // overrides must not reach the service).
  const std::string program = findCommand(argv[0]);
  std::string pathVar = "PATH=" + commandPath();
  std::string localeVar = "LC_ALL=C";
  char* env[] = {pathVar.data(), localeVar.data(), nullptr};

  // out carries the child's stdout and stderr. err carries only an errno value written after a
  // failed exec. Both ends are close-on-exec, so a successful exec closes the child's write end of
  // err.
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    result.error = errnoText(errno);
    return result;
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    result.error = errnoText(errno);
    ::close(out[0]);
    ::close(out[1]);
    return result;
  }
  // Opened before fork so the child only has to dup2 it; if opening fails, the child keeps the
  // helper's stdin.
  const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t pid = ::fork();
  // In the child: clear the signal mask, restore default SIGPIPE, and mark every descriptor above
  // 2 close-on-exec so nothing else reaches the command. Then point stdin at /dev/null and both
  // stdout and stderr at the out pipe.
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    if (devNull >= 0) ::dup2(devNull, 0);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::execve(program.c_str(), args.data(), env);
    const int e = errno;
    [[maybe_unused]] auto w = ::write(err[1], &e, sizeof e);
    ::_exit(127);
  }
  // Saved before the close calls below can change errno. Closing the parent's write ends is what
  // lets the read loop see end of file once the child side closes.
  const int forkErr = errno;
  if (devNull >= 0) ::close(devNull);
  ::close(out[1]);
  ::close(err[1]);
  if (pid < 0) {
    ::close(out[0]);
    ::close(err[0]);
    result.error = errnoText(forkErr);
    return result;
  }
  char buf[4096];
  // Reads until end of file or a read error other than EINTR, keeping everything the command
  // printed on either stream.
  for (;;) {
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n > 0) {
      result.output.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(out[0]);
  int execErr = 0;
  // A full int on err means exec failed. Zero bytes means exec succeeded, because close-on-exec
  // closed the write end.
  const bool execFailed = ::read(err[0], &execErr, sizeof execErr) == static_cast<ssize_t>(sizeof execErr);
  ::close(err[0]);
  int status = 0;
  // The child is always reaped, even after a failed exec, so no zombie is left.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (execFailed) {
    result.error = "exec " + argv[0] + ": " + errnoText(execErr);
    return result;
  }
  result.started = true;
  // Death by signal maps to 128 plus the signal number, e.g. SIGKILL (9) gives 137. Any nonzero
  // code also fills error.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (result.exitCode != 0) result.error = "exit status " + std::to_string(result.exitCode);
  return result;
}

// ---------------------------------------------------------------------------------------------

namespace {

// systemd's own quoting for ExecStart words: double quotes, with backslash, quote and the
// specifier character % escaped.
std::string systemdWord(const std::string& word) {
  // Example: a%b"c becomes "a%%b\"c", with the outer quotes added.
  std::string out = "\"";
  for (char c : word) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

}  // namespace

SystemdServiceManager::SystemdServiceManager(CommandRunner& commands, std::string unitDir)
    : _commands(commands), _unitDir(std::move(unitDir)) {}

std::string SystemdServiceManager::unitPath(const std::string& name) const {
  return _unitDir + "/" + name + ".service";
}

// Returns "" on success. Otherwise it returns the trimmed command output if there is any, then the
// runner's error, then a fixed text.
std::string SystemdServiceManager::systemctl(std::vector<std::string> args) {
  args.insert(args.begin(), "systemctl");
  const CommandResult r = _commands.run(args);
  if (r.started && r.exitCode == 0) return {};
  const std::string output = trimmedOutput(r);
  if (!output.empty()) return output;
  return r.error.empty() ? "systemctl failed" : r.error;
}

std::string SystemdServiceManager::open() {
  // Needs root, a running systemd (its /run/systemd/system directory exists) and a writable unit
  // directory; the first failure is returned as text.
  if (::geteuid() != 0) return errnoText(EACCES);
  struct stat st {};
  if (::stat("/run/systemd/system", &st) != 0) return "systemd is not running";
  if (::access(_unitDir.c_str(), W_OK) != 0) return errnoText(errno);
  return {};
}

bool SystemdServiceManager::exists(const std::string& name) {
  struct stat st {};
  // lstat, so a unit path that is a dangling symlink still counts as existing.
  return ::lstat(unitPath(name).c_str(), &st) == 0;
}

std::string SystemdServiceManager::stop(const std::string& name) {
  // --no-block returns without waiting for the unit to stop; isStopped tells when it has.
  return systemctl({"stop", "--no-block", name + ".service"});
}

bool SystemdServiceManager::isStopped(const std::string& name) {
  const CommandResult r = _commands.run({"systemctl", "is-active", name + ".service"});
  const std::string state = trimmedOutput(r);
  // Only these three states count as stopped; any other text, including a transitional state or
  // empty output, counts as not stopped.
  return state == "inactive" || state == "failed" || state == "unknown";
}

std::string SystemdServiceManager::remove(const std::string& name) {
  // A failed disable does not stop removal, and neither does a missing unit file; the reload's
  // result is also ignored.
  systemctl({"disable", name + ".service"});
  if (::unlink(unitPath(name).c_str()) != 0 && errno != ENOENT) return errnoText(errno);
  systemctl({"daemon-reload"});
  return {};
}

// Each word is quoted with systemdWord, so spaces, quotes and % in paths or arguments reach the
// service unchanged.
std::string SystemdServiceManager::unitText(const ServiceDefinition& d) {
  std::string exec = systemdWord(d.executable);
  for (const auto& a : d.arguments) exec += " " + systemdWord(a);
  std::ostringstream unit;
  unit << "# " << d.displayName << "\n"
       << "[Unit]\n"
       << "Description=" << d.description << "\n"
       << "After=network.target\n\n"
       << "[Service]\n"
       << "Type=notify\n"
       << "ExecStart=" << exec
       << "\n"
       // The port override is for tests only; not even the manager's environment may set it.
       << "UnsetEnvironment=" << kPortEnv << "\n"
       << "Restart=no\n\n"
       << "[Install]\n"
       << "WantedBy=multi-user.target\n";
  return unit.str();
}

std::string SystemdServiceManager::create(const ServiceDefinition& d) {
  const std::string path = unitPath(d.name);
  const std::string tmp = path + ".tmp";
  // O_NOFOLLOW refuses a symlink at the temporary path, and O_TRUNC discards a leftover from an
  // earlier attempt. The later rename replaces the unit in one step, so systemd never reads a
  // half-written file.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return errnoText(errno);
  const std::string text = unitText(d);
  // One write call; a short write counts as failure. errno is saved before close can change it.
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const int writeErr = errno;
  ::close(fd);
  if (!written || ::rename(tmp.c_str(), path.c_str()) != 0) {
    // Picks the errno of the failed rename, or the one saved from the write.
    const std::string err = errnoText(written ? errno : writeErr);
    ::unlink(tmp.c_str());
    return err;
  }
  // The reload has to come first so that systemd knows the new unit before it is enabled.
  if (auto e = systemctl({"daemon-reload"}); !e.empty()) return e;
  return systemctl({"enable", d.name + ".service"});
}

std::string SystemdServiceManager::start(const std::string& name) {
  return systemctl({"start", name + ".service"});
}

// ---------------------------------------------------------------------------------------------

namespace {

// Names of IFNAMSIZ bytes or more are refused so ifr_name, zeroed by req{}, keeps its terminating
// zero. IFF_NO_PI gives packets without an extra header. TUNSETIFF creates a device of that name
// if none exists, and TUNSETPERSIST keeps the device after the descriptor closes.
int attach(const std::string& name, std::string& error) {
  if (name.size() >= IFNAMSIZ) {
    error = errnoText(ENAMETOOLONG);
    return -1;
  }
  const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    error = "open /dev/net/tun: " + errnoText(errno);
    return -1;
  }
  ifreq req{};
  req.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::memcpy(req.ifr_name, name.c_str(), name.size());
  if (::ioctl(fd, TUNSETIFF, &req) != 0 || ::ioctl(fd, TUNSETPERSIST, 1) != 0) {
    error = errnoText(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

// Under /sys/class/net only tun and tap interfaces have a tun_flags entry, so other interfaces
// test false.
bool isTunDevice(const std::string& name) {
  struct stat st {};
  return ::stat(("/sys/class/net/" + name + "/tun_flags").c_str(), &st) == 0;
}

}  // namespace

int LinuxTunDevices::open(const std::string& name, std::string& error) {
  // Attaching by name would silently create the device, so look first.
  if (!isTunDevice(name)) {
    error = "device not found";
    return -1;
  }
  return attach(name, error);
}

// No existence check here: a missing device is created, and an existing TUN device of that name is
// attached.
int LinuxTunDevices::create(const std::string& name, std::string& error) {
  return attach(name, error);
}

void LinuxTunDevices::close(int handle) {
  if (handle >= 0) ::close(handle);
}

// Skips dot entries and keeps only TUN devices, sorted by name. If the directory cannot be opened,
// the list is empty and error is set.
std::vector<std::string> LinuxTunDevices::list(std::string& error) {
  std::vector<std::string> names;
  DIR* dir = ::opendir("/sys/class/net");
  if (dir == nullptr) {
    error = errnoText(errno);
    return names;
  }
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    if (isTunDevice(e->d_name)) names.emplace_back(e->d_name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// The tun driver is part of the kernel: there is nothing to uninstall.
std::string LinuxTunDevices::deleteDriver() {
  return {};
}

}  // namespace miraxo::tun
