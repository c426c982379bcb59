/*
 * Implements the API test doubles: a loopback httplib server that serves on a background thread,
 * records every request and answers through a replaceable handler. It also provides a fake
 * encrypted transport whose envelopes carry the payload as readable JSON text, a writer for a
 * throwaway self-signed certificate, and a runner that drives a coroutine on the Qt event loop.
 * Server threads and the test thread touch the recorded requests, handlers, scripts and calls
 * together, so these sit behind per-object mutexes. The envelope helpers and FakeCore share one
 * layout: a request envelope carries "epk" and "sealed", and an answer carries the same "epk" plus
 * "payload".
 */
#include "api_test_support.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTimer>
#include <stdexcept>

namespace miraxo::test {

// ---- StubServer ----

StubServer::StubServer(Handler handler, const std::filesystem::path* certDir) : _handler(std::move(handler)) {
  // A certificate directory switches to an SSLServer that reads cert.pem and key.pem from it, the
  // two files writeSelfSignedCertificate writes.
  if (certDir != nullptr) {
    _server =
        std::make_unique<httplib::SSLServer>((*certDir / "cert.pem").c_str(), (*certDir / "key.pem").c_str());
    _tls = true;
  } else {
    _server = std::make_unique<httplib::Server>();
  }
  auto serve = [this](const httplib::Request& req, httplib::Response& res) { _serve(req, res); };
  // Every GET and POST path goes to _serve, so tests see all traffic whatever the URL.
  _server->Get(R"(.*)", serve);
  _server->Post(R"(.*)", serve);
  // One request per connection, so that stopping never waits on an idle keep-alive.
  _server->set_keep_alive_max_count(1);
  // bind_to_any_port picks a free loopback port and returns it; a non-positive value means binding
  // failed.
  _port = _server->bind_to_any_port("127.0.0.1");
  if (_port <= 0) throw std::runtime_error("stub server could not bind");
  // The listen loop runs on its own thread. The constructor then spins until the server reports
  // running, so a request sent right after construction finds it listening.
  _thread = std::thread([this] { _server->listen_after_bind(); });
  while (!_server->is_running()) std::this_thread::yield();
}

StubServer::~StubServer() {
  // stop makes listen_after_bind return, and only then can the thread be joined. The members the
  // thread uses are destroyed after the join.
  _server->stop();
  if (_thread.joinable()) _thread.join();
}

std::string StubServer::baseUrl() const {
  return std::string(_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(_port);
}

void StubServer::_serve(const httplib::Request& req, httplib::Response& res) {
  RecordedRequest r;
  r.method = req.method;
  // A proxy request carries an absolute URL in the target, so the path is used only when the
  // target is empty.
  r.target = req.target.empty() ? req.path : req.target;
  r.host = req.get_header_value("Host");
  r.contentType = req.get_header_value("Content-Type");
  r.body = req.body;
  for (const auto& [k, v] : req.headers) {
    std::string key = k;
    // Header names are lower-cased so tests can look them up with one spelling, whatever case the
    // client sent.
    for (auto& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    r.headers[key] = v;
  }
  // Multipart uploads arrive in req.files and are copied into parts.
  for (const auto& [name, file] : req.files)
    r.parts.push_back({file.name, file.filename, file.content_type, file.content});
  // The handler is copied under the lock and called outside it. A handler that blocks, as in the
  // hanging-backup test, then doesn't stop other server threads from recording requests or the
  // test from calling setHandler.
  Handler handler;
  {
    std::lock_guard lock(_mutex);
    _requests.push_back(r);
    handler = _handler;
  }
  // With no handler set, the server answers 404 with a JSON failure body.
  StubReply reply = handler ? handler(r) : StubReply{404, R"({"ok":false,"message":"not found"})"};
  res.status = reply.status;
  res.set_content(reply.body, reply.contentType.c_str());
}

std::vector<RecordedRequest> StubServer::requests() const {
  std::lock_guard lock(_mutex);
  // Returns a copy, so the caller can read it while server threads keep appending.
  return _requests;
}

std::size_t StubServer::requestCount() const {
  std::lock_guard lock(_mutex);
  return _requests.size();
}

void StubServer::setHandler(Handler handler) {
  std::lock_guard lock(_mutex);
  _handler = std::move(handler);
}

int refusedPort() {
  QTcpServer server;
  // Port 0 lets the system choose a free port. Closing the server right away leaves nothing
  // listening there, so connections to it are refused.
  if (!server.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("no free port");
  const int port = server.serverPort();
  server.close();
  return port;
}

// ---- certificate ----

void writeSelfSignedCertificate(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  EVP_PKEY* key = EVP_RSA_gen(2048);
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // The validity window starts an hour in the past and ends a day ahead.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"),
                             -1, -1, 0);
  // Issuer equals subject and the key signs its own certificate, which makes it self-signed.
  X509_set_issuer_name(cert, name);
  X509_sign(cert, key, EVP_sha256());
  FILE* f = std::fopen((dir / "cert.pem").c_str(), "w");
  PEM_write_X509(f, cert);
  std::fclose(f);
  f = std::fopen((dir / "key.pem").c_str(), "w");
  // The private key is written without a passphrase, so the SSLServer can load it directly.
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  X509_free(cert);
  EVP_PKEY_free(key);
}

// ---- envelopes ----

Json fakeEnvelopeOf(const Json& payload) {
  // A process-wide counter gives every envelope a distinct epk. An answer sealed for one request
  // can then be told apart from one sealed for another.
  static std::atomic<int> serial{0};
  return Json{{"v", 1}, {"epk", "fake-key-" + std::to_string(++serial)}, {"sealed", payload.dump()}};
}

std::string sealedAnswer(const Json& business, const std::string& requestBody) {
  const Json envelope = Json::parse(requestBody);
  // The answer echoes the request envelope's epk and carries the business JSON as text under
  // payload, the layout decryptEnvelope opens. The iv is a fixed value that the fake never reads.
  return Json{{"epk", envelope.at("epk")}, {"payload", business.dump()}, {"iv", "x"}}.dump();
}

Json payloadOfRequest(const std::string& body) {
  const Json envelope = Json::parse(body);
  // Reverses fakeEnvelopeOf: it parses the outer envelope, then parses the JSON text stored under
  // sealed.
  return Json::parse(envelope.at("sealed").get<std::string>());
}

// ---- FakeCore ----

void FakeCore::scriptPost(const std::string& baseUrl,
                          std::function<std::optional<std::string>(const Json&)> answer) {
  std::lock_guard lock(_mutex);
  _scripts[baseUrl] = std::move(answer);
}

std::vector<FakeCore::Call> FakeCore::calls() const {
  std::lock_guard lock(_mutex);
  return _calls;
}

std::vector<FakeCore::Call> FakeCore::postCalls() const {
  std::vector<Call> out;
  for (auto& c : calls())
    if (c.exportName.rfind("PostEncryptedAPI", 0) == 0) out.push_back(c);
  return out;
}

std::optional<std::string> FakeCore::business(const Json& business) {
  return Json{{"ok", true}, {"business", business}, {"status_code", 200}}.dump();
}

std::optional<std::string> FakeCore::failure(const std::string& error, bool answered) {
  return Json{{"ok", false}, {"error", error}, {"backend_answered", answered}}.dump();
}

// Every call is recorded before the script lookup. The lookup key is the args' base_url, and a
// missing base_url reads as "", the configured URL.
std::optional<std::string> FakeCore::_post(const std::string& exportName, const std::string& requestJson) {
  const Json args = Json::parse(requestJson);
  std::function<std::optional<std::string>(const Json&)> script;
  {
    std::lock_guard lock(_mutex);
    _calls.push_back({exportName, args});
    auto it = _scripts.find(args.value("base_url", std::string()));
    if (it != _scripts.end()) script = it->second;
  }
  // The script runs outside the lock, so it may call back into the fake or the test without
  // deadlocking.
  return script ? script(args) : std::nullopt;
}

QCoro::Task<std::optional<std::string>> FakeCore::postEncryptedApi(std::string requestJson) {
  co_return _post("PostEncryptedAPI", requestJson);
}

QCoro::Task<std::optional<std::string>> FakeCore::postEncryptedApiWithUrl(std::string requestJson) {
  co_return _post("PostEncryptedAPIWithURL", requestJson);
}

QCoro::Task<std::optional<std::string>> FakeCore::encryptEnvelope(std::string requestJson) {
  const Json args = Json::parse(requestJson);
  {
    std::lock_guard lock(_mutex);
    _calls.push_back({"EncryptAPIEnvelope", args});
  }
  // Encryption always succeeds and wraps the payload with fakeEnvelopeOf.
  co_return Json{{"ok", true}, {"envelope", fakeEnvelopeOf(args.at("payload"))}}.dump();
}

QCoro::Task<std::optional<std::string>> FakeCore::decryptEnvelope(std::string envelopeJson) {
  const Json answer = Json::parse(envelopeJson);
  {
    std::lock_guard lock(_mutex);
    _calls.push_back({"DecryptAPIEnvelope", answer});
    // A configured decrypt error makes decryption fail with that message. The call is still
    // recorded first.
    if (!_decryptError.empty()) co_return Json{{"ok", false}, {"error", _decryptError}}.dump();
  }
  // The payload text is parsed back into JSON, so a sealed answer must carry valid JSON text
  // there.
  co_return Json{{"ok", true}, {"payload", Json::parse(answer.at("payload").get<std::string>())}}.dump();
}

// ---- runner ----

namespace detail {
void pump(RunState& state, const std::function<void()>& onIdle) {
  // This is a real-time deadline, independent of any virtual clock the test advances.
  QDeadlineTimer deadline(30000);
  // Wakes the loop regularly so that `onIdle` sees work done by server threads.
  QTimer tick;
  tick.start(5);
  while (!state.done && !deadline.hasExpired()) {
    // WaitForMoreEvents blocks until something arrives. The 5 ms tick makes sure it returns even
    // when the only progress happens on other threads.
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // onIdle is skipped once the task has finished, so it never acts after the result is in.
    if (onIdle && !state.done) onIdle();
  }
  if (!state.done) throw std::runtime_error("task did not finish within 30 s");
}
}  // namespace detail

void runTask(QCoro::Task<void> task, std::function<void()> onIdle) {
  auto state = std::make_shared<detail::RunState>();
  // The runner catches everything into the shared state, so pump can stop and the exception is
  // rethrown on the test thread instead of escaping the coroutine.
  auto runner = [](QCoro::Task<void> t, std::shared_ptr<detail::RunState> s) -> QCoro::Task<void> {
    try {
      co_await t;
    } catch (...) {
      s->error = std::current_exception();
    }
    s->done = true;
  };
  // running holds the coroutine while pump turns the event loop until the runner sets done.
  auto running = runner(std::move(task), state);
  detail::pump(*state, onIdle);
  if (state->error) std::rethrow_exception(state->error);
}

// Only std::exception is caught; other exception types propagate to the caller.
QString failureOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  }
  return QStringLiteral("<no failure>");
}

}  // namespace miraxo::test
