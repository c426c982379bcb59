#pragma once
// Loads the core library by path and calls its C exports the way the app does.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../e2e/support.h"

namespace coretest {

using json = nlohmann::ordered_json;

struct CoreApi {
  using TextFn = char* (*)();
  using ArgFn = char* (*)(const char*);
  using VoidFn = void (*)();

  static CoreApi& get();

  void* handle = nullptr;
  ArgFn start, encrypt, decrypt, post, postWithUrl;
  VoidFn stop, acknowledge;
  void (*setDevMode)(int);
  void (*freeText)(char*);
  TextFn status, guardian, urlTest, exitIp, diagnose, repair, logs, clearLogs, tunInstall, tunStatus, config;

  std::string take(char* text) const;  ///< copy and free; null gives ""
  std::string call(TextFn fn) const { return take(fn()); }
  std::string call(ArgFn fn, const std::string& arg) const { return take(fn(arg.c_str())); }
  json callJson(TextFn fn) const;
  json callJson(ArgFn fn, const std::string& arg) const;
};

// A profile the library starts with the stand-in core: a hysteria2 node,
// smart mode, no TUN.
inline constexpr const char* kProfile =
    R"({"name":"N","node":{"name":"N","protocol":"hysteria2","server":"h","port":443,)"
    R"("password":"p"},"network_mode":"smart","tun_mode":false})";

// The test's private folder, config/api.yaml with a fresh modification time
// and a free loopback port come from the whole-system tests' support.
using e2e::freePort;
using e2e::testDir;
using e2e::trustWorkingConfig;
using e2e::writeConfig;

/// A stand-in gsettings (MIRAXOVPN_GSETTINGS) keeping each value in a file
/// under <test dir>/gs; every "set" is also appended to gs/log.
void installFakeGsettings();
std::string readSetting(const std::string& name);
void writeSetting(const std::string& name, const std::string& value);
/// The "set" lines the stand-in received, in order.
std::vector<std::string> settingWrites();

/// The library's data folder and the pid of the core it started last.
std::filesystem::path dataDir();
pid_t corePid();
/// Whether `pid` is gone or a zombie.
bool processGone(pid_t pid);

/// Writes an executable shell script.
std::filesystem::path writeScript(const std::string& name, const std::string& body);
/// Polls `predicate` every 10 ms for up to `timeoutMs`.
bool waitFor(const std::function<bool()>& predicate, int timeoutMs = 10000);

}  // namespace coretest
