/*
 * Encodes and decodes the helper's JSON lines with nlohmann's ordered type. Decoders walk every
 * key, match it without regard to case, and leave a field untouched when its value is null. A
 * wrong type throws runtime_error through typeError: decodeIpcCmd turns that into nullopt, while
 * decodeIpcResp and decodeStartCoreProfile let it escape. Encoders dump compactly and then escape
 * <, > and &.
 */
#include "protocol.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace miraxo::tun {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string typeName(const OrderedJson& v) {
  if (v.is_number()) return "number";
  return v.type_name();
}

[[noreturn]] void typeError(const OrderedJson& v, std::string_view into, std::string_view field) {
  // Example: a string under owner_pid gives: cannot decode string into field owner_pid of type
  // int.
  throw std::runtime_error("cannot decode " + typeName(v) + " into field " + std::string(field) +
                           " of type " + std::string(into));
}

void readString(const OrderedJson& v, std::string& out, std::string_view field) {
  // Null keeps the earlier value, so a null field reads as absent.
  if (v.is_null()) return;
  if (!v.is_string()) typeError(v, "string", field);
  out = v.get<std::string>();
}

OrderedJson parse(std::string_view text) {
  try {
    return OrderedJson::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception&) {
    // Empty or whitespace-only input is reported as unexpected end of JSON input. Other parse
    // errors are rethrown as the library's exception.
    if (std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); })) {
      throw std::runtime_error("unexpected end of JSON input");
    }
    throw;
  }
}

// Sorted copy (nlohmann::json keeps object keys in a std::map).
nlohmann::json sorted(const OrderedJson& v) {
  // Keys come out sorted by dumping to text and parsing back. This throws like dump on invalid
  // UTF-8, which cliResultLine catches.
  return nlohmann::json::parse(v.dump());
}

std::string escapeHtml(std::string text) {
  // Outside of strings compact JSON never holds these characters, so a plain replacement is exact.
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string encodeCompact(const OrderedJson& value) {
  return escapeHtml(value.dump());
}

std::string cliResultLine(bool ok, const std::optional<OrderedJson>& data, const std::string& error) {
  try {
    // Keys are written as ok, data, error; data and error are left out when absent or empty.
    std::string out = std::string("{\"ok\":") + (ok ? "true" : "false");
    if (data) out += ",\"data\":" + escapeHtml(sorted(*data).dump());
    if (!error.empty()) out += ",\"error\":" + encodeCompact(OrderedJson(error));
    out += "}\n";
    return out;
  } catch (const std::exception&) {
    return "{\"ok\":false,\"error\":\"marshal_failed\"}\n";
  }
}

std::optional<IpcCmd> decodeIpcCmd(std::string_view line) {
  try {
    // Parsed directly rather than through parse, so an empty line is a library error and gives
    // nullopt. A null document gives an empty command.
    const OrderedJson doc = OrderedJson::parse(line.begin(), line.end());
    IpcCmd cmd;
    if (doc.is_null()) return cmd;
    if (!doc.is_object()) return std::nullopt;
    for (const auto& [key, value] : doc.items()) {
      const std::string k = lower(key);
      if (k == "id") {
        readString(value, cmd.id, "id");
      } else if (k == "cmd") {
        readString(value, cmd.cmd, "cmd");
      } else if (k == "profile") {
        // The profile keeps its JSON text whatever its type; a null profile becomes the text null,
        // not an empty string.
        cmd.profile = value.dump();
      }
    }
    return cmd;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string encodeIpcCmd(const IpcCmd& cmd) {
  OrderedJson j;
  j["id"] = cmd.id;
  j["cmd"] = cmd.cmd;
  // Reparses the stored text, so a profile that is not valid JSON throws here.
  if (!cmd.profile.empty()) j["profile"] = OrderedJson::parse(cmd.profile);
  return encodeCompact(j) + "\n";
}

std::string encodeIpcResp(const IpcResp& resp) {
  OrderedJson j;
  j["id"] = resp.id;
  j["ok"] = resp.ok;
  if (resp.data) j["data"] = *resp.data;
  if (!resp.error.empty()) j["error"] = resp.error;
  return encodeCompact(j) + "\n";
}

IpcResp decodeIpcResp(std::string_view line) {
  const OrderedJson doc = parse(line);
  IpcResp resp;
  if (doc.is_null()) return resp;
  // Arrays and non-null scalars fail, with an empty field name in the message.
  if (!doc.is_object()) typeError(doc, "ipcResp", "");
  for (const auto& [key, value] : doc.items()) {
    const std::string k = lower(key);
    if (k == "id") {
      readString(value, resp.id, "id");
    } else if (k == "ok") {
      if (value.is_null()) continue;
      if (!value.is_boolean()) typeError(value, "bool", "ok");
      resp.ok = value.get<bool>();
    } else if (k == "data") {
      // Taken as it is, of any type; a null value still fills data with a JSON null.
      resp.data = value;
    } else if (k == "error") {
      readString(value, resp.error, "error");
    }
  }
  return resp;
}

StartCoreProfile decodeStartCoreProfile(std::string_view raw) {
  OrderedJson doc;
  try {
    doc = parse(raw);
  } catch (const nlohmann::json::exception& e) {
    // Library parse errors become runtime_error with the same message; parse's whitespace case is
    // already a runtime_error and passes through.
    throw std::runtime_error(e.what());
  }
  StartCoreProfile p;
  if (doc.is_null()) return p;
  if (!doc.is_object()) typeError(doc, "startCoreProfile", "profile");
  for (const auto& [key, value] : doc.items()) {
    const std::string k = lower(key);
    if (k == "executable") {
      readString(value, p.executable, "executable");
    } else if (k == "config_path") {
      readString(value, p.configPath, "config_path");
    } else if (k == "home_dir") {
      readString(value, p.homeDir, "home_dir");
    } else if (k == "log_path") {
      readString(value, p.logPath, "log_path");
    } else if (k == "owner_pid") {
      if (value.is_null()) continue;
      if (value.is_number_integer()) {
        // An unsigned value above INT64_MAX throws. A negative value is accepted, and the
        // supervisor ignores it because it watches only positive pids.
        p.ownerPid = value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX
                         ? throw std::runtime_error("owner_pid out of range")
                         : value.get<std::int64_t>();
      } else {
        typeError(value, "int", "owner_pid");
      }
    } else if (k == "dev_mode") {
      if (value.is_null()) continue;
      if (!value.is_boolean()) typeError(value, "bool", "dev_mode");
      p.devMode = value.get<bool>();
    }
  }
  return p;
}

}  // namespace miraxo::tun
