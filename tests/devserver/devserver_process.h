#pragma once
// Starts the real backend program on a free loopback port and talks to it
// through the envelope code, as a client does.

#include <httplib.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace miraxo::devserver::test {

using Json = nlohmann::ordered_json;

/// A fresh folder under the test's private temp dir.
std::filesystem::path freshDir(const std::string& name);

class DevServerProcess {
 public:
  /// Starts the program with `--listen 127.0.0.1:0 --data DIR` plus `args`.
  DevServerProcess(const std::filesystem::path& dataDir, std::vector<std::string> args = {});
  ~DevServerProcess();

  /// SIGTERM and wait; returns the exit status (-1 when it had to be killed).
  int stop();

  const std::string& url() const { return _url; }
  int port() const { return _port; }
  const Json& ready() const { return _ready; }
  std::string publicKey() const { return _ready.value("public_key", ""); }
  std::string adminToken() const { return _ready.value("admin_token", ""); }
  /// Everything printed after the ready line so far.
  std::string output();
  /// Waits until the output contains `text` (10 s at most).
  bool waitForOutput(const std::string& text);

  std::unique_ptr<httplib::Client> client() const;

  /// Seals `payload`, posts it and opens the answer. A plain answer (an
  /// envelope the server could not open) is returned as it is.
  Json call(const std::string& path, const Json& payload, std::int64_t timestampOffset = 0);
  /// Posts raw bytes to an encrypted endpoint; returns the parsed plain answer.
  Json postRaw(const std::string& path, const std::string& body,
               const std::string& type = "application/json");
  Json admin(const std::string& path, const Json& body = Json::object());

  /// Signs in and returns the access token (fails the test when it cannot).
  std::string login(const std::string& user, const std::string& password,
                    const std::string& device = "linux-test01");

 private:
  pid_t _pid = -1;
  int _stdout = -1;
  std::string _url;
  int _port = 0;
  Json _ready;
  std::thread _reader;
  std::mutex _mutex;
  std::condition_variable _changed;
  std::string _output;
};

/// The ten device members that sign-in and registration carry.
Json devicePayload(const std::string& user, const std::string& password, const std::string& device);

}  // namespace miraxo::devserver::test
