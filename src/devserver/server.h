#pragma once
// HTTP(S) front of the backend: routing, envelopes, faults, limits, access log.

#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

#include "devserver/backend.h"
#include "devserver/faults.h"
#include "envelope/envelope.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace miraxo::devserver {

inline constexpr std::size_t kMaxBodyBytes = 10 * 1024 * 1024;
inline constexpr std::size_t kMaxImageBytes = 5 * 1024 * 1024;
inline constexpr std::int64_t kReplayWindowSeconds = 300;

struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 0;
  bool tls = false;
  std::string adminToken;
  bool accessLog = true;
};

class DevServer {
 public:
  DevServer(Backend& backend, FaultTable& faults, envelope::KeyPair keys, ServerOptions options,
            std::ostream& log);
  ~DevServer();

  /// Binds the listener; returns the bound port. Throws on failure.
  int bind();
  /// Serves until stop(); returns false when the listener failed.
  bool run();
  void stop();
  std::string url() const;

 private:
  void addRoutes();
  void addAdminRoutes();
  void addFileRoutes();
  void handleEncrypted(const ApiHandler& handler, const httplib::Request& req, httplib::Response& res);
  bool applyFault(const httplib::Request& req, httplib::Response& res);
  void writeAccessLog(const httplib::Request& req, const httplib::Response& res);
  RequestInfo requestInfo(const httplib::Request& req) const;
  bool adminAllowed(const httplib::Request& req, httplib::Response& res) const;

  Backend& _backend;
  FaultTable& _faults;
  envelope::KeyPair _keys;
  ServerOptions _options;
  std::ostream& _log;
  std::mutex _logMutex;
  std::mutex _stopMutex;
  std::condition_variable _stopped;  // cuts injected delays short at stop
  bool _stopping = false;
  std::map<std::string, ApiHandler> _endpoints;
  std::unique_ptr<httplib::Server> _server;
  int _port = 0;
};

/// Sends a JSON answer.
void sendJson(httplib::Response& res, const Json& body, int status = 200);

}  // namespace miraxo::devserver
