// The Linux implementations of the helper's platform interfaces: systemd units, persistent
// /dev/net/tun devices, commands run by argument vector, and interruptible pauses.
#pragma once

#include "platform/platform.h"
#include "platform/real_sleeper.h"

namespace miraxo::tun {

// Finds programs in the system's program folders and runs them with a fixed environment (that
// PATH and the C locale), whatever the helper's own environment holds.
class LinuxCommandRunner final : public CommandRunner {
 public:
  CommandResult run(const std::vector<std::string>& argv) override;
};

// Units live in /etc/systemd/system (overridable for packaging); systemctl is run directly.
class SystemdServiceManager final : public ServiceManager {
 public:
  explicit SystemdServiceManager(CommandRunner& commands, std::string unitDir = "/etc/systemd/system");
  std::string open() override;
  bool exists(const std::string& name) override;
  std::string stop(const std::string& name) override;
  bool isStopped(const std::string& name) override;
  std::string remove(const std::string& name) override;
  std::string create(const ServiceDefinition& definition) override;
  std::string start(const std::string& name) override;

  // The unit file text for a definition (exposed for tests).
  static std::string unitText(const ServiceDefinition& definition);

 private:
  std::string unitPath(const std::string& name) const;
  std::string systemctl(std::vector<std::string> args);
  CommandRunner& _commands;
  std::string _unitDir;
};

class LinuxTunDevices final : public TunDevices {
 public:
  int open(const std::string& name, std::string& error) override;
  int create(const std::string& name, std::string& error) override;
  void close(int handle) override;
  std::vector<std::string> list(std::string& error) override;
  std::string deleteDriver() override;
};

}  // namespace miraxo::tun
