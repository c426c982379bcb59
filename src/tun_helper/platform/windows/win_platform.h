// The Windows implementations of the helper's platform interfaces: the service control manager,
// the wintun adapters, programs run by argument vector and interruptible pauses.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include "platform/platform.h"
#include "platform/real_sleeper.h"

namespace miraxo::tun {

// Runs system programs (netsh, powershell, ...) from the system folder, never through a shell
// and without a console window; standard output and standard error are captured together.
class WinCommandRunner final : public CommandRunner {
 public:
  CommandResult run(const std::vector<std::string>& argv) override;
  // Where a bare program name is looked for: System32, and PowerShell's own folder there.
  static std::string programPath(const std::string& name);
};

class ScmServiceManager final : public ServiceManager {
 public:
  ~ScmServiceManager() override;
  std::string open() override;
  bool exists(const std::string& name) override;
  std::string stop(const std::string& name) override;
  bool isStopped(const std::string& name) override;
  std::string remove(const std::string& name) override;
  std::string create(const ServiceDefinition& definition) override;
  std::string start(const std::string& name) override;

  // The service's command line: the quoted executable and its arguments (exposed for tests).
  static std::wstring binaryPath(const ServiceDefinition& definition);

 private:
  SC_HANDLE openService(const std::string& name, DWORD access, std::string* error = nullptr);
  SC_HANDLE _scm = nullptr;
};

// Adapters of the wintun driver. wintun.dll is loaded on first use from the helper's folder or
// the system folder only; without it every operation fails with the loader's error.
class WintunDevices final : public TunDevices {
 public:
  WintunDevices();
  ~WintunDevices() override;
  int open(const std::string& name, std::string& error) override;
  int create(const std::string& name, std::string& error) override;
  void close(int handle) override;
  // Adapters are removed through Plug and Play (see win_adapter_system.cpp), not listed here.
  std::vector<std::string> list(std::string& error) override;
  std::string deleteDriver() override;

 private:
  struct Api;
  bool load(std::string& error);
  int keep(void* adapter);
  std::mutex _mutex;
  HMODULE _module = nullptr;
  std::string _loadError;
  bool _tried = false;
  std::unique_ptr<Api> _api;
  std::map<int, void*> _adapters;
  int _next = 1;
};

// The adapter's fixed GUID {9F3D6A2B-4E1F-8C9A-1234-56789ABCDEF0}.
GUID adapterGuid();

}  // namespace miraxo::tun
