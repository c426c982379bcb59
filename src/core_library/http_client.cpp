/*
 * Performs one blocking HTTP request per call on a fresh libcurl easy handle and turns transport
 * failures into TransportError texts in the "dial tcp ..." and "request to ... failed" forms.
 * performHttp initialises libcurl globally once, streams the body into the response through a
 * size-capped sink, and keeps the reason phrase of the last status line through a header callback.
 * On failure it maps the curl code and the OS errno to a message naming host:port. Redirects are
 * not followed and only http and https are allowed. urlEncode is a separate helper for building
 * URLs.
 */
#include "http_client.h"

#include <curl/curl.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>

namespace miraxo::corelib {

namespace {

// curl_global_init is not thread safe, so call_once makes sure it runs once even when several
// threads make their first request at the same time.
void ensureCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// body points at the response's body, and limit is the request's maxBodyBytes. overflow tells
// performHttp that the aborted transfer was stopped here and was not a network fault.
struct Sink {
  std::string* body;
  std::size_t limit;
  bool overflow = false;
};

std::size_t writeBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t bytes = size * count;
  // Returning fewer bytes than delivered makes libcurl abort with a write error. For example, with
  // a limit of 16 MiB and 100 bytes short of it already stored, a 16 KiB chunk sets overflow and
  // returns 0.
  if (sink->body->size() + bytes > sink->limit) {
    sink->overflow = true;
    return 0;
  }
  sink->body->append(data, bytes);
  return bytes;
}

// Keeps the reason phrase of the last status line (after redirects or 100s).
std::size_t readHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* reason = static_cast<std::string*>(user);
  // libcurl calls this once per header line, status lines included, so a later status line
  // overwrites the reason kept from an earlier one.
  const std::string line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    // HTTP/1.1 200 OK\r\n
    const auto first = line.find(' ');
    // For "HTTP/1.1 200 OK\r\n", first is 8, second is 12 and the phrase is "OK". "HTTP/2 200\r\n"
    // has no second space, so its phrase is empty.
    const auto second = first == std::string::npos ? first : line.find(' ', first + 1);
    std::string phrase = second == std::string::npos ? std::string() : line.substr(second + 1);
    while (!phrase.empty() && (phrase.back() == '\r' || phrase.back() == '\n')) phrase.pop_back();
    *reason = phrase;
  }
  // Returning the full length keeps the transfer going; anything less would abort it.
  return size * count;
}

std::string hostPort(CURL* curl, const std::string& url) {
  std::string host;
  long port = 0;
  if (CURLU* parsed = curl_url()) {
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
      char* h = nullptr;
      if (curl_url_get(parsed, CURLUPART_HOST, &h, 0) == CURLUE_OK && h) {
        host = h;
        curl_free(h);
      }
      char* p = nullptr;
      if (curl_url_get(parsed, CURLUPART_PORT, &p, CURLU_DEFAULT_PORT) == CURLUE_OK && p) {
        port = std::strtol(p, nullptr, 10);
        curl_free(p);
      }
    }
    curl_url_cleanup(parsed);
  }
  (void)curl;
  if (host.empty()) return url;
  return host + ":" + std::to_string(port);
}

std::string transportText(CURLcode code, const std::string& target, const char* detail, bool viaProxy,
                          long timeoutMs, long osErrno) {
  // The error buffer usually holds more detail than the generic strerror text, so it is preferred
  // when it is not empty.
  const std::string what = detail && *detail ? detail : curl_easy_strerror(code);
  const std::string through = viaProxy ? " (via proxy)" : "";
  switch (code) {
    case CURLE_COULDNT_CONNECT:
      // Refused, unreachable and timed-out connects all share CURLE_COULDNT_CONNECT; only the OS
      // errno tells them apart.
      switch (osErrno) {
        case ECONNREFUSED:
          return "dial tcp " + target + ": connect: connection refused" + through;
        case ENETUNREACH:
        case EHOSTUNREACH:
          return "dial tcp " + target + ": connect: network is unreachable" + through;
        case ETIMEDOUT:
          return "dial tcp " + target + ": i/o timeout" + through;
        default:
          return "dial tcp " + target + ": connect: " + what + through;
      }
    case CURLE_COULDNT_RESOLVE_HOST:
      return "dial tcp: lookup " + target + ": no such host";
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "dial tcp: proxy lookup failed: " + what;
    case CURLE_OPERATION_TIMEDOUT:
      return "request to " + target + " failed: timeout after " + std::to_string(timeoutMs) + " ms" + through;
    case CURLE_GOT_NOTHING:
      return "request to " + target + " failed: EOF (empty reply from server)" + through;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      // The curl code does not say whether a reset happened, so the detail text is searched for
      // "reset".
      if (what.find("reset") != std::string::npos)
        return "request to " + target + " failed: connection reset by peer" + through;
      return "request to " + target + " failed: " + what + through;
    default:
      return "request to " + target + " failed: " + what + through;
  }
}

}  // namespace

HttpResponse performHttp(const HttpRequest& request) {
  ensureCurl();
  // The deleter frees the handle on every exit, including the throws below.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) throw TransportError("request failed: cannot create an HTTP handle");

  HttpResponse response;
  Sink sink{&response.body, request.maxBodyBytes};
  // libcurl writes into this buffer during curl_easy_perform, so it must live in the same scope as
  // the call.
  char errorText[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  for (const auto& header : request.headers) headers = curl_slist_append(headers, header.c_str());
  // The guard frees the list only when the function leaves, because libcurl reads the headers
  // during the transfer.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerGuard(headers, &curl_slist_free_all);

  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // NOSIGNAL stops libcurl from using signals for its timeouts, which matters when requests run on
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, request.timeoutMs);
  // With timeoutMs 10000 and connectTimeoutMs 0, the connect phase may use the whole 10 s.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   request.connectTimeoutMs > 0 ? request.connectTimeoutMs : request.timeoutMs);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &writeBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &readHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &response.reason);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  // A 3xx answer comes back as a normal response for the caller to judge.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // An empty proxy text disables proxies from the environment as well.
  curl_easy_setopt(h, CURLOPT_PROXY, request.proxy.c_str());
  // The empty proxy text turns off proxies from the environment, and NOPROXY "*" bypasses proxies
  // for every host as well.
  if (request.proxy.empty()) curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // POSTFIELDS does not copy the data, so request.body must stay unchanged until perform
    // returns. The explicit size makes bodies that contain NUL bytes go out whole.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else if (request.method != "GET") {
    // Methods other than GET and POST go through CUSTOMREQUEST, and no body is attached to them.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  const auto started = std::chrono::steady_clock::now();
  const CURLcode code = curl_easy_perform(h);
  response.elapsedMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
          .count();
  if (code != CURLE_OK) {
    // This is checked first because the sink's abort shows up as a write error code, which would
    // otherwise read as a network failure.
    if (sink.overflow)
      throw TransportError("request failed: response body larger than " +
                           std::to_string(request.maxBodyBytes) + " bytes");
    long osErrno = 0;
    curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &osErrno);
    throw TransportError(transportText(code, hostPort(h, request.url), errorText, !request.proxy.empty(),
                                       request.timeoutMs, osErrno));
  }
  // Any HTTP status, 4xx and 5xx included, is returned without throwing.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

std::string urlEncode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // The unreserved characters stay as they are. Every other byte, including each byte of a
    // multi-byte UTF-8 character, becomes %XX with uppercase hex: a space gives %20, and "é"
    // (bytes C3 A9) gives %C3%A9.
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

}  // namespace miraxo::corelib
