// In-memory stand-ins for the service manager, the virtual devices, external commands and pauses.
// Every call is recorded; results are scripted by the test.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "platform/platform.h"

namespace miraxo::tun {

class FakeSleeper final : public Sleeper {
 public:
  bool sleepFor(std::chrono::milliseconds duration) override;
  void interrupt() override;
  std::vector<std::chrono::milliseconds> pauses() const;

 private:
  mutable std::mutex _mutex;
  std::vector<std::chrono::milliseconds> _pauses;
  bool _interrupted = false;
};

class FakeCommandRunner final : public CommandRunner {
 public:
  CommandResult run(const std::vector<std::string>& argv) override;
  // Results handed out in order; when none is queued, `fallback` answers.
  void queue(CommandResult result);
  void setFallback(CommandResult result);
  std::vector<std::vector<std::string>> calls() const;

 private:
  mutable std::mutex _mutex;
  std::deque<CommandResult> _queued;
  CommandResult _fallback{true, 0, "", ""};
  std::vector<std::vector<std::string>> _calls;
};

class FakeServiceManager final : public ServiceManager {
 public:
  std::string open() override;
  bool exists(const std::string& name) override;
  std::string stop(const std::string& name) override;
  bool isStopped(const std::string& name) override;
  std::string remove(const std::string& name) override;
  std::string create(const ServiceDefinition& definition) override;
  std::string start(const std::string& name) override;

  // Scripted failures ("" for none) and state.
  std::string openError, createError, startError, removeError;
  int queriesUntilStopped = 0;  // isStopped answers false this many times after a stop
  std::map<std::string, ServiceDefinition> installed;
  std::set<std::string> running;
  std::vector<std::string> calls;  // "stop:Name", "isStopped:Name", ...
};

class FakeTunDevices final : public TunDevices {
 public:
  int open(const std::string& name, std::string& error) override;
  int create(const std::string& name, std::string& error) override;
  void close(int handle) override;
  std::vector<std::string> list(std::string& error) override;
  std::string deleteDriver() override;

  std::string createError, listError, driverError;
  std::set<std::string> devices;
  int openHandles() const;
  std::vector<std::string> calls() const;

 private:
  mutable std::mutex _mutex;
  std::set<int> _handles;
  int _next = 100;
  std::vector<std::string> _calls;
};

struct FakePlatform {
  FakeServiceManager services;
  FakeTunDevices tun;
  FakeCommandRunner commands;
  FakeSleeper sleeper;
  Platform platform() { return Platform{services, tun, commands, sleeper}; }
};

}  // namespace miraxo::tun
