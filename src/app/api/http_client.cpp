/*
 * Sends one HTTP request per call through its own QNetworkAccessManager, then turns the finished
 * reply into an HttpResponse or an exception. The proxy, raw headers, the optional Host override
 * and the TLS settings are applied to that manager and request before sending. Two shared flags
 * connect the callbacks to the code that runs after the await: a downloadProgress handler sets one
 * and aborts when the body passes kMaxResponseBodyBytes, and an optional whole-exchange timer sets
 * the other and aborts a reply that is still running. After the reply finishes, the flags are
 * checked first, then the reply's error code, and only then is the body read.
 */
#include "app/api/http_client.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>
#include <memory>

#include "app/api/api_error.h"
#include "app/async/scheduler.h"
#include "common/web_url.h"

namespace miraxo::api {
namespace {

// Objects are released with deleteLater, so the event loop destroys them later, not in the middle
// of a signal they may still be emitting when the coroutine frame ends.
struct LaterDeleter {
  void operator()(QObject* o) const {
    if (o != nullptr) o->deleteLater();
  }
};

// The copy uses the explicit size, so embedded zero bytes in a header or body are kept.
QByteArray toBytes(const std::string& s) {
  return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

bool isValidUtf8(const std::string& bytes) {
  // The whole buffer is decoded in one stateless call, so no trailing bytes are held back for a
  // later call; the decoded text is thrown away and only hasError decides the result.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString decoded = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  (void)decoded;
  return !decoder.hasError();
}

std::string urlHost(const std::string& url) {
  // StrictMode rejects a malformed URL instead of repairing it, and such a URL gives an empty
  // host.
  const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
  if (!parsed.isValid()) return {};
  return parsed.host().toStdString();
}

bool isRequestUrl(const std::string& url) {
  if (!isWebUrl(url)) return false;
  const QUrl parsed(QString::fromStdString(url));
  // An empty host is rejected even when isWebUrl accepts the text.
  return parsed.isValid() && !parsed.host().isEmpty();
}

QCoro::Task<HttpResponse> httpSend(std::string method, std::string url, std::string body,
                                   HttpOptions options) {
  if (!isRequestUrl(url)) throw ApiError("请求地址无效：" + url);
  // The reply is declared after the manager, so it is destroyed first when the frame ends.
  std::unique_ptr<QNetworkAccessManager, LaterDeleter> manager(new QNetworkAccessManager());
  if (options.proxy) {
    manager->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QString::fromStdString(options.proxy->host),
                                    options.proxy->port));
  } else {
    // NoProxy is set explicitly, so an application-wide proxy cannot apply to requests made
    // without one.
    manager->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
  }

  QNetworkRequest request(QUrl(QString::fromStdString(url)));
  for (const auto& [name, value] : options.headers) request.setRawHeader(toBytes(name), toBytes(value));
  if (options.hostHeader) {
    // The Host header is set after the caller's headers, so it replaces any Host among them.
    request.setRawHeader("Host", toBytes(*options.hostHeader));
    // HTTP/2 drops a Host header and names the URL's host (the bare IP) instead.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  }
  if (options.skipTlsVerification) {
    // Only this request's copy of the default TLS configuration changes.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    request.setSslConfiguration(tls);
  }

  std::unique_ptr<QNetworkReply, LaterDeleter> reply(
      manager->sendCustomRequest(request, toBytes(method), toBytes(body)));
  // The flags are shared because the reply, the QTimer and the scheduler callback can outlive this
  // frame.
  auto tooLarge = std::make_shared<bool>(false);
  auto timedOut = std::make_shared<bool>(false);
  QNetworkReply* raw = reply.get();
  QObject::connect(raw, &QNetworkReply::downloadProgress, raw, [raw, tooLarge](qint64 received, qint64) {
    // The flag allows abort to be called only once, even though progress keeps being reported.
    if (received > kMaxResponseBodyBytes && !*tooLarge) {
      *tooLarge = true;
      raw->abort();
    }
  });

  // Qt's own transfer timeout only measures silence; this limit ends the
  // whole exchange, however slowly the server keeps sending.
  TimerHandle limit;
  std::unique_ptr<QTimer, LaterDeleter> qtLimit;
  if (options.timeout.count() > 0) {
    // The scheduler callback is not tied to the reply's lifetime, so the QPointer becomes null
    // once the reply is deleted and the callback then does nothing.
    QPointer<QNetworkReply> guard(raw);
    auto expire = [guard, timedOut] {
      if (guard && guard->isRunning()) {
        *timedOut = true;
        guard->abort();
      }
    };
    if (options.scheduler != nullptr) {
      limit = options.scheduler->singleShot(options.timeout, expire);
    } else {
      qtLimit.reset(new QTimer());
      qtLimit->setSingleShot(true);
      QObject::connect(qtLimit.get(), &QTimer::timeout, raw, expire);
      qtLimit->start(options.timeout);
    }
  }

  // -1 waits without a limit of its own, because the timers above are what bound the wait.
  co_await qCoro(raw).waitForFinished(std::chrono::milliseconds(-1));
  limit.cancel();
  if (qtLimit) qtLimit->stop();

  // Both checks run before the error code is read, because abort leaves a cancellation error that
  // would otherwise be reported as a plain socket error. For example, a timeout of 1500 ms reads
  // "1 s" because of integer division.
  if (*timedOut)
    throw SocketError("socket timeout: no complete answer within " +
                      std::to_string(options.timeout.count() / 1000) + " s");
  if (*tooLarge) throw ApiError("响应内容过大（超过 16 MiB）");
  const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  // Codes below 200 are failures of the connection or the proxy, also when
  // they cut a body short after the status line arrived.
  const int code = static_cast<int>(raw->error());
  // In QNetworkReply's error enum, codes 1 to 199 are connection, TLS and proxy failures, while
  // 200 and above still carry an HTTP answer. ConnectionRefusedError (1) therefore throws, and
  // ContentNotFoundError (203) with status 404 returns a response.
  if (!status.isValid() || (code > 0 && code < 200)) {
    if (raw->error() == QNetworkReply::TimeoutError)
      throw SocketError("socket timeout: " + raw->errorString().toStdString());
    throw SocketError("socket error: " + raw->errorString().toStdString());
  }
  HttpResponse response;
  response.statusCode = status.toInt();
  response.reasonPhrase = raw->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().toStdString();
  const QByteArray data = raw->readAll();
  // The progress handler only aborts a transfer, so this check also rejects a body that was
  // already read past the limit.
  if (data.size() > kMaxResponseBodyBytes) throw ApiError("响应内容过大（超过 16 MiB）");
  response.body.assign(data.constData(), static_cast<std::size_t>(data.size()));
  co_return response;
}

}  // namespace miraxo::api
