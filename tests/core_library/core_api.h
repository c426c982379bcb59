#pragma once
// Loads the core library by path and calls its C exports the way the app does.

#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace coretest {

using json = nlohmann::ordered_json;

struct CoreApi {
    using TextFn = char *(*)();
    using ArgFn = char *(*)(const char *);
    using VoidFn = void (*)();

    static CoreApi &get();

    void *handle = nullptr;
    ArgFn start, encrypt, decrypt, post, postWithUrl;
    VoidFn stop, acknowledge;
    void (*setDevMode)(int);
    void (*freeText)(char *);
    TextFn status, guardian, urlTest, exitIp, diagnose, repair, logs, clearLogs, tunInstall,
        tunStatus, config;

    std::string take(char *text) const;  ///< copy and free; null gives ""
    std::string call(TextFn fn) const { return take(fn()); }
    std::string call(ArgFn fn, const std::string &arg) const { return take(fn(arg.c_str())); }
    json callJson(TextFn fn) const;
    json callJson(ArgFn fn, const std::string &arg) const;
};

/// The test's private folder (also its working directory).
std::filesystem::path testDir();
/// Writes config/api.yaml in the working directory; the library reads it on its next call.
void writeConfig(const std::string &yaml);
/// Writes an executable shell script.
std::filesystem::path writeScript(const std::string &name, const std::string &body);
/// A free loopback port.
std::uint16_t freePort();
/// Polls `predicate` every 10 ms for up to `timeoutMs`.
bool waitFor(const std::function<bool()> &predicate, int timeoutMs = 10000);

}  // namespace coretest
