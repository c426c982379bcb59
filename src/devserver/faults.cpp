/*
 * Turns admin-API JSON into Fault records, keeps them per path behind one mutex, and hands them
 * out while requests are handled. fromJson checks each field and rejects a spec that would do
 * nothing, and toJson turns a stored fault back into JSON for listing. take looks up the exact
 * path, then falls back to the "*" entry. It counts down limited faults and removes each one when
 * its uses run out. set replaces any earlier fault on the same path.
 */
#include "devserver/faults.h"

#include <stdexcept>

namespace miraxo::devserver {

namespace {

// Wire names for each mode. Parsing and toJson both use this one map, so a new mode needs an entry
// here before it can be accepted or listed.
const std::map<std::string, Fault::Mode>& modeNames() {
  static const std::map<std::string, Fault::Mode> names{
      {"none", Fault::Mode::none},        {"status", Fault::Mode::status},
      {"drop", Fault::Mode::drop},        {"empty", Fault::Mode::empty},
      {"non_json", Fault::Mode::nonJson}, {"business_error", Fault::Mode::businessError},
  };
  return names;
}

}  // namespace

// Fields are checked in a fixed order. A status on its own implies Mode::status, and an explicit
// mode overrides that while keeping the status. {"mode":"drop","status":503} gives drop with
// status 503, but {"mode":"status"} without a status is rejected.
Fault FaultTable::fromJson(const Json& spec) {
  if (!spec.is_object()) throw std::invalid_argument("fault must be an object");
  Fault f;
  if (spec.contains("status")) {
    if (!spec["status"].is_number_integer()) throw std::invalid_argument("status must be an integer");
    f.status = spec["status"].get<int>();
    if (f.status < 100 || f.status > 599) throw std::invalid_argument("status must be 100..599");
    f.mode = Fault::Mode::status;
  }
  if (spec.contains("mode")) {
    if (!spec["mode"].is_string()) throw std::invalid_argument("mode must be a string");
    const auto it = modeNames().find(spec["mode"].get<std::string>());
    if (it == modeNames().end()) throw std::invalid_argument("unknown mode");
    f.mode = it->second;
  }
  if (f.mode == Fault::Mode::status && f.status == 0) throw std::invalid_argument("mode status needs status");
  if (spec.contains("delay_ms")) {
    if (!spec["delay_ms"].is_number_integer()) throw std::invalid_argument("delay_ms must be an integer");
    f.delayMs = spec["delay_ms"].get<std::int64_t>();
    if (f.delayMs < 0 || f.delayMs > 600000) throw std::invalid_argument("delay_ms must be 0..600000");
  }
  if (spec.contains("message")) {
    if (!spec["message"].is_string()) throw std::invalid_argument("message must be a string");
    f.message = spec["message"].get<std::string>();
  }
  // A business error always has text: an empty message is replaced with the default one.
  if (f.mode == Fault::Mode::businessError && f.message.empty()) f.message = "服务暂时不可用";
  if (spec.contains("body")) {
    if (!spec["body"].is_string()) throw std::invalid_argument("body must be a string");
    f.body = spec["body"].get<std::string>();
  }
  if (spec.contains("times")) {
    if (!spec["times"].is_number_integer() || spec["times"].get<int>() < 1) {
      throw std::invalid_argument("times must be a positive integer");
    }
    // times becomes the use counter. Without it, remaining stays -1 and the fault lasts until it
    // is cleared.
    f.remaining = spec["times"].get<int>();
  }
  // A pure delay is allowed with mode none, so {"delay_ms":200} passes, while {} or
  // {"mode":"none"} is rejected.
  if (f.mode == Fault::Mode::none && f.delayMs == 0) throw std::invalid_argument("fault does nothing");
  return f;
}

// The map is keyed by name, so the mode's name is found by scanning it. remaining is reported as
// times, which shows the uses left rather than the original count.
Json FaultTable::toJson(const Fault& f) {
  Json j = Json::object();
  for (const auto& [name, mode] : modeNames()) {
    if (mode == f.mode) j["mode"] = name;
  }
  j["status"] = f.status;
  j["delay_ms"] = f.delayMs;
  j["message"] = f.message;
  j["body"] = f.body;
  j["times"] = f.remaining;
  return j;
}

void FaultTable::set(const std::string& path, Fault fault) {
  std::lock_guard lock(_mutex);
  _faults[path] = std::move(fault);
}

void FaultTable::clear(const std::string& path) {
  std::lock_guard lock(_mutex);
  _faults.erase(path);
}

void FaultTable::clearAll() {
  std::lock_guard lock(_mutex);
  _faults.clear();
}

Json FaultTable::list() const {
  std::lock_guard lock(_mutex);
  Json out = Json::object();
  for (const auto& [path, fault] : _faults) out[path] = toJson(fault);
  return out;
}

std::optional<Fault> FaultTable::take(const std::string& path) {
  std::lock_guard lock(_mutex);
  auto it = _faults.find(path);
  // An entry for the exact path wins; "*" is used only when the path has no entry of its own.
  if (it == _faults.end()) it = _faults.find("*");
  if (it == _faults.end()) return std::nullopt;
  // The copy is taken before the counter drops, so the caller sees the value before the decrement.
  // With times 2, the first call leaves 1 and the second reaches 0 and erases the entry. A -1
  // counter is never touched.
  Fault fault = it->second;
  if (it->second.remaining > 0 && --it->second.remaining == 0) _faults.erase(it);
  return fault;
}

}  // namespace miraxo::devserver
