// A stand-in proxy core for the helper's tests: started as `<exe> -d HOME -f CONFIG`, it writes
// one line describing how it was started, then behaves as its configuration file says:
//   crash        exit with status 3 at once
//   ignore-term  ignore SIGTERM (only SIGKILL ends it)
//   fork         also start a helper process that ignores SIGTERM, and print its pid
//   anything else: run until a signal ends it
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  std::string home, config;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "-d") == 0) home = argv[i + 1];
    if (std::strcmp(argv[i], "-f") == 0) config = argv[i + 1];
  }
  std::ifstream in(config);
  std::stringstream text;
  text << in.rdbuf();
  const std::string mode = text.str();
  in.close();
  char cwd[4096] = "";
  if (getcwd(cwd, sizeof cwd) == nullptr) cwd[0] = 0;
  if (mode.rfind("ignore-term", 0) == 0) signal(SIGTERM, SIG_IGN);
  // Descriptors beyond the standard three that the core was handed.
  int extraFds = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(dir)) {
      const int fd = std::atoi(e->d_name);
      if (e->d_name[0] != '.' && fd > 2 && fd != dirfd(dir)) ++extraFds;
    }
    closedir(dir);
  }
  std::printf("home=%s config=%s cwd=%s argc=%d fds=%d\n", home.c_str(), config.c_str(), cwd, argc, extraFds);
  std::fflush(stdout);
  if (mode.rfind("crash", 0) == 0) return 3;
  if (mode.rfind("fork", 0) == 0) {
    const pid_t child = fork();
    if (child == 0) {
      signal(SIGTERM, SIG_IGN);
      for (;;) pause();
    }
    std::printf("child=%d\n", static_cast<int>(child));
    std::fflush(stdout);
  }
  for (;;) pause();
}
