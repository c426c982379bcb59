// The C exports: thin wrappers that turn every exception into a result.

#include <cstdlib>
#include <mutex>

#include "api_requests.h"
#include "c_text.h"
#include "config.h"
#include "core_driver.h"
#include "event_log.h"
#include "miraxovpn_core.h"
#include "rescue.h"
#include "tun_service.h"

using miraxo::corelib::CoreDriver;
using miraxo::corelib::dumpJson;
using miraxo::corelib::json;
using miraxo::corelib::toCString;

namespace {

// The "internal_error: " prefix marks failures caught by these wrappers, as opposed to error texts
// the work returns itself. A null pointer stands for an exception that is not a std::exception.
std::string messageOf(const std::exception* e) {
  return e ? std::string("internal_error: ") + e->what() : std::string("internal_error: unknown");
}

// What a session that died with its app left behind (its core, the desktop
// pointing at it) is cleaned up once, at the first call after loading, unless
// a live process owns the data folder.
void cleanUpOnce() noexcept {
  // A function-local once_flag makes the cleanup run at most once per load, even when several
  // threads call in at once. If cleanUpLeftovers throws, call_once does not mark the flag done, so
  // a later call tries again; the catch keeps the noexcept promise.
  static std::once_flag once;
  try {
    std::call_once(once, [] { CoreDriver::instance().cleanUpLeftovers(); });
  } catch (...) {
  }
}

// Runs `work`; on an exception returns `onError(message)`. A failure to
// allocate even the error text gives null.
template <typename Work, typename OnError>
char* guarded(Work&& work, OnError&& onError) noexcept {
  // The cleanup runs before the work on every call, so even the first export called after loading
  // finds the leftovers removed.
  cleanUpOnce();
  // The outer try catches what the inner handlers throw themselves, such as a failed allocation
  // while building the error text, and turns it into null.
  try {
    try {
      return toCString(work());
    } catch (const std::exception& e) {
      // onError shapes the message like the export's normal result, so the caller can parse
      // success and failure the same way.
      return toCString(onError(messageOf(&e)));
    } catch (...) {
      return toCString(onError(messageOf(nullptr)));
    }
  } catch (...) {
    return nullptr;
  }
}

// The {ok, data, error} envelope used by the TUN service and API exports; ok is always false in
// this fallback.
std::string okErrorJson(const std::string& message) {
  json out;
  out["ok"] = false;
  out["data"] = nullptr;
  out["error"] = message;
  return dumpJson(out);
}

// Returns the message unchanged, for exports whose result is itself plain text, where an empty
// text means success.
std::string plainError(const std::string& message) {
  return message;
}

// Has the same keys as a status result, with the core not running and empty fields, so a failed
// query reads as stopped plus the error.
std::string statusError(const std::string& message) {
  json out;
  out["running"] = false;
  out["core"] = "MiraxoCore";
  out["active_profile"] = "";
  out["runtime_config"] = "";
  out["log_dir"] = "";
  out["exit_ip"] = "";
  out["error"] = message;
  return dumpJson(out);
}

std::string reportError(const std::string& message) {
  json out;
  out["healthy"] = false;
  out["items"] = json::array();
  out["error"] = message;
  return dumpJson(out);
}

// A null pointer from C becomes an empty text and is never dereferenced.
std::string argument(const char* text) {
  return text ? std::string(text) : std::string();
}

template <typename Work>
void guardedVoid(Work&& work) noexcept {
  cleanUpOnce();
  try {
    // A void export has no result to carry an error, so a std::exception is only recorded in the
    // event ring. Other exceptions are dropped silently, and a failure while logging is swallowed
    // too.
    work();
  } catch (const std::exception& e) {
    try {
      miraxo::corelib::logEvent("ERROR", std::string("internal error: ") + e.what());
    } catch (...) {
    }
  } catch (...) {
  }
}

}  // namespace

extern "C" {

char* StartZurazozUror(const char* profileJson) {
  // The lambda captures the pointer by reference and reads it before guarded returns, so the
  // caller's text only has to stay valid during the call.
  return guarded([&] { return CoreDriver::instance().start(argument(profileJson)); }, plainError);
}

void StopZurazozUror(void) {
  guardedVoid([] { CoreDriver::instance().stop(); });
}

char* QueryStatus(void) {
  return guarded([] { return dumpJson(CoreDriver::instance().status()); }, statusError);
}

void SetDevMode(int on) {
  guardedVoid([on] { CoreDriver::instance().setDevMode(on != 0); });
}

char* QueryGuardianStatus(void) {
  return guarded([] { return dumpJson(CoreDriver::instance().guardianStatus()); },
                 [](const std::string& message) {
                   json out;
                   out["state"] = "error";
                   out["consecutive_failures"] = 0;
                   // In this fallback, max_retries is the fixed value 5, not a value read from the
                   // guardian.
                   out["max_retries"] = 5;
                   out["needs_full_reconnect"] = false;
                   out["health_probe_failures"] = 0;
                   out["last_error_code"] = message;
                   out["trigger_source"] = nullptr;
                   return dumpJson(out);
                 });
}

void AcknowledgeGuardianReconnect(void) {
  guardedVoid([] { CoreDriver::instance().acknowledgeGuardianReconnect(); });
}

char* QueryURLTestHealth(void) {
  return guarded([] { return dumpJson(CoreDriver::instance().urlTestHealth()); },
                 [](const std::string& message) {
                   json out;
                   out["healthy"] = false;
                   out["latest_delay_ms"] = 0;
                   out["error"] = message;
                   return dumpJson(out);
                 });
}

char* ProbeExitIP(void) {
  return guarded([] { return dumpJson(CoreDriver::instance().probeExitIp()); },
                 [](const std::string& message) {
                   json out;
                   out["exit_ip"] = "";
                   out["elapsed_ms"] = 0;
                   out["error"] = message;
                   return dumpJson(out);
                 });
}

char* DiagnoseNetworkRescue(void) {
  return guarded([] { return dumpJson(miraxo::corelib::diagnoseNetwork()); }, reportError);
}

char* RepairNetworkRescue(void) {
  return guarded([] { return dumpJson(miraxo::corelib::repairNetwork()); }, reportError);
}

char* GetConnectionLogs(void) {
  return guarded(
      [] {
        // tunMode decides which file connectionLogSnapshot reads: the user's core log or the
        // helper's file.
        const CoreDriver& driver = CoreDriver::instance();
        return miraxo::corelib::connectionLogSnapshot(driver.devMode(), driver.tunMode());
      },
      [](const std::string& message) {
        json out;
        out["generated_at"] = "";
        out["path"] = "";
        out["mode"] = "client";
        out["entries"] = json::array();
        out["error"] = message;
        return dumpJson(out);
      });
}

char* ClearConnectionLogs(void) {
  // This export returns "" on success and an error text otherwise, so plainError passes the
  // message through unchanged.
  return guarded([] { return miraxo::corelib::clearConnectionLogs(CoreDriver::instance().tunMode()); },
                 plainError);
}

char* TunServiceInstall(void) {
  return guarded([] { return miraxo::corelib::tunServiceInstall(); }, okErrorJson);
}

char* TunServiceStatus(void) {
  return guarded([] { return miraxo::corelib::tunServiceStatus(); }, okErrorJson);
}

char* QueryEffectiveAPIConfig(void) {
  // On failure the object carries only error, with none of the configuration keys.
  return guarded([] { return dumpJson(miraxo::corelib::currentConfig().values); },
                 [](const std::string& message) {
                   json out;
                   out["error"] = message;
                   return dumpJson(out);
                 });
}

char* EncryptAPIEnvelope(const char* requestJson) {
  return guarded([&] { return miraxo::corelib::encryptApiEnvelope(argument(requestJson)); }, okErrorJson);
}

char* DecryptAPIEnvelope(const char* envelopeJson) {
  return guarded([&] { return miraxo::corelib::decryptApiEnvelope(argument(envelopeJson)); }, okErrorJson);
}

char* PostEncryptedAPI(const char* requestJson) {
  return guarded([&] { return miraxo::corelib::postEncryptedApi(argument(requestJson), false); },
                 okErrorJson);
}

char* PostEncryptedAPIWithURL(const char* requestJson) {
  return guarded([&] { return miraxo::corelib::postEncryptedApi(argument(requestJson), true); }, okErrorJson);
}

void FreeCString(char* text) {
  // This releases with std::free, so only pointers returned by these exports should be passed in.
  // std::free does nothing with null, which keeps the interface's promise that null is ignored.
  std::free(text);
}

}  // extern "C"
