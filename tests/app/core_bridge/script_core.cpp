// A stand-in for the core library that exports the same names and answers
// what the test scripted. Built twice: complete, and without SetDevMode.
// Control exports (Script*) let a test set answers, count calls and frees,
// and hold a call until it releases it.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>

// Every export below shares the one `Script` returned by script(), so a test's Script* calls and
// the library's exports see the same answers, counters and holds.
#define SCRIPT_API extern "C" __attribute__((visibility("default")))

namespace {

// Every member is read and written only under `mutex`; `changed` is notified whenever `held` or
// `waiting` moves, which wakes both held calls in answer() and ScriptWaitHeld.
struct Script {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, std::optional<std::string>> answers;  // nullopt: return null
  // Per-export call counts, raised before any hold, so a call blocked by ScriptHold is already
  // counted.
  std::map<std::string, int> calls;
  std::map<std::string, bool> held;
  // How many calls of each name are blocked in answer() right now; ScriptWaitHeld waits for this
  // to be above zero.
  std::map<std::string, int> waiting;
  std::string lastArgument;
  // -1 until SetDevMode runs, so a test can tell "never called" from a call with 0.
  int devMode = -1;
  int frees = 0;
  int nullFrees = 0;
};

// Function-local static: built on first use and shared by every thread and export.
Script& script() {
  static Script s;
  return s;
}

// Counts the call, blocks while `name` is held, then returns a strdup copy the caller hands to
// FreeCString: no scripted answer gives "", a null script gives nullptr, and otherwise a copy of
// the text.
char* answer(const char* name) {
  auto& s = script();
  std::unique_lock lock(s.mutex);
  ++s.calls[name];
  if (s.held[name]) {
    // Raising `waiting` and notifying before the wait lets ScriptWaitHeld see this call; the wait
    // releases the mutex, so ScriptRelease can take it and clear the flag.
    ++s.waiting[name];
    s.changed.notify_all();
    s.changed.wait(lock, [&] { return !s.held[name]; });
    --s.waiting[name];
  }
  auto it = s.answers.find(name);
  // Even the unscripted answer is heap memory, so freeing it counts in `frees`, not `nullFrees`.
  if (it == s.answers.end()) return strdup("");
  if (!it->second) return nullptr;
  return strdup(it->second->c_str());
}

// For the void exports: counted, never held, nothing returned.
void count(const char* name) {
  auto& s = script();
  std::lock_guard lock(s.mutex);
  ++s.calls[name];
}

}  // namespace

// --- the core library's names ---
SCRIPT_API char* StartZurazozUror(const char* profileJson) {
  {
    auto& s = script();
    std::lock_guard lock(s.mutex);
    // A null argument is recorded as "<null>", so a test can tell it from an empty string.
    s.lastArgument = profileJson ? profileJson : "<null>";
  }
  return answer("StartZurazozUror");
}
SCRIPT_API void StopZurazozUror(void) {
  count("StopZurazozUror");
}
SCRIPT_API char* QueryStatus(void) {
  return answer("QueryStatus");
}
#ifndef SCRIPT_CORE_NO_DEV_MODE
SCRIPT_API void SetDevMode(int on) {
  auto& s = script();
  std::lock_guard lock(s.mutex);
  ++s.calls["SetDevMode"];
  s.devMode = on;
}
#endif
SCRIPT_API char* QueryGuardianStatus(void) {
  return answer("QueryGuardianStatus");
}
SCRIPT_API void AcknowledgeGuardianReconnect(void) {
  count("AcknowledgeGuardianReconnect");
}
SCRIPT_API char* QueryURLTestHealth(void) {
  return answer("QueryURLTestHealth");
}
SCRIPT_API char* ProbeExitIP(void) {
  return answer("ProbeExitIP");
}
SCRIPT_API char* DiagnoseNetworkRescue(void) {
  return answer("DiagnoseNetworkRescue");
}
SCRIPT_API char* RepairNetworkRescue(void) {
  return answer("RepairNetworkRescue");
}
SCRIPT_API char* GetConnectionLogs(void) {
  return answer("GetConnectionLogs");
}
SCRIPT_API char* ClearConnectionLogs(void) {
  return answer("ClearConnectionLogs");
}
SCRIPT_API char* TunServiceInstall(void) {
  return answer("TunServiceInstall");
}
SCRIPT_API char* TunServiceStatus(void) {
  return answer("TunServiceStatus");
}
SCRIPT_API void FreeCString(char* text) {
  {
    auto& s = script();
    std::lock_guard lock(s.mutex);
    // Picks the counter by the pointer: a real pointer raises `frees`, a null one `nullFrees`.
    ++(text ? s.frees : s.nullFrees);
  }
  // Freed after the lock is released; std::free of a null pointer does nothing.
  std::free(text);
}

// --- control ---
SCRIPT_API void ScriptReset(void) {
  auto& s = script();
  std::lock_guard lock(s.mutex);
  s.answers.clear();
  s.calls.clear();
  s.held.clear();
  s.lastArgument.clear();
  s.devMode = -1;
  s.frees = 0;
  s.nullFrees = 0;
  // With `held` cleared, any call still waiting in answer() finds its predicate true on this
  // notify and returns.
  s.changed.notify_all();
}
// `text` null: the export returns null.
SCRIPT_API void ScriptSetAnswer(const char* name, const char* text) {
  auto& s = script();
  std::lock_guard lock(s.mutex);
  // A later call for the same name replaces the earlier answer.
  s.answers[name] = text ? std::optional<std::string>(text) : std::nullopt;
}
SCRIPT_API int ScriptCalls(const char* name) {
  auto& s = script();
  std::lock_guard lock(s.mutex);
  // operator[] inserts 0 for an unseen name, so an export never called reads 0.
  return s.calls[name];
}
SCRIPT_API int ScriptFrees(void) {
  auto& s = script();
  std::lock_guard lock(s.mutex);
  return s.frees;
}
SCRIPT_API int ScriptNullFrees(void) {
  auto& s = script();
  std::lock_guard lock(s.mutex);
  return s.nullFrees;
}
SCRIPT_API int ScriptDevMode(void) {
  auto& s = script();
  std::lock_guard lock(s.mutex);
  return s.devMode;
}
// Copies the last StartZurazozUror argument into `out` (NUL-terminated).
SCRIPT_API void ScriptLastArgument(char* out, int size) {
  auto& s = script();
  std::lock_guard lock(s.mutex);
  // snprintf writes at most size-1 characters and always NUL-terminates when `size` is positive,
  // so a long argument is cut short.
  std::snprintf(out, static_cast<std::size_t>(size), "%s", s.lastArgument.c_str());
}
// Calls of `name` wait until ScriptRelease(name).
SCRIPT_API void ScriptHold(const char* name) {
  auto& s = script();
  std::lock_guard lock(s.mutex);
  // Only calls that reach the hold check after this block; a call already past it returns
  // normally.
  s.held[name] = true;
}
SCRIPT_API void ScriptRelease(const char* name) {
  auto& s = script();
  std::lock_guard lock(s.mutex);
  s.held[name] = false;
  s.changed.notify_all();
}
// True once a held call of `name` is waiting (gives up after `timeoutMs`).
SCRIPT_API int ScriptWaitHeld(const char* name, int timeoutMs) {
  auto& s = script();
  std::unique_lock lock(s.mutex);
  // The predicate is checked first, so this returns 1 at once if a call is already waiting,
  // otherwise 1 when one arrives or 0 after `timeoutMs`.
  return s.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return s.waiting[name] > 0; })
             ? 1
             : 0;
}
