/*
 * Opens the core library once and resolves each C export into a CoreApi function pointer. Strings
 * the library returns are copied and then released through its own FreeCString. Around this sit
 * helpers the tests share: a shell-script gsettings whose values live as files under testDir()/gs,
 * readers for the data folder and the core's pid file, a zombie check through /proc, and a polling
 * wait. CoreApi::get must succeed before call, take or callJson is used, because they all go
 * through the pointers it fills.
 */
#include "core_api.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>

namespace coretest {

namespace fs = std::filesystem;

namespace {

// Throws with the export's name instead of returning null, so a missing symbol fails while
// CoreApi::get runs rather than as a jump through a null pointer later.
template <typename Fn>
Fn resolve(void* handle, const char* name) {
  void* symbol = dlsym(handle, name);
  if (!symbol) throw std::runtime_error(std::string("missing export ") + name);
  return reinterpret_cast<Fn>(symbol);
}

}  // namespace

CoreApi& CoreApi::get() {
  // A function-local static filled by a lambda: the library is opened and its symbols resolved
  // only once per process, and the language makes that first initialisation thread-safe. If the
  // lambda throws, the static stays uninitialised and the next get tries again.
  static CoreApi api = [] {
    CoreApi a;
    // RTLD_NOW binds every symbol at load, so a library with unresolved references fails here
    // rather than on its first call.
    a.handle = dlopen(MIRAXO_CORE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!a.handle) throw std::runtime_error(dlerror());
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
    a.freeText = resolve<void (*)(char*)>(a.handle, "FreeCString");
    return a;
  }();
  return api;
}

// The text belongs to the library, so it is copied first and then handed back to the library's own
// FreeCString, which frees it with the allocator that made it.
std::string CoreApi::take(char* text) const {
  if (!text) return {};
  std::string copy(text);
  freeText(text);
  return copy;
}

json CoreApi::callJson(TextFn fn) const {
  // json::parse throws on empty input, so an export that returns null, which take turns into "",
  // makes callJson throw.
  return json::parse(call(fn));
}
json CoreApi::callJson(ArgFn fn, const std::string& arg) const {
  return json::parse(call(fn, arg));
}

// The script takes a verb ($1), a schema ($2), a key ($3) and a value ($4), and keeps each value
// in the file gs/$2.$3. For example, `set S K V` writes V into gs/S.K and appends "S.K V" to
// gs/log, so readSetting and writeSetting take "S.K" as the name. A get on a missing file prints
// defaults only for the keys mode, host and port. Any other verb exits with status 1.
void installFakeGsettings() {
  // get SCHEMA KEY prints the stored value (GVariant text); set stores it.
  const fs::path gs = writeScript("fake-gsettings", R"(dir="$MIRAXO_TEST_TMP/gs"; mkdir -p "$dir"
f="$dir/$2.$3"
case "$1" in
  get) if [ -f "$f" ]; then cat "$f"; else case "$3" in mode) echo "'none'";; host) echo "''";; port) echo 0;; esac; fi;;
  set) printf '%s\n' "$4" > "$f"; printf '%s.%s %s\n' "$2" "$3" "$4" >> "$dir/log";;
  *) exit 1;;
esac
)");
  ::setenv("MIRAXOVPN_GSETTINGS", gs.c_str(), 1);
}

// Reads only the first line, which is where both the script and writeSetting put the value; a
// missing file leaves the value empty.
std::string readSetting(const std::string& name) {
  std::ifstream in(testDir() / "gs" / name);
  std::string value;
  std::getline(in, value);
  return value;
}

void writeSetting(const std::string& name, const std::string& value) {
  fs::create_directories(testDir() / "gs");
  // Ends the value with a newline, the same way the script's printf '%s\n' does, so the script's
  // get prints it unchanged.
  std::ofstream(testDir() / "gs" / name, std::ios::trunc) << value << "\n";
}

std::vector<std::string> settingWrites() {
  std::ifstream in(testDir() / "gs" / "log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

fs::path dataDir() {
  // XDG_DATA_HOME is read on every call, so a change to it takes effect at once.
  return fs::path(std::getenv("XDG_DATA_HOME")) / "miraxovpn";
}

pid_t corePid() {
  std::ifstream in(dataDir() / "core" / "core.pid");
  // pid stays 0 when the file is missing or holds no number, which callers test for with
  // ASSERT_GT.
  pid_t pid = 0;
  in >> pid;
  return pid;
}

bool processGone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // The command name in field 2 sits in parentheses and may itself contain ')' or spaces, so the
  // last ')' is the one to search for; the state letter comes two characters after it. For
  // example, in "123 (core) Z 1", close is 9 and line[11] is 'Z'.
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

fs::path writeScript(const std::string& name, const std::string& body) {
  const fs::path path = testDir() / name;
  std::ofstream(path, std::ios::trunc) << "#!/bin/sh\n" << body;
  ::chmod(path.c_str(), 0755);
  return path;
}

bool waitFor(const std::function<bool()>& predicate, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (predicate()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last check after the deadline, so a predicate that became true during the final sleep
  // still counts.
  return predicate();
}

}  // namespace coretest
