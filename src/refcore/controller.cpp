/*
 * Serves one HTTP request per accepted controller socket, then closes it. start registers for
 * reading and arms a timer. onIo gathers the request head, and dispatch checks origin, host,
 * secret and method before routing the path to a JSON answer. respond queues the whole reply and
 * switches the socket to writing; from then on onIo only flushes and closes. A delay request parks
 * the connection until the server's delay test calls back; _answered lets only the first respond
 * take effect and _closed makes close run once.
 */
#include "controller.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "address.h"
#include "inbound_session.h"

namespace miraxo::refcore {
namespace {

using json = nlohmann::ordered_json;

// Status codes not listed here are labelled "Error".
const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 431:
      return "Request Header Fields Too Large";
    case 503:
      return "Service Unavailable";
    default:
      return "Error";
  }
}

std::string message(const std::string& text) {
  return json{{"message", text}}.dump();
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes, and '+' as a space only when asked (query values, not path segments);
// returns false on a truncated or non-hex escape such as "a%2" or "%zz".
bool percentDecode(const std::string& in, std::string& out, bool plusIsSpace) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%') {
      if (i + 2 >= in.size()) return false;
      int hi = hexValue(in[i + 1]), lo = hexValue(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (plusIsSpace && in[i] == '+') {
      out += ' ';
    } else {
      out += in[i];
    }
  }
  return true;
}

// Returns the decoded value of the first pair whose name equals key:
// "url=http%3A%2F%2Fa&timeout=500" gives "500" for timeout. A matching name without '=', or with a
// bad escape, yields an empty string, the same as an absent key.
std::string queryValue(const std::string& query, const std::string& key) {
  size_t pos = 0;
  while (pos <= query.size()) {
    size_t amp = query.find('&', pos);
    std::string pair = query.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    auto eq = pair.find('=');
    if (pair.substr(0, eq) == key) {
      std::string value;
      if (eq != std::string::npos && percentDecode(pair.substr(eq + 1), value, true)) return value;
      return {};
    }
    if (amp == std::string::npos) break;
    pos = amp + 1;
  }
  return {};
}

}  // namespace

bool authorized(const std::string* header, const std::string& secret) {
  // With an empty secret every request passes this check.
  if (secret.empty()) return true;
  if (!header) return false;
  const std::string expected = "Bearer " + secret;
  const std::string& got = *header;
  // Length is not secret; the content comparison does not stop early.
  unsigned diff = got.size() != expected.size();
  for (size_t i = 0; i < expected.size(); ++i)
    diff |= static_cast<unsigned char>(expected[i]) ^ static_cast<unsigned char>(i < got.size() ? got[i] : 0);
  return diff == 0;
}

ControllerConnection::ControllerConnection(Server& server, uint64_t id, int fd) : _server(server), _id(id) {
  _slot.fd = fd;
}

ControllerConnection::~ControllerConnection() {
  if (_timer) _server.loop().cancelTimer(_timer);
  _server.loop().remove(_slot);
  if (_slot.fd >= 0) ::close(_slot.fd);
}

void ControllerConnection::start() {
  _slot.onEvent = [this](uint32_t ev) { onIo(ev); };
  _server.loop().setInterest(_slot, EPOLLIN);
  // One timer guards both phases: a head not answered within headerTimeout gets 408, and an answer
  // still being flushed is cut off by closing.
  _timer = _server.loop().addTimer(_server.options().headerTimeout, [this] {
    _timer = 0;
    if (!_answered)
      respond(408, message("request timeout"));
    else
      close();
  });
}

// Idempotent; after leaving the loop, the server is told to drop this connection by its id.
void ControllerConnection::close() {
  if (_closed) return;
  _closed = true;
  _server.loop().remove(_slot);
  _server.closeController(_id);
}

void ControllerConnection::onIo(uint32_t events) {
  // Once an answer exists, events only drive the flush; EAGAIN waits for the next writable event,
  // and a completed send or a hard error closes.
  if (_answered) {
    // Flushing the answer.
    while (!_out.empty()) {
      ssize_t n = ::send(_slot.fd, _out.data(), _out.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        return close();
      }
      _out.erase(0, static_cast<size_t>(n));
    }
    return close();
  }
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(_slot.fd, buf, sizeof buf, 0);
    if (n > 0) {
      _in.append(buf, static_cast<size_t>(n));
      // Past kMaxHeadBytes, reading stops and the buffered bytes go to parseRequestHead instead of
      // growing without bound.
      if (_in.size() > kMaxHeadBytes) break;
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return close();
    break;
  }
  (void)events;
  HttpRequestHead head;
  switch (parseRequestHead(_in, head)) {
    case HeadStatus::NeedMore:
      return;
    case HeadStatus::TooLarge:
      return respond(431, message("request head too large"));
    case HeadStatus::Malformed:
      return respond(400, message("malformed request"));
    case HeadStatus::Complete:
      break;
  }
  // Waiting for a delay test: stop reading, keep the socket for the answer.
  _server.loop().remove(_slot);
  dispatch(head);
}

void ControllerConnection::dispatch(const HttpRequestHead& head) {
  // Any Origin header is refused, whatever its value, before authentication is checked.
  if (head.header("Origin")) return respond(403, message("browser requests are not accepted"));
  // A page that rebinds its own name to this address sends no Origin on
  // same-origin requests, but its Host header still carries that name.
  if (const std::string* host = head.header("Host")) {
    auto hp = parseHostPort(*host, 80);
    if (!hp || (!IpAddr::parse(hp->host) && !iequals(hp->host, "localhost")))
      return respond(403, message("requests must address the controller by IP"));
  }
  if (!authorized(head.header("Authorization"), _server.config().secret))
    return respond(401, message("Unauthorized"));
  // Authentication comes first, so an unauthenticated POST gets 401, not 405.
  if (head.method != "GET") return respond(405, message("method not allowed"));

  std::string target = head.target;
  std::string query;
  if (auto q = target.find('?'); q != std::string::npos) {
    query = target.substr(q + 1);
    target.erase(q);
  }
  if (target == "/version") return respond(200, json{{"version", ZURAZOZUROR_VERSION}}.dump());
  if (target == "/traffic")
    return respond(200, json{{"up", _server.totalUp()}, {"down", _server.totalDown()}}.dump());
  if (target == "/connections") {
    json list = json::array();
    for (const auto& [id, s] : _server.sessions()) {
      // Only sessions that have reached relaying are listed; ids and the port are sent as strings,
      // byte counts as numbers.
      if (!s->relaying()) continue;
      const auto& i = s->info();
      list.push_back({{"id", std::to_string(i.id)},
                      {"metadata",
                       {{"network", "tcp"},
                        {"type", i.inbound},
                        {"source", i.source},
                        {"host", i.host},
                        {"destinationPort", std::to_string(i.port)}}},
                      {"upload", i.upload},
                      {"download", i.download},
                      {"start", i.start},
                      {"chains", json::array({i.chain})},
                      {"rule", i.rule}});
    }
    json body{{"downloadTotal", _server.totalDown()},
              {"uploadTotal", _server.totalUp()},
              {"count", list.size()},
              {"connections", list}};
    return respond(200, body.dump());
  }
  if (target == "/proxies") return respond(200, _server.proxies().allToJson().dump());
  if (target.rfind("/proxies/", 0) == 0) {
    // 9 is the length of "/proxies/"; "/proxies/A%20B/delay" gives rest "A%20B" once the suffix is
    // cut, decoded to the name "A B".
    std::string rest = target.substr(9);
    bool isDelay = false;
    if (rest.size() > 6 && rest.compare(rest.size() - 6, 6, "/delay") == 0) {
      rest.erase(rest.size() - 6);
      isDelay = true;
    }
    std::string name;
    if (!percentDecode(rest, name, false) || !_server.proxies().contains(name))
      return respond(404, message("resource not found"));
    if (!isDelay) return respond(200, _server.proxies().toJson(name).dump());
    return delay(name, query);
  }
  respond(404, message("resource not found"));
}

void ControllerConnection::delay(const std::string& name, const std::string& query) {
  // timeout must be a whole integer from 1 to 60000: "500" passes, while "500ms" (stoi uses 3 of 5
  // characters) or "abc" leaves 0 and gets 400.
  std::string url = queryValue(query, "url");
  std::string timeoutText = queryValue(query, "timeout");
  int timeoutMs = 0;
  try {
    size_t used = 0;
    timeoutMs = std::stoi(timeoutText, &used);
    if (used != timeoutText.size()) timeoutMs = 0;
  } catch (const std::exception&) {
  }
  ParsedUrl parsed;
  if (url.empty() || !parseUrl(url, parsed) || timeoutMs <= 0 || timeoutMs > 60000)
    return respond(400, message("Body invalid"));
  // Cancelled so that a slow probe is bounded only by its own timeout; respond arms a fresh timer
  // for the flush.
  if (_timer) {
    _server.loop().cancelTimer(_timer);
    _timer = 0;
  }
  // The callback may run after this connection is gone; the weak copy of _alive, which dies with
  // the object, is checked before this is used.
  std::weak_ptr<int> alive = _alive;
  _server.testDelay(name, url, timeoutMs, [this, alive](DelayResult r) {
    if (alive.expired() || _closed) return;
    if (r.ok) return respond(200, json{{"delay", r.delayMs}}.dump());
    if (r.timedOut) return respond(408, message("Timeout"));
    respond(503, message("An error occurred in the delay test: " + r.error));
  });
}

void ControllerConnection::respond(int status, const std::string& body) {
  if (_answered || _closed) return;
  _answered = true;
  _out =
      "HTTP/1.1 " + std::to_string(status) + " " + reason(status) +
      "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nConnection: close\r\n\r\n" + body;
  // The only case without a timer is after delay cancelled it; the new one bounds how long the
  // client may take to read the reply.
  if (!_timer)
    _timer = _server.loop().addTimer(_server.options().headerTimeout, [this] {
      _timer = 0;
      close();
    });
  _server.loop().setInterest(_slot, EPOLLOUT);
  // Calling onIo at once tries to send immediately, so a short reply is usually written and the
  // connection closed without waiting for an epoll event.
  onIo(EPOLLOUT);
}

}  // namespace miraxo::refcore
