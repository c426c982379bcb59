#pragma once
// Small blocking HTTP client over libcurl.
//
// Transport failures throw TransportError whose text follows the forms the
// app recognises as network trouble ("dial tcp HOST:PORT: connect: connection
// refused", "... timeout", "request failed: ..."). An HTTP answer of any status
// is not a transport failure here; callers decide what a status means.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace miraxo::corelib {

class TransportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::string body;
  std::vector<std::string> headers;  ///< "Name: value"
  long timeoutMs = 10000;
  long connectTimeoutMs = 0;  ///< 0: same as timeoutMs
  std::string proxy;          ///< e.g. "http://127.0.0.1:7890"; empty: no proxy at all
  std::size_t maxBodyBytes = 16 * 1024 * 1024;
};

struct HttpResponse {
  long status = 0;
  std::string reason;
  std::string body;
  std::int64_t elapsedMs = 0;
};

HttpResponse performHttp(const HttpRequest& request);

/// Percent-encodes a text for use in a URL path segment or query value.
std::string urlEncode(const std::string& text);

}  // namespace miraxo::corelib
