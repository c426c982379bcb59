/*
 * Drives the client side of an upstream proxy handshake, SOCKS5 or HTTP CONNECT, as a state
 * machine that never touches a socket. The caller sends the bytes returned by begin(), then passes
 * each batch of received bytes to feed(). feed() consumes what it can from the front of the input
 * and answers NeedMore, Send with further bytes, Done, or Fail with a reason. makeHandshake picks
 * the machine from the proxy kind and returns null for kinds that need no handshake.
 */
#include "upstream_handshake.h"

#include "address.h"
#include "http_head.h"
#include "socks5.h"

namespace miraxo::refcore {
namespace {

// Encodes bytes as padded standard base64 for the Basic proxy credentials. Each full 3-byte group
// becomes four characters, and a leftover of one or two bytes ends in "==" or "=", so "ab" gives
// "YWI=".
std::string base64(const std::string& in) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    // Packs the three bytes into a 24-bit value whose four 6-bit slices, from high to low, index
    // the alphabet.
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    for (int s : {18, 12, 6, 0}) out += abc[(v >> s) & 63];
  }
  if (i + 1 == in.size()) {
    uint32_t v = uint8_t(in[i]) << 16;
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
    out += abc[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// Maps a nonzero SOCKS5 reply code to the text appended to the failure reason; any code not listed
// reads as "unknown error".
const char* socksReplyText(uint8_t code) {
  switch (code) {
    case socks5::kGeneralFailure:
      return "general failure";
    case socks5::kNotAllowed:
      return "connection not allowed by ruleset";
    case socks5::kNetworkUnreachable:
      return "network unreachable";
    case socks5::kHostUnreachable:
      return "host unreachable";
    case socks5::kConnectionRefused:
      return "connection refused";
    case socks5::kTtlExpired:
      return "TTL expired";
    case socks5::kCommandNotSupported:
      return "command not supported";
    case socks5::kAddressNotSupported:
      return "address type not supported";
    default:
      return "unknown error";
  }
}

class Socks5Handshake : public UpstreamHandshake {
 public:
  Socks5Handshake(const ProxySpec& p, std::string host, uint16_t port)
      : _user(p.username), _pass(p.password), _host(std::move(host)), _port(port) {}

  // Without credentials the greeting offers only "no authentication" (method 0). When either
  // credential is set it offers both 0 and username/password (method 2), and the server picks one
  // in its two-byte answer.
  std::string begin() override {
    _state = State::Method;
    if (_user.empty() && _pass.empty()) return std::string{5, 1, 0};
    return std::string{5, 2, 0, 2};
  }

  HandshakeStep feed(std::string& in) override {
    switch (_state) {
      case State::Method: {
        // Too few bytes leaves the input untouched and asks for more, so feed is simply called
        // again once more data has arrived.
        if (in.size() < 2) return {};
        uint8_t ver = uint8_t(in[0]), method = uint8_t(in[1]);
        in.erase(0, 2);
        if (ver != 5) return fail("upstream is not a SOCKS5 server");
        if (method == 0) return request();
        // Method 2 is accepted only if credentials were offered. The sub-negotiation message is
        // version 1, then a length byte and the user name, then a length byte and the password.
        if (method == 2 && !(_user.empty() && _pass.empty())) {
          _state = State::Auth;
          std::string a{1, char(_user.size())};
          a += _user;
          a += char(_pass.size());
          a += _pass;
          return {HandshakeStep::Send, a};
        }
        return fail("upstream SOCKS5 server accepts no offered authentication method");
      }
      case State::Auth: {
        if (in.size() < 2) return {};
        // Only the status byte of the two-byte answer is checked; zero means the credentials were
        // accepted, and the CONNECT request follows.
        uint8_t status = uint8_t(in[1]);
        in.erase(0, 2);
        if (status != 0) return fail("upstream SOCKS5 authentication failed");
        return request();
      }
      case State::Reply: {
        // Five bytes are the least needed to read the version, the reply code, the address type
        // and, for a domain, the byte holding its length.
        if (in.size() < 5) return {};
        if (uint8_t(in[0]) != 5) return fail("upstream is not a SOCKS5 server");
        uint8_t code = uint8_t(in[1]);
        if (code != 0) return fail(std::string("upstream SOCKS5: ") + socksReplyText(code));
        // The reply's total length depends on its bound-address type: 4 header bytes, plus 4
        // (IPv4) or 16 (IPv6) address bytes, plus a 2-byte port. A domain takes 5 + name length +
        // 2, so an 11-byte name gives 18.
        size_t len;
        switch (uint8_t(in[3])) {
          case 1:
            len = 4 + 4 + 2;
            break;
          case 4:
            len = 4 + 16 + 2;
            break;
          case 3:
            len = 5 + uint8_t(in[4]) + 2;
            break;
          default:
            return fail("upstream SOCKS5 reply has a bad address type");
        }
        if (in.size() < len) return {};
        // Only the reply is removed; anything after it stays in the input and already belongs to
        // the tunnel.
        in.erase(0, len);
        _state = State::Done;
        return {HandshakeStep::Done, {}};
      }
      // Both Start (feed before begin) and Done land here.
      default:
        return fail("unexpected data");
    }
  }

 private:
  enum class State { Start, Method, Auth, Reply, Done };

  // Builds the CONNECT request: version 5, command 1, reserved 0. A host that parses as an IP
  // literal is sent as type 1 or 4 with its raw bytes; any other host is sent as a type-3 name of
  // at most 255 bytes.
  HandshakeStep request() {
    _state = State::Reply;
    std::string r{5, 1, 0};
    if (auto ip = IpAddr::parse(_host)) {
      r += char(ip->v6 ? 4 : 1);
      r.append(reinterpret_cast<const char*>(ip->bytes.data()), ip->v6 ? 16 : 4);
    } else {
      if (_host.size() > 255) return fail("host name too long for SOCKS5");
      r += char(3);
      r += char(_host.size());
      r += _host;
    }
    // The port goes in network byte order, so 443 becomes the bytes 0x01 0xBB.
    r += char(_port >> 8);
    r += char(_port & 0xff);
    return {HandshakeStep::Send, r};
  }

  static HandshakeStep fail(std::string why) { return {HandshakeStep::Fail, std::move(why)}; }

  std::string _user, _pass, _host;
  uint16_t _port;
  State _state = State::Start;
};

class HttpConnectHandshake : public UpstreamHandshake {
 public:
  HttpConnectHandshake(const ProxySpec& p, const std::string& host, uint16_t port)
      : _target(formatHostPort(host, port)), _user(p.username), _pass(p.password) {}

  std::string begin() override {
    // The request line and the Host header both carry the formatHostPort target, and the empty
    // line after the headers ends the request.
    std::string r = "CONNECT " + _target + " HTTP/1.1\r\nHost: " + _target + "\r\n";
    // Basic credentials are added as base64 of "user:pass" whenever either the user or the
    // password is non-empty.
    if (!_user.empty() || !_pass.empty())
      r += "Proxy-Authorization: Basic " + base64(_user + ":" + _pass) + "\r\n";
    r += "\r\n";
    return r;
  }

  HandshakeStep feed(std::string& in) override {
    // A zero from findHeadEnd means the response head is not complete yet; buffering ends in
    // failure once more than kMaxHeadBytes has piled up.
    size_t end = findHeadEnd(in);
    if (end == 0) {
      if (in.size() > kMaxHeadBytes) return {HandshakeStep::Fail, "upstream HTTP proxy answer too large"};
      return {};
    }
    int code = parseStatusLine(in);
    // The status line is kept before the head is erased so that a refusal can quote it. substr(9)
    // skips the first nine characters, the "HTTP/1.1 " version and space, leaving for example "407
    // Proxy Authentication Required".
    std::string line = in.substr(0, in.find("\r\n"));
    in.erase(0, end);
    if (code < 0) return {HandshakeStep::Fail, "upstream HTTP proxy sent a malformed answer"};
    // Any status outside 200–299 is a refusal; for example 407 / 100 gives 4, so it fails.
    if (code / 100 != 2) return {HandshakeStep::Fail, "upstream HTTP proxy refused: " + line.substr(9)};
    return {HandshakeStep::Done, {}};
  }

 private:
  std::string _target, _user, _pass;
};

}  // namespace

// Any other kind returns null, meaning the connection needs no handshake.
std::unique_ptr<UpstreamHandshake> makeHandshake(const ProxySpec& proxy, const std::string& host,
                                                 uint16_t port) {
  switch (proxy.kind) {
    case ProxyKind::Socks5:
      return std::make_unique<Socks5Handshake>(proxy, host, port);
    case ProxyKind::Http:
      return std::make_unique<HttpConnectHandshake>(proxy, host, port);
    default:
      return nullptr;
  }
}

}  // namespace miraxo::refcore
