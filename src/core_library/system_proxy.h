#pragma once
// The desktop's system proxy on Linux. GNOME-style desktops are driven through
// gsettings (by argument vector); other desktops are left untouched. The
// settings found before we changed them, and the values we set, are kept in a
// private file written durably before the desktop changes, so that a stop, or
// the next load after a crash, puts back exactly the keys that still hold our
// values. Callers serialise sessions (one data folder, one owner).

#include <cstdint>
#include <optional>
#include <string>

namespace miraxo::corelib {

struct DesktopProxy {
  std::string mode;  ///< "manual", "none", "auto"
  std::string httpHost;
  int httpPort = 0;
};

class SystemProxy {
 public:
  /// Points the desktop at 127.0.0.1:`port`. Returns an empty text when it
  /// did, else why not (unsupported desktop, the user's settings could not be
  /// saved first, gsettings failure); on failure the desktop is as it was.
  static std::string apply(std::uint16_t port);
  /// Puts back the remembered settings, if any. Returns an error text or "".
  static std::string restore();
  /// Whether the desktop currently uses 127.0.0.1:`port` as its proxy.
  static bool pointsAt(std::uint16_t port);
  /// Whether settings are remembered (we changed the desktop and did not restore).
  static bool hasBackup();
  /// The desktop's current proxy, when it can be read.
  static std::optional<DesktopProxy> current();
  /// Turns the desktop proxy off (used by the repair when nothing is remembered).
  static std::string disable();
};

}  // namespace miraxo::corelib
