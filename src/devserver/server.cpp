/*
 * Serves the demo backend over HTTP or HTTPS on one httplib server. The constructor sets the
 * limits and registers the routes; bind() and then run() serve requests, and stop() ends serving
 * and wakes any injected delay. Every request first passes the pre-routing hook, which clears the
 * thread-local note and may answer with an injected fault. Encrypted endpoints open the request
 * envelope, check its timestamp, run the backend handler and seal the answer. The access logger
 * writes one JSON line per request from that note.
 */
#include "devserver/server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>

#include "devserver/request_note.h"
#include "devserver/tls.h"

namespace miraxo::devserver {

namespace {

// Each worker thread has its own note. The pre-routing hook clears it, applyFault and the handlers
// fill it, and writeAccessLog reads it and then clears it. This works because httplib runs all of
// these for one request on the same worker thread.
thread_local RequestNote note;
// The pool size caps how many connections are served at once, including idle kept-alive ones.
constexpr std::size_t kWorkerThreads = 32;

// Returns the port in host byte order for IPv4 and IPv6 sockets. Other families, such as Unix
// sockets, give 0 and so never match a request port.
std::uint16_t portOf(const sockaddr_storage& ss) {
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(ss).sin_port);
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(ss).sin6_port);
  return 0;
}

// httplib gives handlers no socket, so find ours by its two ports and cut it:
// the client sees the connection close without any answer.
void dropConnection(const httplib::Request& req) {
  // Each entry name in this Linux directory is an open descriptor number. Non-numeric names are
  // skipped by the catch, and unconnected sockets such as the listener fail getpeername and are
  // skipped too.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = -1;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (...) {
      continue;
    }
    sockaddr_storage local{}, peer{};
    socklen_t llen = sizeof local, plen = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &llen) != 0) continue;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &plen) != 0) continue;
    // Only the two port numbers are compared, not the addresses, and the first matching socket is
    // taken.
    if (portOf(local) == req.local_port && portOf(peer) == req.remote_port) {
      ::shutdown(fd, SHUT_RDWR);
      return;
    }
  }
}

// Accepts letters, digits and the characters . - : [ ], up to 255 bytes. For example,
// "localhost:8080" and "[::1]:443" pass, while "a/b" or an empty header fails.
bool safeHostHeader(const std::string& host) {
  if (host.empty() || host.size() > 255) return false;
  for (char c : host) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '[' ||
          c == ']')) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Returns the note of the calling thread, which is the request that thread is handling right now.
RequestNote& currentNote() {
  return note;
}

void sendJson(httplib::Response& res, const Json& body, int status) {
  res.status = status;
  // The compact dump uses the replace handler, so invalid UTF-8 in a string becomes U+FFFD instead
  // of throwing while the answer is built.
  res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace),
                  "application/json; charset=utf-8");
}

DevServer::DevServer(Backend& backend, FaultTable& faults, envelope::KeyPair keys, ServerOptions options,
                     std::ostream& log)
    : _backend(backend),
      _faults(faults),
      _keys(keys),
      _options(std::move(options)),
      _log(log),
      _endpoints(encryptedEndpoints()) {
  if (_options.tls) {
    // A new self-signed certificate for the configured host is made each time a server is built.
    auto identity = makeSelfSignedIdentity(_options.host);
    _server = std::make_unique<httplib::SSLServer>(identity.cert.get(), identity.key.get());
  } else {
    _server = std::make_unique<httplib::Server>();
  }
  // A kept-alive connection holds a worker, so allow plenty of idle clients.
  _server->new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  // A body larger than this gets status 413, and the error handler below fills in its message.
  _server->set_payload_max_length(kMaxBodyBytes);
  _server->set_keep_alive_max_count(10000);
  _server->set_tcp_nodelay(true);
  _server->set_read_timeout(30, 0);
  // Returning Handled skips routing entirely, so a faulted request never reaches its endpoint.
  _server->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    note = RequestNote{};
    return applyFault(req, res) ? httplib::Server::HandlerResponse::Handled
                                : httplib::Server::HandlerResponse::Unhandled;
  });
  _server->set_error_handler([this](const httplib::Request&, httplib::Response& res) {
    // Only bodies that are still empty are filled, so handler answers and injected fault bodies
    // are kept.
    if (!res.body.empty()) return;
    std::string message = "请求失败";
    if (res.status == 404) message = "接口不存在";
    if (res.status == 413) message = "请求体过大";
    if (res.status == 400) message = "请求格式无效";
    if (res.status == 405) message = "不支持的请求方法";
    sendJson(res, _backend.failure(message), res.status);
  });
  _server->set_exception_handler([this](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    // Any exception that escapes a handler becomes a generic 500. Its text is not sent to the
    // client.
    sendJson(res, _backend.failure("服务器内部错误"), 500);
  });
  if (_options.accessLog) {
    _server->set_logger(
        [this](const httplib::Request& req, const httplib::Response& res) { writeAccessLog(req, res); });
  }
  addRoutes();
  addAdminRoutes();
  addFileRoutes();
}

DevServer::~DevServer() = default;

// This must run before run(), which only listens on the socket bound here. Port 0 takes any free
// port, and the chosen port is kept for url().
int DevServer::bind() {
  if (!_server->is_valid()) throw std::runtime_error("server setup failed");
  if (_options.port == 0) {
    _port = _server->bind_to_any_port(_options.host);
    if (_port <= 0) throw std::runtime_error("cannot listen on " + _options.host);
  } else {
    if (!_server->bind_to_port(_options.host, _options.port)) {
      throw std::runtime_error("cannot listen on " + _options.host + ":" + std::to_string(_options.port));
    }
    _port = _options.port;
  }
  return _port;
}

bool DevServer::run() {
  return _server->listen_after_bind();
}
void DevServer::stop() {
  {
    // The flag is set under the mutex before notify_all, so a delay wait that checks its predicate
    // cannot miss the stop.
    std::lock_guard lock(_stopMutex);
    _stopping = true;
  }
  _stopped.notify_all();
  _server->stop();
}

std::string DevServer::url() const {
  const bool v6 = _options.host.find(':') != std::string::npos;
  return std::string(_options.tls ? "https://" : "http://") +
         (v6 ? "[" + _options.host + "]" : _options.host) + ":" + std::to_string(_port);
}

RequestInfo DevServer::requestInfo(const httplib::Request& req) const {
  RequestInfo info;
  info.remoteAddr = req.remote_addr;
  const auto host = req.get_header_value("Host");
  // The base URL follows the client's Host header when it passes the character check. Otherwise it
  // falls back to the bound address.
  info.baseUrl = safeHostHeader(host) ? std::string(_options.tls ? "https://" : "http://") + host : url();
  return info;
}

bool DevServer::applyFault(const httplib::Request& req, httplib::Response& res) {
  // Admin paths are never faulted, so faults can still be managed while they are active.
  if (req.path.rfind("/admin/", 0) == 0) return false;
  auto fault = _faults.take(req.path);
  if (!fault) return false;
  if (fault->delayMs > 0) {
    std::unique_lock lock(_stopMutex);
    // The delay ends early once stop() sets _stopping.
    _stopped.wait_for(lock, std::chrono::milliseconds(fault->delayMs), [this] { return _stopping; });
  }
  switch (fault->mode) {
    case Fault::Mode::none:
      // Mode none only adds the delay. The request then continues to its route as usual.
      note.fault = "delay";
      return false;
    case Fault::Mode::status:
      note.fault = "status";
      res.status = fault->status;
      res.set_content(fault->body.empty() ? std::to_string(fault->status) + " injected" : fault->body,
                      "text/plain; charset=utf-8");
      return true;
    case Fault::Mode::drop:
      note.fault = "drop";
      // The socket is shut down first, so the 200 status set below never reaches the client.
      dropConnection(req);
      res.set_header("Connection", "close");
      res.status = 200;
      return true;
    case Fault::Mode::empty:
      note.fault = "empty";
      res.status = fault->status ? fault->status : 200;
      res.set_content("", "application/json");
      return true;
    case Fault::Mode::nonJson:
      note.fault = "non_json";
      res.status = fault->status ? fault->status : 200;
      res.set_content("<html><body>502 Bad Gateway</body></html>", "text/html");
      return true;
    case Fault::Mode::businessError:
      note.fault = "business_error";
      // A POST to an encrypted endpoint still runs its route, which answers with this message
      // sealed like a real answer. Any other request gets the failure in plain JSON.
      if (_endpoints.count(req.path) && req.method == "POST") {
        note.businessError = fault->message;  // sealed by the endpoint like a real answer
        return false;
      }
      sendJson(res, _backend.failure(fault->message));
      return true;
  }
  return false;
}

void DevServer::handleEncrypted(const ApiHandler& handler, const httplib::Request& req,
                                httplib::Response& res) {
  // Parsing does not throw; bad JSON comes back as a discarded value.
  const auto envelopeJson = Json::parse(req.body, nullptr, false);
  if (envelopeJson.is_discarded() || !envelopeJson.is_object()) {
    sendJson(res, _backend.failure("请求格式无效：需要加密信封 JSON 对象"));
    return;
  }
  std::optional<envelope::OpenedRequest> opened;
  try {
    opened = envelope::openRequest(envelopeJson, _keys);
  } catch (const std::exception& e) {
    sendJson(res, _backend.failure(std::string("请求解密失败：") + e.what()));
    return;
  }
  // A skew of exactly ±300 seconds is accepted. For example, with now = 1000, a timestamp of 1301
  // (skew 301) is rejected, while a timestamp of 700 (skew −300) passes.
  const auto skew = opened->timestamp - _backend.clock.now();
  if (skew > kReplayWindowSeconds || skew < -kReplayWindowSeconds) {
    sendJson(res, _backend.failure("请求时间戳超出允许范围（±300 秒），请校准系统时间"));
    return;
  }
  Json answer;
  const auto payload = Json::parse(opened->payload, nullptr, false);
  if (_options.accessLog) {
    // Only the access log reads the note; masking is skipped when nothing is logged.
    note.payload = payload.is_discarded() ? Json("<invalid json>") : maskSecrets(payload);
  }
  try {
    // Order of checks: an injected business error comes first, then a payload that is not an
    // object, and only then the real handler.
    if (note.businessError) {
      answer = _backend.failure(*note.businessError);
    } else if (!payload.is_object()) {
      answer = _backend.failure("请求参数必须是 JSON 对象");
    } else {
      answer = handler(_backend, payload, requestInfo(req));
    }
  } catch (const ApiError& e) {
    // An ApiError message goes to the client as is. Any other exception sends generic text, and
    // its details go only to the access log through the note.
    answer = _backend.failure(e.what());
  } catch (const std::exception& e) {
    answer = _backend.failure("服务器内部错误");
    note.fault = std::string("exception: ") + e.what();
  }
  if (!answer.contains("server_time")) answer["server_time"] = isoUtcText(_backend.clock.now());
  const auto text = answer.dump(-1, ' ', false, Json::error_handler_t::replace);
  // The answer is sealed with the key and ephemeral public key recovered from this request's
  // envelope.
  sendJson(res, envelope::sealResponse(text, opened->key, opened->epk));
}

void DevServer::addRoutes() {
  // Each encrypted endpoint is POST-only. The handler is copied into its own lambda, so the route
  // does not depend on the map entry.
  for (const auto& [path, handler] : _endpoints) {
    const ApiHandler h = handler;
    _server->Post(path, [this, h](const httplib::Request& req, httplib::Response& res) {
      handleEncrypted(h, req, res);
    });
  }
  // The version route takes plain JSON by GET or POST. An empty body is allowed, and a platform
  // field, when present, must be a string or null.
  auto version = [this](const httplib::Request& req, httplib::Response& res) {
    if (note.businessError) {
      sendJson(res, _backend.failure(*note.businessError));
      return;
    }
    if (!req.body.empty()) {
      const auto body = Json::parse(req.body, nullptr, false);
      if (body.is_discarded() || !body.is_object()) {
        sendJson(res, _backend.failure("请求格式无效：需要 JSON 对象"));
        return;
      }
      // The payload is recorded unmasked, and before the platform check, so the access log shows
      // rejected bodies as well.
      note.payload = body;
      if (body.contains("platform") && !body["platform"].is_null() && !body["platform"].is_string()) {
        sendJson(res, _backend.failure("参数错误：platform 必须是字符串"));
        return;
      }
    }
    sendJson(res, appVersionAnswer(_backend, requestInfo(req)));
  };
  _server->Post("/api/app-version", version);
  _server->Get("/api/app-version", version);
  _server->Get("/ip", [](const httplib::Request& req, httplib::Response& res) {
    // Any value of format other than json gives a plain-text answer.
    if (req.get_param_value("format") == "json") {
      Json j = Json::object();
      j["ip"] = req.remote_addr;
      sendJson(res, j);
    } else {
      res.set_content(req.remote_addr + "\n", "text/plain");
    }
  });
  _server->Get("/healthz", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok\n", "text/plain");
  });
}

void DevServer::writeAccessLog(const httplib::Request& req, const httplib::Response& res) {
  Json line = Json::object();
  line["time"] = isoUtcText(_backend.clock.now());
  line["remote"] = req.remote_addr;
  line["method"] = req.method;
  line["path"] = req.path;
  line["status"] = res.status;
  const auto elapsed = std::chrono::steady_clock::now() - note.start;
  // Microseconds divided by 1000.0 give fractional milliseconds. For example, 1534 µs is logged as
  // 1.534.
  line["elapsed_ms"] = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() / 1000.0;
  line["bytes_in"] = req.body.size();
  line["bytes_out"] = res.body.size();
  if (!note.payload.is_null()) line["payload"] = note.payload;
  if (!note.fault.empty()) line["fault"] = note.fault;
  const auto text = line.dump(-1, ' ', false, Json::error_handler_t::replace);
  // The note is cleared before taking the lock. The lock guards only the stream write, so lines
  // from different threads never interleave.
  note = RequestNote{};
  std::lock_guard lock(_logMutex);
  _log << text << '\n' << std::flush;
}

}  // namespace miraxo::devserver
