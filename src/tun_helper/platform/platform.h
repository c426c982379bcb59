// Operating-system facilities of the helper that tests replace with fakes: the service manager,
// the virtual network device, external commands and pauses. Process supervision uses the real
// system in tests too (see process.h).
#pragma once

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>
#include <vector>

namespace miraxo::tun {

// Pauses of the helper's fixed schedules (retry pauses, settle times). interrupt() wakes every
// pause at once and makes later ones return at once; sleepFor then returns false.
class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual bool sleepFor(std::chrono::milliseconds duration) = 0;
  virtual void interrupt() = 0;
};

struct CommandResult {
  bool started = false;  // false: the program could not be run (error holds why)
  int exitCode = -1;
  std::string output;  // standard output and standard error together, in order
  std::string error;
};

// A command's output without the white space around it.
inline std::string trimmedOutput(const CommandResult& result) {
  const auto notSpace = [](unsigned char c) { return !std::isspace(c); };
  const auto begin = std::find_if(result.output.begin(), result.output.end(), notSpace);
  const auto end = std::find_if(result.output.rbegin(), result.output.rend(), notSpace).base();
  return begin < end ? std::string(begin, end) : std::string();
}

// Runs a program from an argument vector (never a shell) and captures its output.
class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  virtual CommandResult run(const std::vector<std::string>& argv) = 0;
};

struct ServiceDefinition {
  std::string name;
  std::string displayName;
  std::string description;
  std::string executable;  // absolute
  std::vector<std::string> arguments;
};

// The system's service manager. Methods returning std::string give "" on success and the
// system's error text otherwise.
class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // Checks that services can be managed with full rights.
  virtual std::string open() = 0;
  virtual bool exists(const std::string& name) = 0;
  virtual std::string stop(const std::string& name) = 0;  // asks for a stop, does not wait
  virtual bool isStopped(const std::string& name) = 0;
  virtual std::string remove(const std::string& name) = 0;
  virtual std::string create(const ServiceDefinition& definition) = 0;
  virtual std::string start(const std::string& name) = 0;
};

// Persistent virtual network devices. A handle keeps the device attached until closed; the
// device itself persists after close.
class TunDevices {
 public:
  virtual ~TunDevices() = default;
  // Opens an existing device; returns a handle >= 0 or -1 with error set.
  virtual int open(const std::string& name, std::string& error) = 0;
  virtual int create(const std::string& name, std::string& error) = 0;
  virtual void close(int handle) = 0;
  // Names of every virtual device present; error set when they cannot be listed.
  virtual std::vector<std::string> list(std::string& error) = 0;
  // Removes the device driver where the system has one to remove; "" on success.
  virtual std::string deleteDriver() = 0;
};

struct Platform {
  ServiceManager& services;
  TunDevices& tun;
  CommandRunner& commands;
  Sleeper& sleeper;
};

}  // namespace miraxo::tun
