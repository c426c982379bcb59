/*
 * Dispatches the helper's command-line verbs either to a status query over IPC or to service
 * install and removal through the platform's service manager. Each path returns a CliOutcome
 * holding the exit code and the single result line built by cliResultLine. service-mode instead
 * runs the supplied callback and prints nothing.
 */
#include "cli.h"

#include "ipc_client.h"
#include "logger.h"
#include "platform/service_install.h"
#include "protocol.h"

namespace miraxo::tun {
namespace {

using namespace std::chrono_literals;

CliOutcome ok(std::optional<OrderedJson> data) {
  return {0, cliResultLine(true, data, "")};
}
CliOutcome fail(int code, const std::string& error) {
  return {code, cliResultLine(false, std::nullopt, error)};
}

CliOutcome runStatus(const CliOptions& options) {
  OrderedJson data;
  std::string error;
  if (!IpcClient(options.port).status(data, error)) {
    logf("status: %s", error.c_str());
    // The exit code stays 0 even when the query fails; the failure shows only in the result line.
    return fail(0, "ipc_query_failed:" + error);
  }
  return ok(data);
}

CliOutcome runInstallService(Platform& p, const CliOptions& options) {
  std::string error;
  const std::string exe = serviceExecutablePath(error);
  if (exe.empty()) return fail(1, "resolve_exe_path:" + error);
  if (auto e = p.services.open(); !e.empty()) return fail(1, "open_scm:" + e);

  // A previous install is stopped and then polled until it reports stopped, up to 16 times at 500
  // ms (about 8 s). It is removed even if it never reports stopped, and a 1 s pause follows before
  // the new service is created.
  if (p.services.exists(kServiceName)) {
    p.services.stop(kServiceName);
    for (int query = 0; query < 16; ++query) {
      if (p.services.isStopped(kServiceName)) break;
      p.sleeper.sleepFor(500ms);
    }
    p.services.remove(kServiceName);
    p.sleeper.sleepFor(1s);
  }
  // The installing user is recorded both before and after creation; a failure of the first step is
  // reported under the create_service prefix.
  if (auto e = recordInstallUserBeforeCreate(options.helperConfigPath); !e.empty())
    return fail(1, "create_service:" + e);
  // The service is started with the single argument "service-mode", the command that runCli hands
  // to the serviceMode callback.
  const ServiceDefinition definition{
      kServiceName, kServiceDisplayName, kServiceDescription, exe, {"service-mode"}};
  if (auto e = p.services.create(definition); !e.empty()) return fail(1, "create_service:" + e);
  recordInstallUserAfterCreate();
  if (auto e = p.services.start(kServiceName); !e.empty()) return fail(1, "start_service:" + e);

  OrderedJson data;
  data["exe"] = exe;
  data["service"] = kServiceName;
  data["version"] = kVersion;
  return ok(data);
}

CliOutcome runUninstallService(Platform& p) {
  if (auto e = p.services.open(); !e.empty()) return fail(1, "open_scm:" + e);
  // A missing service counts as success.
  if (!p.services.exists(kServiceName)) return ok(OrderedJson("service_not_found"));
  p.services.stop(kServiceName);
  // A fixed 2 s pause sits between stop and remove, with no polling.
  p.sleeper.sleepFor(2s);
  if (auto e = p.services.remove(kServiceName); !e.empty()) return fail(1, "delete_service:" + e);
  return ok(OrderedJson(std::string(kServiceName) + " removed"));
}

}  // namespace

CliOutcome runCli(const std::vector<std::string>& args, Platform platform, const CliOptions& options) {
  if (args.empty()) return fail(1, "missing_command");
  const std::string& command = args[0];
  if (command == "status" || command == "prepare-tun") return runStatus(options);
  if (command == "install-service") return runInstallService(platform, options);
  if (command == "uninstall-service") return runUninstallService(platform);
  // Without a serviceMode callback the exit code is 1.
  if (command == "service-mode") return {options.serviceMode ? options.serviceMode() : 1, ""};
  return fail(1, "unknown_command:" + command);
}

}  // namespace miraxo::tun
