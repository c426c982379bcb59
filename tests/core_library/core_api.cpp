#include "core_api.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace coretest {

namespace fs = std::filesystem;

namespace {

template <typename Fn>
Fn resolve(void *handle, const char *name)
{
    void *symbol = dlsym(handle, name);
    if (!symbol)
        throw std::runtime_error(std::string("missing export ") + name);
    return reinterpret_cast<Fn>(symbol);
}

}  // namespace

CoreApi &CoreApi::get()
{
    static CoreApi api = [] {
        CoreApi a;
        a.handle = dlopen(MIRAXO_CORE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!a.handle)
            throw std::runtime_error(dlerror());
        a.start = resolve<ArgFn>(a.handle, "StartZurazozUror");
        a.stop = resolve<VoidFn>(a.handle, "StopZurazozUror");
        a.status = resolve<TextFn>(a.handle, "QueryStatus");
        a.setDevMode = resolve<void (*)(int)>(a.handle, "SetDevMode");
        a.guardian = resolve<TextFn>(a.handle, "QueryGuardianStatus");
        a.acknowledge = resolve<VoidFn>(a.handle, "AcknowledgeGuardianReconnect");
        a.urlTest = resolve<TextFn>(a.handle, "QueryURLTestHealth");
        a.exitIp = resolve<TextFn>(a.handle, "ProbeExitIP");
        a.diagnose = resolve<TextFn>(a.handle, "DiagnoseNetworkRescue");
        a.repair = resolve<TextFn>(a.handle, "RepairNetworkRescue");
        a.logs = resolve<TextFn>(a.handle, "GetConnectionLogs");
        a.clearLogs = resolve<TextFn>(a.handle, "ClearConnectionLogs");
        a.tunInstall = resolve<TextFn>(a.handle, "TunServiceInstall");
        a.tunStatus = resolve<TextFn>(a.handle, "TunServiceStatus");
        a.config = resolve<TextFn>(a.handle, "QueryEffectiveAPIConfig");
        a.encrypt = resolve<ArgFn>(a.handle, "EncryptAPIEnvelope");
        a.decrypt = resolve<ArgFn>(a.handle, "DecryptAPIEnvelope");
        a.post = resolve<ArgFn>(a.handle, "PostEncryptedAPI");
        a.postWithUrl = resolve<ArgFn>(a.handle, "PostEncryptedAPIWithURL");
        a.freeText = resolve<void (*)(char *)>(a.handle, "FreeCString");
        return a;
    }();
    return api;
}

std::string CoreApi::take(char *text) const
{
    if (!text)
        return {};
    std::string copy(text);
    freeText(text);
    return copy;
}

json CoreApi::callJson(TextFn fn) const { return json::parse(call(fn)); }
json CoreApi::callJson(ArgFn fn, const std::string &arg) const { return json::parse(call(fn, arg)); }

fs::path testDir()
{
    const char *dir = std::getenv("MIRAXO_TEST_TMP");
    return dir ? fs::path(dir) : fs::current_path();
}

void writeConfig(const std::string &yaml)
{
    const fs::path path = fs::current_path() / "config" / "api.yaml";
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::trunc) << yaml;
    // The library notices changes by modification time; make each write distinct.
    static auto stamp = fs::file_time_type::clock::now();
    stamp += std::chrono::seconds(1);
    fs::last_write_time(path, stamp);
}

fs::path writeScript(const std::string &name, const std::string &body)
{
    const fs::path path = testDir() / name;
    std::ofstream(path, std::ios::trunc) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
    return path;
}

std::uint16_t freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &size);
    ::close(fd);
    return ntohs(addr.sin_port);
}

bool waitFor(const std::function<bool()> &predicate, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (predicate())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return predicate();
}

}  // namespace coretest
