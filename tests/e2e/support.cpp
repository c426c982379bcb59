/*
 * Loads the core library with dlopen and wraps its C-string exports so tests get parsed JSON. It
 * also prepares the working configuration file and runs helper programs as children whose output
 * is read line by line. CoreLib::get resolves every export once, and call/callText copy each
 * returned string before handing it back to freeText. Child forks and execs with a pipe on
 * standard output (and optionally on input), and reports an exec failure through a separate
 * close-on-exec pipe. DevServer runs the backend as a Child, checks its two ready lines, and uses
 * the reported URL and admin token for admin POSTs.
 */
#include "support.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace e2e {

namespace {

// A missing export throws with its name, so a library that lacks any one symbol makes CoreLib::get
// fail as a whole.
template <typename Fn>
Fn resolve(void* handle, const char* name) {
  void* symbol = dlsym(handle, name);
  if (!symbol) throw std::runtime_error(std::string("missing export ") + name);
  return reinterpret_cast<Fn>(symbol);
}

using Clock = std::chrono::steady_clock;

}  // namespace

CoreLib& CoreLib::get() {
  // The function-local static runs the loader once; if the lambda throws, the static stays
  // uninitialized and the next get() tries again.
  static CoreLib lib = [] {
    // RTLD_NOW makes unresolved symbols fail here instead of at the first call; RTLD_LOCAL keeps
    // the library's symbols out of the global lookup scope.
    void* handle = dlopen(MIRAXO_CORE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!handle) throw std::runtime_error(dlerror());
    CoreLib l;
    l.start = resolve<ArgFn>(handle, "StartZurazozUror");
    l.post = resolve<ArgFn>(handle, "PostEncryptedAPI");
    l.postWithUrl = resolve<ArgFn>(handle, "PostEncryptedAPIWithURL");
    l.encrypt = resolve<ArgFn>(handle, "EncryptAPIEnvelope");
    l.decrypt = resolve<ArgFn>(handle, "DecryptAPIEnvelope");
    l.stop = resolve<void (*)()>(handle, "StopZurazozUror");
    l.status = resolve<TextFn>(handle, "QueryStatus");
    l.urlTest = resolve<TextFn>(handle, "QueryURLTestHealth");
    l.exitIp = resolve<TextFn>(handle, "ProbeExitIP");
    l.tunStatus = resolve<TextFn>(handle, "TunServiceStatus");
    l.config = resolve<TextFn>(handle, "QueryEffectiveAPIConfig");
    l.logs = resolve<TextFn>(handle, "GetConnectionLogs");
    l.freeText = resolve<void (*)(char*)>(handle, "FreeCString");
    return l;
  }();
  return lib;
}

// The text is copied before freeText because the buffer belongs to the library; a null result
// becomes "", which json::parse rejects by throwing.
json CoreLib::call(TextFn fn) const {
  char* text = fn();
  std::string copy = text ? text : "";
  freeText(text);
  return json::parse(copy);
}

std::string CoreLib::callText(ArgFn fn, const json& arg) const {
  // The dump() temporary lives until the end of the full expression, so the pointer stays valid
  // for the whole call.
  char* text = fn(arg.dump().c_str());
  std::string copy = text ? text : "";
  freeText(text);
  return copy;
}

json CoreLib::call(ArgFn fn, const json& arg) const {
  return json::parse(callText(fn, arg));
}

fs::path testDir() {
  const char* dir = std::getenv("MIRAXO_TEST_TMP");
  return dir ? fs::path(dir) : fs::current_path();
}

void writeConfig(const std::string& yaml) {
  // Relative to the current working directory, not to testDir(), so the two must agree for the
  // library to find it.
  const fs::path path = fs::current_path() / "config" / "api.yaml";
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::trunc) << yaml;
  // The library rereads the file when its modification time changes.
  static auto stamp = fs::file_time_type::clock::now();
  // Each call moves the stamp one second past the previous one, so two writes within the same
  // wall-clock second still get different modification times.
  stamp += std::chrono::seconds(1);
  fs::last_write_time(path, stamp);
}

void trustWorkingConfig() {
  ::setenv("MIRAXOVPN_INSTALL_CONFIG", (fs::current_path() / "config" / "api.yaml").c_str(), 1);
}

// Binding to port 0 lets the kernel pick an ephemeral port, which getsockname reads back; once the
// socket is closed, another process may take that port before the caller binds it.
std::uint16_t freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
  ::close(fd);
  return ntohs(addr.sin_port);
}

bool waitFor(const std::function<bool()>& predicate, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < deadline) {
    if (predicate()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last check after the deadline counts a condition that became true during the final sleep;
  // a timeout of zero or less means exactly one check.
  return predicate();
}

Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             bool withInput) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  int inFds[2] = {-1, -1};
  if (withInput && ::pipe2(inFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Both vectors are built before fork so the child needs no allocation; args is copied so data()
  // gives the mutable char* that execve takes.
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);

  std::vector<std::string> envText;
  // Inherited entries whose name appears in env are dropped and the overrides are appended, so env
  // {"PATH":"/x"} replaces PATH rather than adding a second one.
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (!env.count(name)) envText.push_back(entry);
  }
  for (const auto& [name, value] : env) envText.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  // The child ends with the test: a crashed or killed test must not leave a
  // server behind that holds the test runner's output open. (The signal
  // follows the forking thread, so children are started from the test thread.)
  const pid_t parent = ::getpid();
  // On a successful exec the close-on-exec write end closes and the parent's read returns 0; a
  // failed exec sends its errno instead.
  int errorPipe[2];
  if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    throw std::runtime_error("pipe failed");
  }
  _pid = ::fork();
  if (_pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would ever arrive, so the child
    // compares against the pid captured before fork and exits.
    if (::getppid() != parent) ::_exit(127);
    ::dup2(pipeFds[1], 1);
    if (inFds[0] >= 0) ::dup2(inFds[0], 0);
    ::execve(argp[0], argp.data(), envp.data());
    const int error = errno;
    [[maybe_unused]] const auto written = ::write(errorPipe[1], &error, sizeof error);
    ::_exit(127);
  }
  // errno is saved before the following close calls can overwrite it.
  const int forkError = errno;
  ::close(errorPipe[1]);
  ::close(pipeFds[1]);
  _out = pipeFds[0];
  if (inFds[0] >= 0) ::close(inFds[0]);
  _in = inFds[1];
  // A fork failure takes its errno from forkError; a read of 0 bytes means exec succeeded and rc
  // stays 0.
  int rc = _pid < 0 ? forkError : 0;
  if (_pid > 0 && ::read(errorPipe[0], &rc, sizeof rc) == sizeof rc)
    ::waitpid(_pid, nullptr, 0);  // exec failed; rc holds its errno
  else if (_pid > 0)
    rc = 0;
  ::close(errorPipe[0]);
  // For example, a missing program gives "cannot start /path: No such file or directory".
  if (rc != 0) {
    ::close(_out);
    _out = -1;
    _pid = -1;
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  }
}

Child::~Child() {
  terminate();
  if (_out >= 0) ::close(_out);
  if (_in >= 0) ::close(_in);
}

void Child::writeLine(const std::string& line) {
  // A child that already died must fail the test's checks, not kill the test.
  static const bool ignored = ::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)ignored;
  const std::string text = line + "\n";
  std::size_t sent = 0;
  // Partial writes are retried from the offset already sent; without an input pipe (_in is -1)
  // nothing is written.
  while (_in >= 0 && sent < text.size()) {
    const ssize_t n = ::write(_in, text.data() + sent, text.size() - sent);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
}

std::optional<std::string> Child::readLine(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Lines come back without the newline, and bytes after it stay buffered for the next call;
    // trailing text with no final newline is never returned.
    if (const auto nl = _buffer.find('\n'); nl != std::string::npos) {
      std::string line = _buffer.substr(0, nl);
      _buffer.erase(0, nl + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{_out, POLLIN, 0};
    // A poll timeout or interruption loops back so the deadline is rechecked with fresh remaining
    // time.
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char chunk[4096];
    const ssize_t n = ::read(_out, chunk, sizeof chunk);
    // End of file or a read error returns nullopt at once, even with time left.
    if (n <= 0) return std::nullopt;
    _buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

int Child::terminate(int timeoutMs) {
  if (_reaped || _pid <= 0) return -1;
  ::kill(_pid, SIGTERM);
  return wait(timeoutMs);
}

int Child::wait(int timeoutMs) {
  if (_reaped || _pid <= 0) return -1;
  int status = 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  pid_t done = 0;
  // The access log keeps writing; drain it so the child never blocks on a full pipe.
  while ((done = ::waitpid(_pid, &status, WNOHANG)) == 0 && Clock::now() < deadline) (void)readLine(20);
  if (done == 0) {
    ::kill(_pid, SIGKILL);
    ::waitpid(_pid, &status, 0);
    _reaped = true;
    return -1;
  }
  _reaped = true;
  // A child ended by a signal, including the SIGTERM sent by terminate(), yields -1 unless it
  // catches the signal and exits normally.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

DevServer::DevServer(const std::vector<std::string>& extraArgs) {
  // Each DevServer in the process gets its own data folder: devserver-1, devserver-2, and so on.
  static int serial = 0;
  const fs::path data = testDir() / ("devserver-" + std::to_string(++serial));
  std::vector<std::string> argv{MIRAXO_DEVSERVER_PATH, "--listen", "127.0.0.1:0", "--data",
                                data.string(),         "--seed",   "demo"};
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  process = std::make_unique<Child>(argv);
  // Seeding hashes the demo passwords with Argon2id, which takes a while on a busy machine.
  const auto first = process->readLine(60000);
  const auto second = process->readLine(60000);
  if (!first || !second) throw std::runtime_error("the backend did not report ready");
  const json ready = json::parse(*second);
  // The first line must be the bare URL and the second a JSON ready event that repeats it.
  if (ready.value("event", "") != "ready" || ready.value("url", "") != *first)
    throw std::runtime_error("unexpected ready line: " + *second);
  url = ready["url"].get<std::string>();
  publicKey = ready["public_key"].get<std::string>();
  adminToken = ready["admin_token"].get<std::string>();
  // socksNode stays empty when the field is absent or not a string.
  if (ready["socks_node"].is_string()) socksNode = ready["socks_node"].get<std::string>();
}

int DevServer::port() const {
  return std::stoi(url.substr(url.rfind(':') + 1));
}

json DevServer::admin(const std::string& path, const json& body) const {
  httplib::Client client("127.0.0.1", port());
  client.set_read_timeout(10, 0);
  const auto answer = client.Post(path, {{"X-Admin-Token", adminToken}}, body.dump(), "application/json");
  if (!answer) throw std::runtime_error("admin request failed: " + path);
  return json::parse(answer->body);
}

}  // namespace e2e
