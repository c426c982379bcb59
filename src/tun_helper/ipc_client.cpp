/*
 * Connects to the helper's loopback IPC port, sends one encoded command line and reads one reply
 * line; the status command uses this. configuredPort lets an environment variable override the
 * default port.
 */
#include "ipc_client.h"

#include <chrono>
#include <cstdlib>

#include "constants.h"
#include "platform/ipc_stream.h"

namespace miraxo::tun {
namespace {

constexpr auto kConnectTimeout = std::chrono::seconds(3);
constexpr auto kExchangeDeadline = std::chrono::seconds(10);
constexpr size_t kMaxReply = 64 * 1024;

}  // namespace

std::uint16_t configuredPort() {
  // The whole value must be a decimal number in 1..65535; inputs such as "0", "70000" or "12ab"
  // fall back to kIpcPort.
  if (const char* text = std::getenv(kPortEnv); text != nullptr && *text != '\0') {
    char* end = nullptr;
    const long port = std::strtol(text, &end, 10);
    if (*end == '\0' && port > 0 && port <= 65535) return static_cast<std::uint16_t>(port);
  }
  return kIpcPort;
}

bool IpcClient::send(const IpcCmd& request, IpcResp& response, std::string& error) const {
  const std::string address = std::string(kIpcHost) + ":" + std::to_string(_port);
  std::string dialError;
  auto stream = IpcStream::dial(_port, kConnectTimeout, dialError);
  if (!stream) {
    error = "dial IPC " + address + ": " + dialError;
    return false;
  }
  // One 10-second deadline covers both the write and the read, on top of the 3-second dial
  // timeout.
  const auto deadline = std::chrono::steady_clock::now() + kExchangeDeadline;
  std::string line;
  try {
    line = encodeIpcCmd(request);
  } catch (const std::exception& e) {
    error = std::string("write IPC: ") + e.what();
    return false;
  }
  if (std::string writeError; !stream->writeAll(line, deadline, writeError)) {
    error = "write IPC: " + writeError;
    return false;
  }
  // Replies are capped at 64 KiB. The stream is closed before decoding because nothing more is
  // exchanged on it.
  const auto reply = stream->readLine(deadline, kMaxReply);
  stream.reset();
  if (!reply) {
    error = "read IPC response: EOF or timeout";
    return false;
  }
  try {
    response = decodeIpcResp(*reply);
  } catch (const std::exception& e) {
    error = std::string("parse IPC response: ") + e.what();
    return false;
  }
  return true;
}

bool IpcClient::status(OrderedJson& data, std::string& error) const {
  IpcResp resp;
  if (!send(IpcCmd{"cli-status", "status", ""}, resp, error)) return false;
  // Missing or non-object data becomes an empty object, so a successful call always yields an
  // object.
  data = resp.data && resp.data->is_object() ? *resp.data : OrderedJson::object();
  return true;
}

}  // namespace miraxo::tun
