#pragma once
// One streamed GET of the update archive into a file: up to 10 redirects,
// the body written as it arrives, progress after every chunk. Aborting
// closes the connection at once and reports nothing more.

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

namespace miraxo::ui {

class ArchiveDownload : public QObject {
  Q_OBJECT

 public:
  explicit ArchiveDownload(QObject* parent = nullptr);
  ~ArchiveDownload() override;

  // Starts the download; `finished` follows exactly once unless aborted.
  void start(const QUrl& url, const QString& file);
  void abort();

 signals:
  // `total` is -1 while the server gave no length.
  void progress(qint64 received, qint64 total);
  // `httpStatus` is 0 when no answer arrived; `error` is empty on success.
  void finished(int httpStatus, const QString& error);

 private:
  void _onReadyRead();
  void _onFinished();

  QNetworkAccessManager _network;
  QPointer<QNetworkReply> _reply;
  QFile _file;
  qint64 _received = 0;
  qint64 _total = -1;
  int _status = 0;
};

}  // namespace miraxo::ui
