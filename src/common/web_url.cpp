/*
 * Validates http and https URLs by extracting the scheme and host from the authority under strict
 * checks. It then answers two questions: whether a string is a web URL, and whether it is https or
 * targets a loopback host, with address literals checked through inet_pton.
 */
#include "common/web_url.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

#include <optional>
#include <string>

#include "common/text.h"

namespace miraxo {
namespace {

struct Authority {
  bool https = false;
  std::string host;
};

std::optional<Authority> parseAuthority(std::string_view url) {
  for (const char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '\\') return std::nullopt;
  Authority out;
  const std::string lower = toLowerAscii(url.substr(0, 8));
  std::size_t rest = 0;
  if (lower.rfind("https://", 0) == 0) {
    out.https = true;
    rest = 8;
  } else if (lower.rfind("http://", 0) == 0) {
    rest = 7;
  } else {
    return std::nullopt;
  }
  std::string_view authority = url.substr(rest);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // A user part would let "https://127.0.0.1@elsewhere" pass for loopback.
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;

  std::string_view host;
  std::string_view port;
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    in6_addr literal{};
    // The bracketed host must be a valid IPv6 literal, and the stored host excludes the brackets,
    // for example "::1".
    if (inet_pton(AF_INET6, std::string(host).c_str(), &literal) != 1) return std::nullopt;
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
      if (port.empty()) return std::nullopt;
    }
  } else {
    const auto colon = authority.find(':');
    host = authority.substr(0, colon);
    // Brackets outside the IPv6 form are refused, so "h]:80" does not pass.
    if (host.find_first_of("[]") != std::string_view::npos) return std::nullopt;
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      if (port.empty()) return std::nullopt;
    }
  }
  if (host.empty()) return std::nullopt;
  if (!port.empty()) {
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos)
      return std::nullopt;
    // Five digits always fit in an int, so stoi cannot overflow here; "0" and "65536" are still
    // refused below.
    const int number = std::stoi(std::string(port));
    if (number < 1 || number > 65535) return std::nullopt;
  }
  out.host = std::string(host);
  return out;
}

}  // namespace

bool isLoopbackHost(std::string_view host) {
  // Only the exact name localhost matches, in any letter case; a.localhost does not.
  if (toLowerAscii(host) == "localhost") return true;
  const std::string text(host);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, text.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

bool isWebUrl(std::string_view url) {
  return parseAuthority(url).has_value();
}

bool isHttpsOrLoopbackUrl(std::string_view url) {
  const auto authority = parseAuthority(url);
  return authority && (authority->https || isLoopbackHost(authority->host));
}

}  // namespace miraxo
