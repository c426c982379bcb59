// zurazozuror: the reference proxy core.
//   zurazozuror -d HOME -f CONFIG   serve until SIGTERM/SIGINT
//   zurazozuror -t -d HOME -f CONFIG   check the configuration and exit
//   zurazozuror -v                  print the version
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "config.h"
#include "server.h"

using namespace miraxo::refcore;

namespace {

[[noreturn]] void quit(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  // Worker threads may still sit in a name lookup; they are not waited for.
  _exit(code);
}

[[noreturn]] void fail(const std::string& message, int code) {
  std::fprintf(stderr, "zurazozuror: %s\n", message.c_str());
  quit(code);
}

void usage() {
  std::fprintf(stderr, "usage: zurazozuror [-t] -d HOME -f CONFIG | -v\n");
  quit(1);
}

void raiseFileLimit() {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string home, configPath;
  bool testOnly = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-v") {
      std::printf("zurazozuror %s linux\n", ZURAZOZUROR_VERSION);
      quit(0);
    } else if (a == "-t") {
      testOnly = true;
    } else if ((a == "-d" || a == "-f") && i + 1 < argc) {
      (a == "-d" ? home : configPath) = argv[++i];
    } else {
      usage();
    }
  }
  if (configPath.empty()) {
    if (home.empty()) usage();
    configPath = (std::filesystem::path(home) / "config.yaml").string();
  }

  Config config;
  try {
    config = loadConfigFile(configPath);
  } catch (const ConfigError& e) {
    fail(e.what(), e.exitCode());
  }
  if (testOnly) {
    for (const auto& w : config.warnings) std::fprintf(stderr, "zurazozuror: warning: %s\n", w.c_str());
    std::printf("configuration file %s test is successful\n", configPath.c_str());
    quit(0);
  }
  if (!home.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(home, ec);
    if (ec) fail("cannot create home directory '" + home + "': " + ec.message(), 1);
  }

  // The signals are read from a signalfd on the loop; block them everywhere
  // before any thread starts.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
  raiseFileLimit();
  setvbuf(stdout, nullptr, _IOLBF, 0);

  try {
    Server server(std::move(config));
    server.stopOnSignals();
    server.listen();
    server.run();
  } catch (const std::exception& e) {
    fail(e.what(), 1);
  }
  quit(0);
}
