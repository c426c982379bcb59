#pragma once
// SIGTERM, SIGHUP and SIGINT (logout, a closed terminal, Ctrl+C, a service
// manager's stop) as a readable file descriptor, so that the app's event loop
// ends the app the normal way (stopping the core, restoring the desktop
// proxy) instead of the process dying on the spot.

namespace miraxo {

class TerminationSignals {
 public:
  // Installs the handlers once per process and returns the read end of the
  // notification pipe (non-blocking, close-on-exec); it becomes readable when
  // one of the signals arrives. -1 when the handlers cannot be installed.
  static int install();

  // The last of the signals that arrived since the previous call (0 for
  // none); empties the pipe.
  static int take();
};

}  // namespace miraxo
