#pragma once
// The hand-over to the new version: a small shell script, written into the
// update work folder, that waits for the app to exit, copies the unpacked
// files over the installation (with retries), starts the new version, logs
// every step and removes the work folder. Every path enters the script as a
// single-quoted literal, so no character of it (the archive's name comes
// from the download address) can become script code.

#include <filesystem>
#include <string>
#include <string_view>

namespace miraxo::update {

struct HandOverPaths {
  std::filesystem::path workDir;     // <install>/temp/update
  std::filesystem::path installDir;  // the running executable's folder
  std::string exeName;               // the running executable's file name
  std::string archiveName;           // the downloaded archive's file name
  std::filesystem::path tempDir;     // $TMPDIR, else /tmp

  std::filesystem::path unpackDir() const;
  std::filesystem::path script() const { return workDir / "update.sh"; }
  std::filesystem::path log() const { return workDir / "update.log"; }
  std::filesystem::path marker() const { return workDir / "launch_marker.txt"; }
  std::filesystem::path tempLog() const { return tempDir / "rvvpn.log"; }
};

// A POSIX shell word that stands for exactly `value`.
std::string shellQuote(std::string_view value);

// The script's text; `appPid` is the process it waits for.
std::string buildUpdateScript(const HandOverPaths& paths, long appPid);

// Writes the marker ("called:" and the local time) and the script (mode
// 0700). Throws std::runtime_error with the failing path.
void writeHandOverFiles(const HandOverPaths& paths, long appPid, std::string_view localTimeIso);

}  // namespace miraxo::update
