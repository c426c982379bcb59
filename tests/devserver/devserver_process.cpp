/*
 * Runs the devserver program as a child process and lets tests talk to it over HTTP. The
 * constructor forks and execs it with stdout on a pipe, reads the URL line and the JSON ready
 * line, then hands the rest of the pipe to a reader thread that appends to a buffer under a mutex
 * and wakes waiters through a condition variable. call seals payloads with the public key from the
 * ready line and opens sealed answers; postRaw and admin send plain bodies, admin with the admin
 * token. stop ends the child before the reader is joined and the pipe closed, and the destructor
 * calls it.
 */
#include "devserver_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>

#include "envelope/envelope.h"

namespace miraxo::devserver::test {

// Uses MIRAXO_TEST_TMP when set, else the system temp dir; the pid keeps concurrent test binaries
// apart, and removing the folder first means a server never starts on old data left under a reused
// pid.
std::filesystem::path freshDir(const std::string& name) {
  const char* base = std::getenv("MIRAXO_TEST_TMP");
  std::filesystem::path root = base ? base : std::filesystem::temp_directory_path();
  auto dir = root / ("devserver-" + name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

DevServerProcess::DevServerProcess(const std::filesystem::path& dataDir, std::vector<std::string> args) {
  // Port 0 lets the program pick a free port; the URL it prints first carries the one chosen.
  std::vector<std::string> argv = {MIRAXO_DEVSERVER_PATH, "--listen", "127.0.0.1:0", "--data",
                                   dataDir.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  int fds[2];
  // O_CLOEXEC keeps both pipe ends out of the exec'd program, but dup2 gives the child a stdout
  // without that flag, so only that copy survives execv; a failed execv exits with 127.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  _pid = fork();
  if (_pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    std::vector<char*> cargs;
    for (auto& a : argv) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    execv(cargs[0], cargs.data());
    _exit(127);
  }
  // Closing the parent's write end lets read see end of file once the child exits, which is how
  // readLine notices an early exit and how the reader thread ends.
  close(fds[1]);
  _stdout = fds[0];

  // Reads one byte at a time so nothing past the newline is taken from the pipe before the reader
  // thread starts.
  auto readLine = [this]() {
    std::string line;
    char c;
    while (::read(_stdout, &c, 1) == 1) {
      if (c == '\n') return line;
      line += c;
    }
    throw std::runtime_error("devserver exited before it was ready: " + line);
  };
  _url = readLine();
  _ready = Json::parse(readLine());
  _port = std::stoi(_url.substr(_url.rfind(':') + 1));
  // Drain the access log so the server never blocks on a full pipe.
  _reader = std::thread([this] {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(_stdout, buf, sizeof buf)) > 0) {
      std::lock_guard lock(_mutex);
      _output.append(buf, static_cast<std::size_t>(n));
      _changed.notify_all();
    }
  });
}

DevServerProcess::~DevServerProcess() {
  stop();
}

int DevServerProcess::stop() {
  // A second call after an explicit stop, such as the destructor's, does nothing and returns 0.
  if (_pid <= 0) return 0;
  ::kill(_pid, SIGTERM);
  // waitpid runs on another thread so the wait can be bounded at 10 s; past that SIGKILL is sent
  // and the wait then reaps the child. Death by a signal or a kill both give -1.
  auto waiter = std::async(std::launch::async, [pid = _pid] {
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  });
  int result = -1;
  if (waiter.wait_for(std::chrono::seconds(10)) == std::future_status::ready) {
    const int status = waiter.get();
    result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  } else {
    ::kill(_pid, SIGKILL);
    waiter.get();
  }
  _pid = -1;
  // Joined only once the child is gone, when the thread's read gets end of file.
  if (_reader.joinable()) _reader.join();
  ::close(_stdout);
  return result;
}

std::string DevServerProcess::output() {
  std::lock_guard lock(_mutex);
  return _output;
}

bool DevServerProcess::waitForOutput(const std::string& text) {
  std::unique_lock lock(_mutex);
  return _changed.wait_for(lock, std::chrono::seconds(10),
                           [&] { return _output.find(text) != std::string::npos; });
}

std::unique_ptr<httplib::Client> DevServerProcess::client() const {
  auto c = std::make_unique<httplib::Client>(_url);
  // Verification is off so the self-signed certificate of --tls runs is accepted.
  c->enable_server_certificate_verification(false);
  c->set_read_timeout(20, 0);
  return c;
}

Json DevServerProcess::call(const std::string& path, const Json& payload, std::int64_t timestampOffset) {
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // timestampOffset moves the sealed ts away from now, as the replay-window tests need.
  auto sealed = envelope::sealRequest(payload.dump(), now + timestampOffset, publicKey());
  auto res = client()->Post(path.c_str(), sealed.envelope.dump(), "application/json");
  if (!res) throw std::runtime_error("no answer from " + path);
  auto body = Json::parse(res->body);
  // Only an answer with both iv and payload is opened with this request's key; any other body is a
  // plain error returned unchanged.
  if (body.contains("iv") && body.contains("payload"))
    return Json::parse(envelope::openResponse(body, sealed.key));
  return body;
}

Json DevServerProcess::postRaw(const std::string& path, const std::string& body, const std::string& type) {
  auto res = client()->Post(path.c_str(), body, type.c_str());
  if (!res) throw std::runtime_error("no answer from " + path);
  // Parsing without exceptions yields a discarded value for a non-JSON body, which is not an
  // object.
  return Json::parse(res->body, nullptr, false);
}

Json DevServerProcess::admin(const std::string& path, const Json& body) {
  httplib::Headers headers{{"X-Admin-Token", adminToken()}};
  auto res = client()->Post(path.c_str(), headers, body.dump(), "application/json");
  if (!res) throw std::runtime_error("no answer from " + path);
  return Json::parse(res->body);
}

Json devicePayload(const std::string& user, const std::string& password, const std::string& device) {
  return Json{{"username", user},        {"password", password},
              {"device_id", device},     {"hardware_unique_id", device},
              {"hardware_id", device},   {"device_name", "testhost"},
              {"system", "linux 6.1"},   {"device_model", "linux"},
              {"system_version", "6.1"}, {"machine_name", "testhost"}};
}

std::string DevServerProcess::login(const std::string& user, const std::string& password,
                                    const std::string& device) {
  const auto answer = call("/api/user/auth/login", devicePayload(user, password, device));
  // A failed sign-in records a test failure without stopping the test.
  EXPECT_EQ(answer.value("ok", false), true) << answer.dump();
  return answer["data"].value("access_token", "");
}

}  // namespace miraxo::devserver::test
