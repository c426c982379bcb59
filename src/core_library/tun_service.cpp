/*
 * Runs the helper executable as a child process with a command and turns its output into a JSON
 * text {ok, data, error}. Install elevates through an elevation program found in system folders
 * unless the process is already root; status runs the helper directly. Failures before a reply is
 * found, such as a missing executable, a timeout or unparsable output, become ok false with a
 * prefixed error.
 */
#include "tun_service.h"

#include <unistd.h>

#include "c_text.h"
#include "common/json_bounded.h"
#include "config.h"
#include "paths.h"
#include "process.h"

namespace miraxo::corelib {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

// error is null when empty, so a success carries error: null rather than an empty string.
std::string answer(bool ok, json data, const std::string& error) {
  json out;
  out["ok"] = ok;
  out["data"] = std::move(data);
  out["error"] = error.empty() ? json(nullptr) : json(error);
  return dumpJson(out);
}

fs::path helperPath() {
  const std::string configured = currentConfig().text("tun_helper_executable");
  // With no configured value the helper is expected next to the library; a relative value is
  // resolved against the library folder, not the working directory.
  if (configured.empty()) return libraryDir() / "ruvellovpn-tun-helper";
  fs::path path(configured);
  if (path.is_relative()) path = libraryDir() / path;
  return path;
}

// The helper prints exactly one JSON line; take the last line that is an object.
std::string runHelper(std::vector<std::string> argv, std::chrono::milliseconds timeout) {
  const fs::path helper = argv.front();
  if (::access(helper.c_str(), X_OK) != 0)
    return answer(false, nullptr, "tun_helper_not_found: " + helper.string());
  const CapturedRun run = runCapture(argv, timeout);
  if (!run.error.empty()) return answer(false, nullptr, "tun_helper_start_failed: " + run.error);
  if (run.timedOut)
    return answer(false, nullptr,
                  "tun_helper_timeout: no answer within " + std::to_string(timeout.count() / 1000) + " s");
  json reply;
  std::size_t end = run.output.size();
  // Walks lines from the end. For output "log\n{...}\n" it first tries the empty text after the
  // last newline, then {...}, which is taken.
  while (end > 0) {
    const auto start = run.output.rfind('\n', end - 1);
    const std::size_t from = start == std::string::npos ? 0 : start + 1;
    const json candidate = miraxo::parseJsonBounded(run.output.substr(from, end - from));
    if (!candidate.is_discarded() && candidate.is_object()) {
      reply = candidate;
      break;
    }
    if (start == std::string::npos) break;
    end = start;
  }
  if (!reply.is_object()) {
    // pkexec answers 126/127 when the user dismisses or cannot authenticate.
    if (run.exitCode == 126 || run.exitCode == 127)
      return answer(false, nullptr, "permission denied: authorisation was refused or cancelled");
    return answer(false, nullptr, "tun_helper_invalid_output: exit code " + std::to_string(run.exitCode));
  }
  // Only a boolean true counts as success; a missing field, or a value such as 1 or "true", is a
  // failure.
  const bool ok = reply.value("ok", json(false)) == json(true);
  json data = reply.contains("data") ? reply["data"] : json(nullptr);
  std::string error;
  if (const auto it = reply.find("error"); it != reply.end() && it->is_string())
    error = it->get<std::string>();
  // A failure always carries some error text.
  if (!ok && error.empty()) error = "unknown_error";
  return answer(ok, std::move(data), error);
}

}  // namespace

std::string tunServiceInstall() {
  const fs::path helper = helperPath();
  // Already root: no elevation is needed, and the limit is 60 s.
  if (::geteuid() == 0) return runHelper({helper.string(), "install-service"}, 60s);
  const std::string elevation = currentConfig().text("elevation_program");
  // From the system's folders, never from PATH: it asks for the password.
  const auto elevate = findSystemProgram(elevation.empty() ? std::string("pkexec") : elevation);
  if (!elevate)
    return answer(false, nullptr,
                  "permission denied: administrator rights are needed and " +
                      (elevation.empty() ? std::string("pkexec") : elevation) + " is not available");
  // Checked before elevating, so a missing helper is reported before any authorisation is asked
  // for.
  if (::access(helper.c_str(), X_OK) != 0)
    return answer(false, nullptr, "tun_helper_not_found: " + helper.string());
  std::vector<std::string> argv{elevate->string(), helper.string(), "install-service"};
  // The helper runs as an argument of the elevation program, so its output and exit code come back
  // through it; runHelper maps exit codes 126 and 127 from the elevator.
  return runHelper(std::move(argv), 120s);
}

std::string tunServiceStatus() {
  return runHelper({helperPath().string(), "status"}, 15s);
}

}  // namespace miraxo::corelib
