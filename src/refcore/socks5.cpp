/*
 * Parses the client side of the SOCKS5 handshake from a byte buffer, one message at a time, and
 * builds fixed replies. Each parser returns NeedMore until the whole message is present and sets
 * consumed only on Done. The caller drops those bytes and feeds the rest to the next step:
 * greeting first, then request.
 */
#include "socks5.h"

#include "address.h"

namespace miraxo::refcore::socks5 {

// Example: 05 02 00 02 offers two methods, one of them method 0 (no authentication), so
// noAuthOffered is set and consumed is 4.
Status parseGreeting(std::string_view data, Greeting& out, size_t& consumed) {
  if (data.empty()) return Status::NeedMore;
  if (static_cast<uint8_t>(data[0]) != kVersion) return Status::Error;
  if (data.size() < 2) return Status::NeedMore;
  size_t n = static_cast<uint8_t>(data[1]);
  if (n == 0) return Status::Error;
  if (data.size() < 2 + n) return Status::NeedMore;
  out = Greeting{};
  for (size_t i = 0; i < n; ++i)
    if (data[2 + i] == 0) out.noAuthOffered = true;
  consumed = 2 + n;
  return Status::Done;
}

Status parseRequest(std::string_view data, Request& out, size_t& consumed) {
  if (data.empty()) return Status::NeedMore;
  if (static_cast<uint8_t>(data[0]) != kVersion) return Status::Error;
  if (data.size() < 5) return Status::NeedMore;
  if (data[2] != 0) return Status::Error;
  out = Request{};
  out.command = static_cast<uint8_t>(data[1]);
  out.addressType = static_cast<uint8_t>(data[3]);
  size_t addrLen = 0, addrStart = 4;
  switch (out.addressType) {
    case 1:
      addrLen = 4;
      break;
    case 4:
      addrLen = 16;
      break;
    // A domain is length-prefixed. For example, 05 01 00 03 0b followed by 11 name bytes and 01 bb
    // needs 5+11+2 = 18 bytes and yields port 443.
    case 3:
      addrLen = static_cast<uint8_t>(data[4]);
      addrStart = 5;
      if (addrLen == 0) return Status::Error;
      break;
    default:
      // The length of an unknown address type is unknowable; the
      // caller answers "address type not supported" and closes.
      consumed = data.size();
      return Status::Done;
  }
  if (data.size() < addrStart + addrLen + 2) return Status::NeedMore;
  std::string_view addr = data.substr(addrStart, addrLen);
  if (out.addressType == 3) {
    // Any byte at or below space, DEL, '/', '@' or '\' turns the whole request into an error
    // rather than a host.
    for (unsigned char c : addr)
      if (c <= ' ' || c == 127 || c == '/' || c == '@' || c == '\\') return Status::Error;
    out.host = std::string(addr);
  } else {
    IpAddr ip;
    ip.v6 = out.addressType == 4;
    for (size_t i = 0; i < addrLen; ++i) ip.bytes[i] = static_cast<uint8_t>(addr[i]);
    out.host = ip.toString();
  }
  size_t p = addrStart + addrLen;
  out.port = static_cast<uint16_t>((static_cast<uint8_t>(data[p]) << 8) | static_cast<uint8_t>(data[p + 1]));
  consumed = p + 2;
  return Status::Done;
}

// Ten bytes: version, code, a reserved zero, address type 1, four zero address bytes and a zero
// port.
std::string reply(uint8_t code) {
  return std::string{char(kVersion), char(code), 0, 1, 0, 0, 0, 0, 0, 0};
}

}  // namespace miraxo::refcore::socks5
