#pragma once
// One HTTP exchange with the app's own client (Qt Network). Each call uses a
// fresh network manager, so a connection opened without certificate checks or
// through the local proxy is never reused by another request.

#include <QCoro/QCoroTask>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace miraxo {
class Scheduler;
}

namespace miraxo::api {

// Response bodies are read into memory; anything larger than this is cut off
// and the exchange fails, so a broken or hostile server cannot exhaust memory.
inline constexpr std::int64_t kMaxResponseBodyBytes = 16 * 1024 * 1024;

struct HttpProxy {
  std::string host;
  std::uint16_t port = 0;
};

struct HttpOptions {
  // Limit of the whole exchange, connecting included: a server that keeps
  // trickling bytes is cut off too. Zero means no limit of our own.
  std::chrono::milliseconds timeout{0};
  // The clock of that limit; without one a Qt timer is used.
  Scheduler* scheduler = nullptr;
  bool skipTlsVerification = false;
  std::optional<std::string> hostHeader;
  std::optional<HttpProxy> proxy;
  std::vector<std::pair<std::string, std::string>> headers;
};

struct HttpResponse {
  int statusCode = 0;
  std::string reasonPhrase;
  std::string body;  // raw bytes
};

// Sends one request. Any HTTP status is a response; failures below HTTP
// (refused, reset, lookup, time limit, TLS) throw SocketError, whose text
// contains "socket" (and "timeout" for the time limit). A URL that is not
// usable (see isRequestUrl) and an oversized body throw ApiError.
QCoro::Task<HttpResponse> httpSend(std::string method, std::string url, std::string body,
                                   HttpOptions options);

// An absolute http(s) URL with a host that the client can send to.
bool isRequestUrl(const std::string& url);

// True when `bytes` is well-formed UTF-8.
bool isValidUtf8(const std::string& bytes);

// The host of a URL, empty when it has none or cannot be parsed.
std::string urlHost(const std::string& url);

}  // namespace miraxo::api
