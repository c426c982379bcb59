// Wire formats of the helper: the command line's result line and the IPC request/reply lines.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace miraxo::tun {

using OrderedJson = nlohmann::ordered_json;

// Compact JSON with <, > and & written as \u003c, \u003e, \u0026 (the text may be pasted into
// HTML by whoever shows it). Throws nlohmann::json::exception on invalid UTF-8.
std::string encodeCompact(const OrderedJson& value);

// The command line's one answer line (with its line feed). Object keys inside `data` are sorted.
// Falls back to the fixed marshal_failed line when encoding fails.
std::string cliResultLine(bool ok, const std::optional<OrderedJson>& data, const std::string& error);

// An IPC request. Keys are matched without regard to case; a value of the wrong type is a
// decoding failure; null leaves a field as it was.
struct IpcCmd {
  std::string id;
  std::string cmd;
  std::string profile;  // raw JSON text; empty when absent
};

// Returns nullopt when the line is not a JSON object (or null) of the request's shape.
std::optional<IpcCmd> decodeIpcCmd(std::string_view line);

// The request line as the helper's own client writes it (profile left out when empty).
std::string encodeIpcCmd(const IpcCmd& cmd);

struct IpcResp {
  std::string id;
  bool ok = false;
  std::optional<OrderedJson> data;
  std::string error;

  static IpcResp success(std::string id, std::optional<OrderedJson> data = std::nullopt) {
    return {std::move(id), true, std::move(data), {}};
  }
  static IpcResp failure(std::string id, std::string error) {
    return {std::move(id), false, std::nullopt, std::move(error)};
  }
};

// The reply line with its line feed, keys in the order id, ok, data, error.
std::string encodeIpcResp(const IpcResp& resp);

// Throws std::runtime_error with the decoder's message.
IpcResp decodeIpcResp(std::string_view line);

struct StartCoreProfile {
  std::string executable;
  std::string configPath;
  std::string homeDir;
  std::string logPath;
  std::int64_t ownerPid = 0;
  bool devMode = false;
};

// Decodes the raw `profile` text. An empty text fails like an empty document. Throws
// std::runtime_error with the decoder's message.
StartCoreProfile decodeStartCoreProfile(std::string_view raw);

}  // namespace miraxo::tun
