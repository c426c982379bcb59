// SOCKS5 wire format: the server side of the inbound and reply codes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace miraxo::refcore::socks5 {

inline constexpr uint8_t kVersion = 5;

enum Reply : uint8_t {
  kSucceeded = 0,
  kGeneralFailure = 1,
  kNotAllowed = 2,
  kNetworkUnreachable = 3,
  kHostUnreachable = 4,
  kConnectionRefused = 5,
  kTtlExpired = 6,
  kCommandNotSupported = 7,
  kAddressNotSupported = 8,
};

enum class Status { NeedMore, Done, Error };

// Client greeting: VER NMETHODS METHODS...
struct Greeting {
  bool noAuthOffered = false;
};
Status parseGreeting(std::string_view data, Greeting& out, size_t& consumed);

// Request: VER CMD RSV ATYP DST.ADDR DST.PORT
struct Request {
  uint8_t command = 0;
  uint8_t addressType = 0;
  std::string host;  // dotted, v6 text or domain name
  uint16_t port = 0;
};
Status parseRequest(std::string_view data, Request& out, size_t& consumed);

// A reply with the given code and an IPv4 bound address of 0.0.0.0:0.
std::string reply(uint8_t code);

}  // namespace miraxo::refcore::socks5
