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

namespace miraxo::api {

// Response bodies are read into memory; anything larger than this is cut off
// and the exchange fails, so a broken or hostile server cannot exhaust memory.
inline constexpr std::int64_t kMaxResponseBodyBytes = 16 * 1024 * 1024;

struct HttpProxy {
  std::string host;
  std::uint16_t port = 0;
};

struct HttpOptions {
  // Inactivity limit, which also bounds connecting. Zero means Qt's default.
  std::chrono::milliseconds connectTimeout{0};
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
// (refused, reset, lookup, time-out, TLS) throw SocketError, an oversized body
// throws ApiError.
QCoro::Task<HttpResponse> httpSend(std::string method, std::string url, std::string body,
                                   HttpOptions options);

// True when `bytes` is well-formed UTF-8.
bool isValidUtf8(const std::string& bytes);

// The host of a URL, empty when it has none or cannot be parsed.
std::string urlHost(const std::string& url);

}  // namespace miraxo::api
