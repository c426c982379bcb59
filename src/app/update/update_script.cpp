/*
 * Builds the hand-over shell script as text and writes it, with a marker file, into the update
 * work folder. buildUpdateScript puts every path and the process id at the top as quoted variable
 * assignments, then appends a fixed body that only reads those variables. writeHandOverFiles
 * creates the folder, then writes the marker, then the script, and last sets the script's mode.
 */
#include "app/update/update_script.h"

#include <fstream>
#include <stdexcept>

#include "app/update/update_texts.h"

namespace miraxo::update {

namespace fs = std::filesystem;

fs::path HandOverPaths::unpackDir() const {
  // The archive name minus its last extension: update.zip unpacks into <workDir>/update.
  return workDir / unpackFolderName(archiveName);
}

// Each single quote closes the quoting, adds an escaped quote and reopens it, so it's becomes
// 'it'\''s'; an empty value gives ''.
std::string shellQuote(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string buildUpdateScript(const HandOverPaths& paths, long appPid) {
  std::string s = "#!/bin/sh\n# Hands the installation over to the downloaded version.\n";
  auto assign = [&s](const char* name, std::string_view value) {
    s += name;
    s += '=';
    s += shellQuote(value);
    s += '\n';
  };
  assign("TLOG", paths.tempLog().string());
  assign("UPDATEDIR", paths.workDir.string());
  assign("MLOG", paths.log().string());
  assign("INSTALLDIR", paths.installDir.string());
  assign("EXENAME", paths.exeName);
  assign("EXTRACTDIR", paths.unpackDir().string());
  assign("APPPID", std::to_string(appPid));
  // The body waits up to 30 checks half a second apart for the app to exit, then sends SIGTERM,
  // waits up to 3 s and sends SIGKILL; a lone real folder in the unpack folder becomes the copy
  // source; the copy gets five tries; the work folder, this script included, is removed five
  // seconds after launch.
  s += R"SH(
log() {
  line="$(date +%H:%M:%S) $1"
  printf '%s\n' "$line" 2>/dev/null >>"$TLOG"
  printf '%s\n' "$line" 2>/dev/null >>"$MLOG"
  printf '%s\n' "$line" 2>/dev/null >>"$UPDATEDIR/ps_alive.txt"
  return 0
}

log "START"
log "inst=$INSTALLDIR src=$EXTRACTDIR"

i=0
while [ "$i" -lt 30 ] && kill -0 "$APPPID" 2>/dev/null; do
  i=$((i + 1))
  sleep 0.5
done
log "waited i=$i"

if kill -0 "$APPPID" 2>/dev/null; then
  kill "$APPPID" 2>/dev/null
  n=0
  while [ "$n" -lt 30 ] && kill -0 "$APPPID" 2>/dev/null; do
    n=$((n + 1))
    sleep 0.1
  done
  kill -9 "$APPPID" 2>/dev/null
fi
log "kill_done"
sleep 0.8

SRC="$EXTRACTDIR"
if items=$(ls -A -- "$EXTRACTDIR" 2>&1); then
  count=$(printf '%s\n' "$items" | grep -c .)
  log "items=$count"
  if [ "$count" -eq 1 ] && [ -d "$EXTRACTDIR/$items" ] && [ ! -L "$EXTRACTDIR/$items" ]; then
    SRC="$EXTRACTDIR/$items"
    log "unwrap=$SRC"
  fi
else
  log "list_err=$items"
fi

ok=0
t=0
while [ "$t" -lt 5 ]; do
  count=$(ls -A -- "$SRC" 2>/dev/null | grep -c .)
  log "copy t=$t count=$count"
  if err=$(cp -R -p -- "$SRC/." "$INSTALLDIR/" 2>&1); then
    log "copy_ok t=$t"
    ok=1
    break
  fi
  log "copy_err t=$t $err"
  t=$((t + 1))
  sleep 1.5
done

if [ "$ok" -eq 1 ]; then
  exists=False
  [ -f "$INSTALLDIR/$EXENAME" ] && exists=True
  log "launch=$INSTALLDIR/$EXENAME exists=$exists"
  if [ -x "$INSTALLDIR/$EXENAME" ]; then
    cd "$INSTALLDIR" 2>/dev/null
    setsid "$INSTALLDIR/$EXENAME" >/dev/null 2>&1 </dev/null &
    log "launched pid=$!"
    cd / 2>/dev/null
  else
    log "launch_err=not executable"
  fi
else
  log "COPY_FAILED"
fi

sleep 5
log "cleanup"
rm -rf -- "$UPDATEDIR"
log "done"
)SH";
  return s;
}

void writeHandOverFiles(const HandOverPaths& paths, long appPid, std::string_view localTimeIso) {
  std::error_code ec;
  fs::create_directories(paths.workDir, ec);
  if (ec) throw std::runtime_error("cannot create " + paths.workDir.string() + ": " + ec.message());
  {
    // Each stream lives in its own scope, so it is closed before the next step; the state check
    // after the write catches a failed open or write.
    std::ofstream marker(paths.marker(), std::ios::trunc);
    marker << "called:" << localTimeIso << '\n';
    if (!marker) throw std::runtime_error("cannot write " + paths.marker().string());
  }
  {
    std::ofstream script(paths.script(), std::ios::trunc | std::ios::binary);
    script << buildUpdateScript(paths, appPid);
    if (!script) throw std::runtime_error("cannot write " + paths.script().string());
  }
  // replace sets exactly 0700, whatever the umask left.
  fs::permissions(paths.script(), fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) throw std::runtime_error("cannot make " + paths.script().string() + " executable: " + ec.message());
}

}  // namespace miraxo::update
