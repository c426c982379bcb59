// The zurazozuror program itself: command line, exit codes, serving and
// stopping on signals.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// Every config file and core home directory in these tests lives under this directory;
// MIRAXO_TEST_TMP overrides the default of /tmp.
std::string tempDir() {
  const char* t = std::getenv("MIRAXO_TEST_TMP");
  return t ? t : "/tmp";
}

std::string writeConfig(const std::string& name, const std::string& yaml) {
  std::string path = tempDir() + "/" + name;
  // The unnamed stream is flushed and closed at the end of this statement, so the file is complete
  // before any child reads it; a file of the same name is overwritten.
  std::ofstream(path) << yaml;
  return path;
}

uint16_t freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port field was zeroed by the value-initialisation above, so bind lets the kernel pick a
  // free loopback port, which getsockname then reads back.
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// One run of the program under test, with pipes on its stdout and stderr; the destructor kills and
// reaps it if waitExit has not already reaped it.
struct Child {
  pid_t pid = -1;
  int out = -1;  // stdout
  int err = -1;  // stderr

  static Child spawn(const std::vector<std::string>& args) {
    int o[2], e[2];
    // O_CLOEXEC keeps the pipe ends out of the executed program; the copies dup2 makes on fds 1
    // and 2 do not carry the flag, so only those survive execv.
    EXPECT_EQ(pipe2(o, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(e, O_CLOEXEC), 0);
    Child c;
    c.pid = fork();
    if (c.pid == 0) {
      dup2(o[1], 1);
      dup2(e[1], 2);
      std::vector<char*> argv;
      std::string exe = ZURAZOZUROR_PATH;
      argv.push_back(exe.data());
      // The pointers refer to the caller's strings, which outlive the call because execv replaces
      // the process image right here in the child.
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(exe.c_str(), argv.data());
      // Reached only if execv failed; _exit skips the parent's atexit and test-framework state,
      // and 127 is the code waitExit then reports.
      _exit(127);
    }
    // The parent drops its write ends so that reads see end of stream once the child's copies
    // close.
    close(o[1]);
    close(e[1]);
    c.out = o[0];
    c.err = e[0];
    return c;
  }

  // Reads fd until the text appears or the stream ends (5 s at most).
  static std::string readUntil(int fd, const std::string& marker) {
    std::string got;
    char buf[1024];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got.find(marker) == std::string::npos) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fd, POLLIN, 0};
      // Stops on deadline, poll timeout or poll error, so the result may lack the marker; callers
      // check for it themselves.
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      ssize_t n = read(fd, buf, sizeof buf);
      // A zero read is end of stream, which is how a finished child ends the loop early.
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }

  // Exit code, or -1 if it did not exit within the limit.
  int waitExit(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // Waits on the child's stderr (collecting it) between checks for its
    // exit, so there is no sleep.
    for (;;) {
      int status = 0;
      pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        // Clearing pid stops the destructor from signalling or waiting on a process that is
        // already reaped.
        pid = -1;
        // Death by signal is reported shell-style as 128 plus the signal number, so SIGKILL (9)
        // gives 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return -1;
      pollfd p{err, POLLIN, 0};
      // Each poll lasts at most 20 ms, so an exit is noticed soon; reading stderr meanwhile also
      // keeps a chatty child from blocking on a full pipe.
      if (poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 20))) > 0) {
        char buf[256];
        ssize_t n = read(err, buf, sizeof buf);
        if (n > 0) stderrText.append(buf, static_cast<size_t>(n));
      }
    }
  }

  ~Child() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (out >= 0) close(out);
    if (err >= 0) close(err);
  }

  // Stderr gathered by waitExit while it polled; tests join it with whatever remains unread in the
  // pipe.
  std::string stderrText;
};

}  // namespace

TEST(RefcoreProcess, VersionAndConfigurationCheck) {
  {
    Child c = Child::spawn({"-v"});
    EXPECT_EQ(c.waitExit(std::chrono::seconds(10)), 0);
    // rfind with position 0 returns 0 only when the first line starts with the program name and a
    // space.
    EXPECT_EQ(Child::readUntil(c.out, "\n").rfind("zurazozuror ", 0), 0u);
  }
  std::string good = writeConfig("good.yaml", "mixed-port: 7890\nrules:\n  - MATCH,DIRECT\n");
  Child c = Child::spawn({"-t", "-d", tempDir(), "-f", good});
  EXPECT_EQ(c.waitExit(std::chrono::seconds(10)), 0);
  EXPECT_NE(Child::readUntil(c.out, "successful").find("test is successful"), std::string::npos);
}

TEST(RefcoreProcess, RefusesToStartWithOneClearLine) {
  struct Case {
    const char* yaml;
    int exitCode;
    const char* line;
  };
  const Case cases[] = {
      {"mixed-port: 7890\nproxies:\n  - {name: hy, type: hysteria2, server: a.test, port: 443}\n", 2,
       "zurazozuror: unsupported proxy type 'hysteria2' (proxy 'hy')\n"},
      {"mixed-port: 7890\ntun:\n  enable: true\n  stack: userspace\n", 2,
       "zurazozuror: unsupported tun stack 'userspace' (only 'system')\n"},
      {"mixed-port: 7890\nproxies: {oops\n", 1, nullptr},
      {"log-level: info\n", 1, "zurazozuror: missing required key 'mixed-port'\n"},
  };
  // The counter gives each case its own file, so no case reads another's config.
  int i = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.yaml);
    std::string path = writeConfig("bad" + std::to_string(i++) + ".yaml", k.yaml);
    Child c = Child::spawn({"-d", tempDir(), "-f", path});
    EXPECT_EQ(c.waitExit(std::chrono::seconds(10)), k.exitCode);
    // The marker never appears in the expected output, so this reads until end of stream (the
    // child has exited) or five seconds, collecting what waitExit left.
    std::string err = c.stderrText + Child::readUntil(c.err, "\n~");
    // The broken-YAML case has no fixed wording; only its exit code and the single-line rule are
    // checked.
    if (k.line) {
      EXPECT_EQ(err, k.line);
    }
    // Exactly one newline means the refusal is a single line, with nothing else on stderr.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
  Child missing = Child::spawn({"-d", tempDir(), "-f", tempDir() + "/absent.yaml"});
  EXPECT_EQ(missing.waitExit(std::chrono::seconds(10)), 1);
}

TEST(RefcoreProcess, ServesUntilSigtermAndStopsWithinASecond) {
  refcore_test::HttpOrigin origin;
  uint16_t port = freePort();
  std::string cfg =
      writeConfig("serve.yaml", "mixed-port: " + std::to_string(port) +
                                    "\nallow-lan: false\nlog-level: info\nrules:\n  - MATCH,DIRECT\n");
  std::string home = tempDir() + "/core-home";
  // A fresh child per signal, so SIGTERM and SIGINT are each checked from a serving state.
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    Child c = Child::spawn({"-d", home, "-f", cfg});
    std::string out = Child::readUntil(c.out, "listening at 127.0.0.1:" + std::to_string(port));
    // The ASSERT leaves the test body; the Child destructor then kills the unresponsive program.
    ASSERT_NE(out.find("mixed proxy listening at 127.0.0.1:"), std::string::npos) << out << c.stderrText;

    auto a = refcore_test::httpRequest(
        port, "GET http://127.0.0.1:" + std::to_string(origin.port()) + "/hello HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(a.body, "hello from origin");
    // An open tunnel must not hold the stop up.
    refcore_test::Conn open(port);
    open.send("CONNECT 127.0.0.1:" + std::to_string(origin.port()) + " HTTP/1.1\r\n\r\n");
    open.recvUntil("\r\n\r\n");

    auto start = std::chrono::steady_clock::now();
    kill(c.pid, sig);
    EXPECT_EQ(c.waitExit(std::chrono::seconds(5)), 0);
    // The one-second bound covers the signal, the closing of the open tunnel and the process exit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_TRUE(open.closedByPeer());
    std::string rest = Child::readUntil(c.out, "stopped");
    EXPECT_NE(rest.find("stopped"), std::string::npos);
    // The access log line may arrive in either read, so both parts are searched together.
    EXPECT_NE((out + rest).find("[HTTP] 127.0.0.1:"), std::string::npos);
  }
}
