#pragma once
// Test doubles for the API client: a loopback HTTP(S) stub, a scripted core
// library with a readable envelope, a self-signed certificate, and a runner
// that drives a task on the Qt event loop (advancing virtual time on request).

#include <httplib.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QString>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/api/encrypted_transport.h"
#include "common/json_read.h"

namespace miraxo::test {

struct RecordedRequest {
  std::string method;
  std::string target;  // path, or the absolute URL a proxy receives
  std::string host;
  std::string contentType;
  std::string body;
  std::map<std::string, std::string> headers;  // names lower-cased
  struct Part {
    std::string name, filename, contentType, content;
  };
  std::vector<Part> parts;  // a multipart body arrives here, not in `body`
};

struct StubReply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
};

// A loopback HTTP server on a free port; every request is recorded and
// answered by `handler` (default: 404).
class StubServer {
 public:
  using Handler = std::function<StubReply(const RecordedRequest&)>;

  // With certificate files the server speaks HTTPS.
  explicit StubServer(Handler handler, const std::filesystem::path* certDir = nullptr);
  ~StubServer();

  std::string baseUrl() const;  // http(s)://127.0.0.1:PORT
  int port() const { return _port; }
  std::vector<RecordedRequest> requests() const;
  std::size_t requestCount() const;
  void setHandler(Handler handler);

 private:
  void _serve(const httplib::Request& req, httplib::Response& res);

  std::unique_ptr<httplib::Server> _server;
  bool _tls = false;
  int _port = 0;
  std::thread _thread;
  mutable std::mutex _mutex;
  Handler _handler;
  std::vector<RecordedRequest> _requests;
};

// A port on 127.0.0.1 where nothing listens (connections are refused).
int refusedPort();

// Writes cert.pem and key.pem (self-signed, CN=localhost) into `dir`.
void writeSelfSignedCertificate(const std::filesystem::path& dir);

// The readable envelope of the fake core: the payload travels as JSON text,
// with a key id ("epk") of its own for every envelope.
Json fakeEnvelopeOf(const Json& payload);
// A stub answer that the fake core opens, sealed for the request whose body
// is given: {"epk": its key id, "payload": text, "iv": "x"}.
std::string sealedAnswer(const Json& business, const std::string& requestBody);
// The payload inside a request body sent with the fake envelope.
Json payloadOfRequest(const std::string& body);

// The core library as the ladder sees it. Encrypted posts are answered per
// base URL ("" is the configured one) by a script; unscripted URLs are
// unavailable (no text).
class FakeCore : public api::EncryptedTransport {
 public:
  struct Call {
    std::string exportName;
    Json args;
  };

  void scriptPost(const std::string& baseUrl, std::function<std::optional<std::string>(const Json&)> answer);
  void setDecryptError(std::string error) { _decryptError = std::move(error); }
  std::vector<Call> calls() const;
  std::vector<Call> postCalls() const;

  QCoro::Task<std::optional<std::string>> postEncryptedApi(std::string requestJson) override;
  QCoro::Task<std::optional<std::string>> postEncryptedApiWithUrl(std::string requestJson) override;
  QCoro::Task<std::optional<std::string>> encryptEnvelope(std::string requestJson) override;
  QCoro::Task<std::optional<std::string>> decryptEnvelope(std::string envelopeJson) override;

  // Helpers for scripts.
  static std::optional<std::string> business(const Json& business);
  // A failed post as the library reports it: `answered` says whether the
  // backend answered (a refusal) or nothing usable came back.
  static std::optional<std::string> failure(const std::string& error, bool answered = false);

 private:
  std::optional<std::string> _post(const std::string& exportName, const std::string& requestJson);

  mutable std::mutex _mutex;
  std::map<std::string, std::function<std::optional<std::string>(const Json&)>> _scripts;
  std::vector<Call> _calls;
  std::string _decryptError;
};

// Runs `task` on the Qt event loop until it ends (real-time limit 30 s);
// `onIdle` runs between event-loop turns (for example to advance virtual
// time once a request has arrived). Rethrows the task's exception.
template <typename T>
T runTask(QCoro::Task<T> task, std::function<void()> onIdle = {});
void runTask(QCoro::Task<void> task, std::function<void()> onIdle = {});

namespace detail {
struct RunState {
  bool done = false;
  std::exception_ptr error;
};
void pump(RunState& state, const std::function<void()>& onIdle);
}  // namespace detail

template <typename T>
T runTask(QCoro::Task<T> task, std::function<void()> onIdle) {
  auto state = std::make_shared<detail::RunState>();
  auto value = std::make_shared<std::optional<T>>();
  auto runner = [](QCoro::Task<T> t, std::shared_ptr<detail::RunState> s,
                   std::shared_ptr<std::optional<T>> v) -> QCoro::Task<void> {
    try {
      v->emplace(co_await t);
    } catch (...) {
      s->error = std::current_exception();
    }
    s->done = true;
  };
  auto running = runner(std::move(task), state, value);
  detail::pump(*state, onIdle);
  if (state->error) std::rethrow_exception(state->error);
  return std::move(**value);
}

// The message of what `f` throws, or "<no failure>".
QString failureOf(const std::function<void()>& f);

}  // namespace miraxo::test
