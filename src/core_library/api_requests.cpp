#include "api_requests.h"

#include <chrono>
#include <limits>
#include <map>
#include <mutex>

#include "c_text.h"
#include "common/json_bounded.h"
#include "common/json_read.h"
#include "config.h"
#include "envelope/envelope.h"
#include "http_client.h"

namespace miraxo::corelib {

namespace env = miraxo::envelope;

namespace {

constexpr std::size_t kMaxRememberedKeys = 256;
constexpr auto kKeyLifetime = std::chrono::minutes(5);

// Keys of envelopes handed to the app, found again by the epk that the
// backend echoes. Bounded and expiring so that a stream of unanswered
// requests cannot grow it.
class KeyTable {
 public:
  void remember(const std::string& epk, const env::SharedKey& key) {
    std::lock_guard lock(_mutex);
    prune(std::chrono::steady_clock::now());
    while (_entries.size() >= kMaxRememberedKeys) {
      auto oldest = _entries.begin();
      for (auto it = _entries.begin(); it != _entries.end(); ++it)
        if (it->second.created < oldest->second.created) oldest = it;
      _entries.erase(oldest);
    }
    _entries[epk] = Entry{key, std::chrono::steady_clock::now()};
  }

  struct Entry {
    env::SharedKey key;
    std::chrono::steady_clock::time_point created;
  };

  // Removes and returns the key: an answer opens once, so a copy of it
  // cannot be played back while the key would still be remembered.
  std::optional<Entry> take(const std::string& epk) {
    std::lock_guard lock(_mutex);
    prune(std::chrono::steady_clock::now());
    const auto it = _entries.find(epk);
    if (it == _entries.end()) return std::nullopt;
    Entry entry = it->second;
    _entries.erase(it);
    return entry;
  }

  // Puts back a key whose answer turned out to be forged, so that the real
  // answer still opens.
  void putBack(const std::string& epk, const Entry& entry) {
    std::lock_guard lock(_mutex);
    if (_entries.size() < kMaxRememberedKeys) _entries.emplace(epk, entry);
  }

  void clear() {
    std::lock_guard lock(_mutex);
    _entries.clear();
  }

 private:
  void prune(std::chrono::steady_clock::time_point now) {
    for (auto it = _entries.begin(); it != _entries.end();)
      it = now - it->second.created > kKeyLifetime ? _entries.erase(it) : std::next(it);
  }

  std::mutex _mutex;
  std::map<std::string, Entry> _entries;
};

KeyTable& keyTable() {
  static KeyTable table;
  return table;
}

std::string failure(const std::string& error) {
  json out;
  out["ok"] = false;
  out["error"] = error;
  return dumpJson(out);
}

// A failed POST also says where it failed: `backend_answered` is true when a
// JSON object came back (a refusal, an answer that does not open), false when
// no usable answer did (connection, time limit, a gateway's error page), so
// that callers need not guess from the words of the message.
std::string postFailure(const std::string& error, bool answered) {
  json out;
  out["ok"] = false;
  out["error"] = error;
  out["backend_answered"] = answered;
  return dumpJson(out);
}

json parseObjectOrThrow(const std::string& text, const char* what) {
  json value = miraxo::parseJsonBounded(text);
  if (value.is_discarded() || !value.is_object())
    throw std::invalid_argument(std::string(what) + " is not a JSON object (or nests too deeply)");
  return value;
}

// An integer member that fits 64 bits; floats and texts are refused.
std::optional<std::int64_t> exactInteger(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (it->is_number_unsigned() &&
      it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    throw std::invalid_argument(std::string(key) + " is out of range");
  if (!it->is_number_integer()) throw std::invalid_argument(std::string(key) + " must be an integer");
  return it->get<std::int64_t>();
}

std::int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string envelopePublicKey(const EffectiveConfig& config) {
  const std::string key = config.text("api_envelope_public_key");
  if (key.empty()) throw std::invalid_argument("api_envelope_public_key is not configured");
  return key;
}

// The payload member as JSON text; objects and arrays only (none gives {}).
std::string payloadText(const json& request) {
  const auto it = request.find("payload");
  if (it == request.end() || it->is_null()) return "{}";
  if (!it->is_object() && !it->is_array()) throw std::invalid_argument("payload must be a JSON object");
  return dumpJson(*it);
}

std::string joinUrl(std::string base, const std::string& path) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + path;
}

}  // namespace

void clearEnvelopeKeys() {
  keyTable().clear();
}

std::string encryptApiEnvelope(const std::string& requestJson) {
  try {
    const json request = parseObjectOrThrow(requestJson, "request");
    // The caller states what it seals and when: nothing is made up here.
    const auto payload = request.find("payload");
    if (payload == request.end() || !payload->is_object())
      throw std::invalid_argument("payload must be a JSON object");
    const auto timestamp = exactInteger(request, "timestamp");
    if (!timestamp) throw std::invalid_argument("timestamp must be an integer");
    const EffectiveConfig config = currentConfig();
    env::SealedRequest sealed = env::sealRequest(dumpJson(*payload), *timestamp, envelopePublicKey(config));
    keyTable().remember(sealed.epk, sealed.key);
    json out;
    out["ok"] = true;
    out["envelope"] = std::move(sealed.envelope);
    return dumpJson(out);
  } catch (const std::exception& e) {
    return failure(std::string("envelope_encrypt_failed: ") + e.what());
  }
}

std::string decryptApiEnvelope(const std::string& envelopeJson) {
  try {
    const json envelope = parseObjectOrThrow(envelopeJson, "encrypted answer");
    const auto epk = envelope.find("epk");
    if (epk == envelope.end() || !epk->is_string())
      throw std::invalid_argument("encrypted answer has no epk");
    const auto entry = keyTable().take(epk->get<std::string>());
    if (!entry) throw std::invalid_argument("unknown, expired or already used request key");
    std::string plain;
    try {
      plain = env::openResponse(envelope, entry->key);
    } catch (const env::EnvelopeError&) {
      keyTable().putBack(epk->get<std::string>(), *entry);
      throw;
    }
    json payload = miraxo::parseJsonBounded(plain);
    if (payload.is_discarded() || !payload.is_object())
      throw std::invalid_argument("decrypted payload is not a JSON object");
    json out;
    out["ok"] = true;
    out["payload"] = std::move(payload);
    return dumpJson(out);
  } catch (const std::exception& e) {
    return failure(std::string("envelope_decrypt_failed: ") + e.what());
  }
}

std::string postEncryptedApi(const std::string& requestJson, bool withUrl) {
  json request;
  std::string url;
  env::SealedRequest sealed;
  long timeoutMs = 0;
  try {
    request = parseObjectOrThrow(requestJson, "request");
    const EffectiveConfig config = currentConfig();
    const auto path = request.find("path");
    if (path == request.end() || !path->is_string() || path->get<std::string>().empty() ||
        path->get<std::string>().front() != '/')
      throw std::invalid_argument("path must be a text beginning with /");
    std::string base;
    if (withUrl) {
      const auto it = request.find("base_url");
      if (it == request.end() || !it->is_string()) throw std::invalid_argument("base_url must be a text");
      base = it->get<std::string>();
    } else {
      base = config.text("base_url");
    }
    if (base.rfind("http://", 0) != 0 && base.rfind("https://", 0) != 0)
      throw std::invalid_argument("base_url is not an http(s) address: '" + base + "'");
    url = joinUrl(base, path->get<std::string>());

    std::int64_t seconds = config.integer("request_timeout_seconds", 15);
    if (const auto t = request.find("timeout_seconds"); t != request.end() && t->is_number())
      seconds = miraxo::readInt(*t);
    timeoutMs = static_cast<long>(std::clamp<std::int64_t>(seconds, 1, 600) * 1000);

    const std::int64_t timestamp = exactInteger(request, "timestamp").value_or(unixNow());
    sealed = env::sealRequest(payloadText(request), timestamp, envelopePublicKey(config));
  } catch (const std::exception& e) {
    return postFailure(std::string("invalid_request: ") + e.what(), false);
  }

  HttpRequest http;
  http.method = "POST";
  http.url = url;
  http.body = dumpJson(sealed.envelope);
  http.timeoutMs = timeoutMs;
  http.headers = {"Content-Type: application/json; charset=utf-8",
                  "Cache-Control: no-cache, no-store, max-age=0, must-revalidate", "Pragma: no-cache",
                  "Expires: 0"};
  HttpResponse response;
  try {
    response = performHttp(http);
  } catch (const TransportError& e) {
    return postFailure(e.what(), false);
  }

  const json body = miraxo::parseJsonBounded(response.body);
  const bool isObject = !body.is_discarded() && body.is_object();
  const bool serverFault = response.status >= 500 || response.status == 0;
  if (!isObject) {
    // Gateways and proxies answer errors with HTML; report those as the
    // transport trouble they are. A 2xx with garbage is the backend's fault.
    if (serverFault || response.status == 404 || response.status == 429)
      return postFailure("request failed: HTTP " + std::to_string(response.status) + " " + response.reason,
                         false);
    return postFailure("invalid_response: the backend answer is not a JSON object (HTTP " +
                           std::to_string(response.status) + ")",
                       false);
  }

  // Only an answer sealed with this request's key is the backend's word.
  json business;
  if (body.contains("payload") && body.contains("iv")) {
    try {
      json payload = miraxo::parseJsonBounded(env::openResponse(body, sealed.key));
      if (payload.is_discarded() || !payload.is_object())
        throw std::invalid_argument("decrypted payload is not a JSON object");
      business = std::move(payload);
    } catch (const std::exception& e) {
      return postFailure(std::string("envelope_decrypt_failed: ") + e.what(), true);
    }
  } else if (body.contains("ok")) {
    // A plain answer: the backend refusing an envelope it could not open,
    // or anyone who answered in its place. Its text is passed on as a
    // failure, never as data.
    const auto message = body.find("message");
    if (body["ok"] != json(true) && message != body.end() && message->is_string() &&
        !message->get<std::string>().empty())
      return postFailure(message->get<std::string>(), true);
    return postFailure("unsealed_response: the backend answer is not sealed with this request's key (HTTP " +
                           std::to_string(response.status) + ")",
                       true);
  } else if (serverFault) {
    return postFailure("request failed: HTTP " + std::to_string(response.status) + " " + response.reason,
                       true);
  } else {
    return postFailure("invalid_response: the backend answer has neither an envelope nor ok", true);
  }

  json out;
  out["ok"] = true;
  out["business"] = std::move(business);
  out["status_code"] = response.status;
  out["reason_phrase"] = response.reason;
  out["elapsed_ms"] = response.elapsedMs;
  return dumpJson(out);
}

}  // namespace miraxo::corelib
