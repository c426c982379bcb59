/*
 * Streams one HTTP GET into a file. start opens the target file and sends the request,
 * _onReadyRead writes each chunk and reports progress once the status is 200, and _onFinished
 * closes the file and emits finished. Each start first aborts the previous transfer. abort
 * detaches the reply before aborting it, so a cancelled transfer never reaches _onFinished. A null
 * _reply marks that no transfer is live.
 */
#include "app/ui/backends/update/archive_download.h"

#include <QNetworkRequest>

namespace miraxo::ui {

ArchiveDownload::ArchiveDownload(QObject* parent) : QObject(parent) {}

ArchiveDownload::~ArchiveDownload() {
  abort();
}

void ArchiveDownload::start(const QUrl& url, const QString& file) {
  abort();
  _received = 0;
  _total = -1;
  _status = 0;
  _file.setFileName(file);
  if (!_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    const QString error = _file.errorString();
    // Queued so that finished arrives only after start has returned; status 0 marks that no answer
    // came.
    QMetaObject::invokeMethod(
        this, [this, error] { emit finished(0, error); }, Qt::QueuedConnection);
    return;
  }
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  request.setMaximumRedirectsAllowed(10);
  _reply = _network.get(request);
  connect(_reply, &QNetworkReply::readyRead, this, &ArchiveDownload::_onReadyRead);
  connect(_reply, &QNetworkReply::finished, this, &ArchiveDownload::_onFinished);
}

void ArchiveDownload::abort() {
  if (QNetworkReply* reply = _reply) {
    _reply = nullptr;
    // Disconnected before abort, because aborting emits the reply's finished signal, which would
    // otherwise report the cancelled transfer through _onFinished.
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
  }
  if (_file.isOpen()) _file.close();
}

void ArchiveDownload::_onReadyRead() {
  if (!_reply) return;
  if (_status == 0) {
    _status = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QVariant length = _reply->header(QNetworkRequest::ContentLengthHeader);
    _total = length.isValid() ? length.toLongLong() : -1;
  }
  if (_status != 200) return;  // an error page is not the archive
  const QByteArray chunk = _reply->readAll();
  // A short write aborts the transfer and is reported here with status 200, since the disconnected
  // reply will no longer reach _onFinished.
  if (_file.write(chunk) != chunk.size()) {
    const QString error = _file.errorString();
    abort();
    emit finished(200, error);
    return;
  }
  _received += chunk.size();
  emit progress(_received, _total);
}

void ArchiveDownload::_onFinished() {
  QNetworkReply* reply = _reply;
  if (!reply) return;
  // Drains any bytes still buffered in the reply before the file is closed.
  _onReadyRead();
  if (!_reply) return;  // failed while writing
  _reply = nullptr;
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const QString error =
      reply->error() == QNetworkReply::NoError || status != 0 ? QString() : reply->errorString();
  reply->deleteLater();
  _file.flush();
  _file.close();
  if (status == 200 && reply->error() != QNetworkReply::NoError) {
    emit finished(status, reply->errorString());  // cut off mid-body
    return;
  }
  emit finished(status, error);
}

}  // namespace miraxo::ui
