#pragma once
// Per-path misbehaviour that tests switch on through the admin API.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "devserver/util.h"

namespace miraxo::devserver {

struct Fault {
  enum class Mode { none, status, drop, empty, nonJson, businessError };
  Mode mode = Mode::none;
  int status = 0;            // HTTP status for Mode::status (and others when set)
  std::int64_t delayMs = 0;  // applied before anything else
  std::string message;       // business error text
  std::string body;          // body for Mode::status
  int remaining = -1;        // requests left; -1: until cleared
};

class FaultTable {
 public:
  /// Reads a fault description from the admin API; throws std::invalid_argument.
  static Fault fromJson(const Json& spec);
  static Json toJson(const Fault& fault);

  /// "*" matches every path outside the admin API.
  void set(const std::string& path, Fault fault);
  void clear(const std::string& path);
  void clearAll();
  Json list() const;

  /// The fault for this request, consuming one use; nullopt when none applies.
  std::optional<Fault> take(const std::string& path);

 private:
  mutable std::mutex _mutex;
  std::map<std::string, Fault> _faults;
};

}  // namespace miraxo::devserver
