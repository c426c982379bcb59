/*
 * Scripted, in-memory implementations of the platform interfaces: each call is appended to a log
 * the test reads back, and results come from public fields or a queue the test fills beforehand.
 * FakeSleeper, FakeCommandRunner and FakeTunDevices guard their state with a mutex, so calls made
 * from several threads can be inspected afterwards; FakeServiceManager has no lock and exposes its
 * state as plain fields. Device handles are numbered from 100 and count as open until close is
 * called with them.
 */
#include "platform/fake/fake_platform.h"

namespace miraxo::tun {

// Never waits; the pause is only recorded. The result reports whether interrupt has been called,
// so once interrupted every later sleep returns false at once.
bool FakeSleeper::sleepFor(std::chrono::milliseconds duration) {
  std::lock_guard lock(_mutex);
  _pauses.push_back(duration);
  return !_interrupted;
}

void FakeSleeper::interrupt() {
  std::lock_guard lock(_mutex);
  _interrupted = true;
}

std::vector<std::chrono::milliseconds> FakeSleeper::pauses() const {
  std::lock_guard lock(_mutex);
  return _pauses;
}

// The argv is logged before the answer is chosen; queued results are used first-in first-out, and
// once the queue is empty every call gets the same fallback result.
CommandResult FakeCommandRunner::run(const std::vector<std::string>& argv) {
  std::lock_guard lock(_mutex);
  _calls.push_back(argv);
  if (_queued.empty()) return _fallback;
  CommandResult r = std::move(_queued.front());
  _queued.pop_front();
  return r;
}

void FakeCommandRunner::queue(CommandResult result) {
  std::lock_guard lock(_mutex);
  _queued.push_back(std::move(result));
}

void FakeCommandRunner::setFallback(CommandResult result) {
  std::lock_guard lock(_mutex);
  _fallback = std::move(result);
}

std::vector<std::vector<std::string>> FakeCommandRunner::calls() const {
  std::lock_guard lock(_mutex);
  return _calls;
}

std::string FakeServiceManager::open() {
  calls.push_back("open");
  return openError;
}

bool FakeServiceManager::exists(const std::string& name) {
  return installed.count(name) != 0;
}

std::string FakeServiceManager::stop(const std::string& name) {
  calls.push_back("stop:" + name);
  return {};
}

// Counts queriesUntilStopped down: with it at 2, the first two queries answer false and the third
// answers true and drops the name from running. stop does not reset the counter.
bool FakeServiceManager::isStopped(const std::string& name) {
  calls.push_back("isStopped:" + name);
  if (queriesUntilStopped > 0) {
    --queriesUntilStopped;
    return false;
  }
  running.erase(name);
  return true;
}

// A scripted removeError leaves installed and running untouched, so a failed removal keeps the
// service in both.
std::string FakeServiceManager::remove(const std::string& name) {
  calls.push_back("remove:" + name);
  if (!removeError.empty()) return removeError;
  installed.erase(name);
  running.erase(name);
  return {};
}

std::string FakeServiceManager::create(const ServiceDefinition& definition) {
  calls.push_back("create:" + definition.name);
  if (!createError.empty()) return createError;
  installed[definition.name] = definition;
  return {};
}

std::string FakeServiceManager::start(const std::string& name) {
  calls.push_back("start:" + name);
  if (!startError.empty()) return startError;
  running.insert(name);
  return {};
}

// Succeeds only for a name already in devices; each handle comes from a counter starting at 100
// and is tracked until close, so openHandles counts handles not yet closed.
int FakeTunDevices::open(const std::string& name, std::string& error) {
  std::lock_guard lock(_mutex);
  _calls.push_back("open:" + name);
  if (devices.count(name) == 0) {
    error = "device not found";
    return -1;
  }
  _handles.insert(_next);
  return _next++;
}

// Unlike open, creation adds the name to devices, so a later open or list sees it; a scripted
// createError fails with only the call recorded.
int FakeTunDevices::create(const std::string& name, std::string& error) {
  std::lock_guard lock(_mutex);
  _calls.push_back("create:" + name);
  if (!createError.empty()) {
    error = createError;
    return -1;
  }
  devices.insert(name);
  _handles.insert(_next);
  return _next++;
}

void FakeTunDevices::close(int handle) {
  std::lock_guard lock(_mutex);
  _calls.push_back("close");
  _handles.erase(handle);
}

// Always overwrites error with listError (clearing it when that is empty) and still returns the
// names, in the set's sorted order, even when an error is scripted.
std::vector<std::string> FakeTunDevices::list(std::string& error) {
  std::lock_guard lock(_mutex);
  _calls.push_back("list");
  error = listError;
  return {devices.begin(), devices.end()};
}

std::string FakeTunDevices::deleteDriver() {
  std::lock_guard lock(_mutex);
  _calls.push_back("deleteDriver");
  return driverError;
}

int FakeTunDevices::openHandles() const {
  std::lock_guard lock(_mutex);
  return static_cast<int>(_handles.size());
}

std::vector<std::string> FakeTunDevices::calls() const {
  std::lock_guard lock(_mutex);
  return _calls;
}

}  // namespace miraxo::tun
