#pragma once
// The in-app update as the screens see it: the prompt (from the page sink's
// update request) and the download dialog with its phases: downloading,
// extracting (signature check, then safe unpacking), ready (hand-over and
// exit) and error (Later / Retry).
//
// The archive's detached Ed25519 signature is fetched from beside it (the
// archive's address with ".sig" after the path). Nothing is unpacked before
// it checks out against the key of the app's own configuration; a key the
// server sends along is never used.

#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <chrono>
#include <functional>
#include <optional>

#include "app/controller/home_page_state.h"
#include "app/ui/backends/update/archive_download.h"

namespace miraxo::ui {

class UpdateFlow : public QObject {
  Q_OBJECT
  QML_ELEMENT

 public:
  enum class Phase { Downloading, Extracting, Ready, Error };
  Q_ENUM(Phase)

 private:
  Q_PROPERTY(QObject* page READ page WRITE setPage NOTIFY pageChanged)
  // The prompt's request ({version, currentVersion, forced, title, content,
  // downloadUrl, changelogUrl}); empty when no prompt is open.
  Q_PROPERTY(QVariantMap prompt READ prompt WRITE setPrompt NOTIFY promptChanged)
  Q_PROPERTY(bool promptOpen READ promptOpen NOTIFY promptChanged)
  Q_PROPERTY(bool forced READ forced NOTIFY promptChanged)
  Q_PROPERTY(bool promptHasDetails READ promptHasDetails NOTIFY promptChanged)

  Q_PROPERTY(bool dialogOpen READ dialogOpen NOTIFY changed)
  Q_PROPERTY(Phase phase READ phase NOTIFY changed)
  Q_PROPERTY(QString dialogTitle READ dialogTitle NOTIFY changed)
  Q_PROPERTY(QString latestVersion READ latestVersion NOTIFY changed)
  // A fraction 0..1, or -1 while the size is not known.
  Q_PROPERTY(double progress READ progress NOTIFY changed)
  Q_PROPERTY(QString percentText READ percentText NOTIFY changed)
  Q_PROPERTY(QString speedText READ speedText NOTIFY changed)
  Q_PROPERTY(QString sizeText READ sizeText NOTIFY changed)
  Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
  Q_PROPERTY(bool launching READ launching NOTIFY changed)
  // The hand-over failed: the alert's text (empty when none is shown).
  Q_PROPERTY(QString startFailedText READ startFailedText NOTIFY changed)

 public:
  struct Installation {
    QString installDir;  // the running executable's folder
    QString exeName;     // its file name
  };

  explicit UpdateFlow(QObject* parent = nullptr);
  ~UpdateFlow() override;

  QObject* page() const { return _page; }
  void setPage(QObject* page);
  QVariantMap prompt() const { return _prompt; }
  void setPrompt(const QVariantMap& prompt);
  bool promptOpen() const { return _promptOpen; }
  bool forced() const { return _prompt.value("forced").toBool(); }
  bool promptHasDetails() const;

  bool dialogOpen() const { return _dialogOpen; }
  Phase phase() const { return _phase; }
  QString dialogTitle() const;
  QString latestVersion() const { return _prompt.value("version").toString(); }
  double progress() const { return _progress; }
  QString percentText() const;
  QString speedText() const;
  QString sizeText() const;
  QString errorText() const;
  bool launching() const { return _launching; }
  QString startFailedText() const { return _startFailed; }

  // ---- prompt ----
  // "Later" or a tap outside (ignored when required).
  Q_INVOKABLE void dismissPrompt();
  // Opens the download dialog; without an address a required update ends the app.
  Q_INVOKABLE void updateNow();
  Q_INVOKABLE void openChangelog();
  // ---- dialog ----
  Q_INVOKABLE void cancel();
  Q_INVOKABLE void later();
  Q_INVOKABLE void retry() { _startDownload(); }
  Q_INVOKABLE void restartNow();
  Q_INVOKABLE void closeStartFailed();

  // Where the app is installed (default: the running executable) and how it
  // ends (default: the application's exit with that code).
  void setInstallation(Installation installation) { _installation = std::move(installation); }
  void setExit(std::function<void(int)> exit) { _exit = std::move(exit); }
  // The key archives must be signed with (default: the configuration's).
  void setPublicKey(const QString& key) { _publicKey = key; }
  // Starts the hand-over script detached (default: QProcess::startDetached).
  using Starter = std::function<bool(const QString& program, const QStringList& arguments, qint64* pid)>;
  void setStarter(Starter starter) { _start = std::move(starter); }
  // Shows the dialog in a fixed phase (the screenshot tour).
  void showPhaseForTour(Phase phase, double progress, qint64 received, qint64 total, double speed);

 signals:
  void pageChanged();
  void promptChanged();
  void changed();
  // The prompt was closed here; the page sink's request can be cleared.
  void promptClosed();

 private:
  QString _workDir() const;
  void _startDownload();
  void _fail(const QString& text);
  void _onProgress(qint64 received, qint64 total);
  void _onDownloaded(int httpStatus, const QString& error);
  void _onSignatureDownloaded(int httpStatus, const QString& error);
  QCoro::Task<void> _install(int generation);
  QCoro::Task<void> _handOver();
  void _closeDialog();

  QPointer<controller::HomePageState> _page;
  QVariantMap _prompt;
  bool _promptOpen = false;
  bool _dialogOpen = false;
  Phase _phase = Phase::Downloading;
  double _progress = 0;
  qint64 _received = 0;
  qint64 _total = 0;
  double _speed = 0;
  std::chrono::steady_clock::time_point _sampleAt;
  qint64 _sampleBytes = 0;
  QString _error;
  bool _cancelled = false;
  bool _launching = false;
  QString _startFailed;
  QString _archiveName = QStringLiteral("update.zip");
  int _generation = 0;  // a newer download makes an older one's late results moot
  ArchiveDownload _download;
  ArchiveDownload _signatureDownload;  // the detached signature beside the archive
  std::optional<QString> _publicKey;
  Installation _installation;
  std::function<void(int)> _exit;
  Starter _start;
};

}  // namespace miraxo::ui
