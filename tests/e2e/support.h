#pragma once
// Shared pieces of the whole-system tests: the core library loaded by path,
// child programs started by argument vector, and the backend with its admin API.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

/// The core library's exports, resolved once from the build's copy.
struct CoreLib {
  using TextFn = char* (*)();
  using ArgFn = char* (*)(const char*);

  static CoreLib& get();

  ArgFn start, post, postWithUrl, encrypt, decrypt;
  void (*stop)();
  TextFn status, urlTest, exitIp, tunStatus, config, logs;
  void (*freeText)(char*);

  json call(TextFn fn) const;
  json call(ArgFn fn, const json& arg) const;
  std::string callText(ArgFn fn, const json& arg) const;  ///< raw text, "" for null
};

/// The test's private folder (also its working directory).
fs::path testDir();
/// Writes config/api.yaml in the working directory, with a fresh modification time.
void writeConfig(const std::string& yaml);
/// Lets that file also name the programs to run (the proxy core, the helper,
/// the elevation program), which only the installation's configuration may.
void trustWorkingConfig();
/// A loopback port that was free a moment ago.
std::uint16_t freePort();
/// Polls every 20 ms up to `timeoutMs`; for states of other processes that nothing signals.
bool waitFor(const std::function<bool()>& predicate, int timeoutMs = 15000);

/// A child program with its standard output on a pipe; terminated (SIGTERM, then
/// SIGKILL) when it goes out of scope.
class Child {
 public:
  /// With `withInput` the child's standard input is a pipe fed by writeLine().
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
        bool withInput = false);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  /// Writes one line to the child's standard input.
  void writeLine(const std::string& line);
  /// The next line of standard output, or nullopt on end of file or timeout.
  std::optional<std::string> readLine(int timeoutMs = 15000);
  /// Sends SIGTERM and returns the exit code (-1 when killed by a signal or on timeout).
  int terminate(int timeoutMs = 10000);
  /// Waits for the program to end by itself; kills it after `timeoutMs` (then -1).
  int wait(int timeoutMs = 10000);
  pid_t pid() const { return _pid; }

 private:
  pid_t _pid = -1;
  int _out = -1;
  int _in = -1;
  std::string _buffer;
  bool _reaped = false;
};

/// The reference backend on a free loopback port with its own data folder.
struct DevServer {
  explicit DevServer(const std::vector<std::string>& extraArgs = {});

  std::string url;        ///< http://127.0.0.1:PORT
  std::string publicKey;  ///< the envelope public key (base64)
  std::string adminToken;
  std::string socksNode;  ///< HOST:PORT of the SOCKS5 node, "" without one
  std::unique_ptr<Child> process;

  /// POSTs a JSON body to the admin API; returns its answer.
  json admin(const std::string& path, const json& body) const;
  int port() const;
};

}  // namespace e2e
