#include "app/api/http_client.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QStringDecoder>
#include <QUrl>
#include <memory>

#include "app/api/api_error.h"

namespace miraxo::api {
namespace {

struct LaterDeleter {
  void operator()(QObject* o) const {
    if (o != nullptr) o->deleteLater();
  }
};

QByteArray toBytes(const std::string& s) {
  return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

bool isValidUtf8(const std::string& bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString decoded = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  (void)decoded;
  return !decoder.hasError();
}

std::string urlHost(const std::string& url) {
  const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
  if (!parsed.isValid()) return {};
  return parsed.host().toStdString();
}

QCoro::Task<HttpResponse> httpSend(std::string method, std::string url, std::string body,
                                   HttpOptions options) {
  std::unique_ptr<QNetworkAccessManager, LaterDeleter> manager(new QNetworkAccessManager());
  if (options.proxy) {
    manager->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QString::fromStdString(options.proxy->host),
                                    options.proxy->port));
  } else {
    manager->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
  }

  const QUrl qurl(QString::fromStdString(url));
  if (!qurl.isValid() || qurl.scheme().isEmpty() || qurl.host().isEmpty())
    throw SocketError("invalid request URL: " + url);
  QNetworkRequest request(qurl);
  if (options.connectTimeout.count() > 0)
    request.setTransferTimeout(static_cast<int>(options.connectTimeout.count()));
  for (const auto& [name, value] : options.headers) request.setRawHeader(toBytes(name), toBytes(value));
  if (options.hostHeader) {
    request.setRawHeader("Host", toBytes(*options.hostHeader));
    // HTTP/2 drops a Host header and names the URL's host (the bare IP) instead.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  }
  if (options.skipTlsVerification) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    request.setSslConfiguration(tls);
  }

  std::unique_ptr<QNetworkReply, LaterDeleter> reply(
      manager->sendCustomRequest(request, toBytes(method), toBytes(body)));
  auto tooLarge = std::make_shared<bool>(false);
  QNetworkReply* raw = reply.get();
  QObject::connect(raw, &QNetworkReply::downloadProgress, raw, [raw, tooLarge](qint64 received, qint64) {
    if (received > kMaxResponseBodyBytes && !*tooLarge) {
      *tooLarge = true;
      raw->abort();
    }
  });

  co_await qCoro(raw).waitForFinished(std::chrono::milliseconds(-1));

  if (*tooLarge) throw ApiError("响应内容过大（超过 16 MiB）");
  const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid()) {
    if (raw->error() == QNetworkReply::OperationCanceledError || raw->error() == QNetworkReply::TimeoutError)
      throw SocketError("connection timed out: " + raw->errorString().toStdString());
    throw SocketError(raw->errorString().toStdString());
  }
  HttpResponse response;
  response.statusCode = status.toInt();
  response.reasonPhrase = raw->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().toStdString();
  const QByteArray data = raw->readAll();
  if (data.size() > kMaxResponseBodyBytes) throw ApiError("响应内容过大（超过 16 MiB）");
  response.body.assign(data.constData(), static_cast<std::size_t>(data.size()));
  co_return response;
}

}  // namespace miraxo::api
