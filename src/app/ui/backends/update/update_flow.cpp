/*
 * Runs the in-app update behind the prompt and the download dialog. setPrompt feeds the prompt,
 * and updateNow opens the dialog and starts fetching the archive. The archive's finished signal
 * starts the fetch of the .sig beside it, and that one starts the _install coroutine, which checks
 * and unpacks on a worker thread. restartNow then runs _handOver, which writes the hand-over
 * files, starts the script with /bin/sh and ends the app. _generation, _cancelled and _dialogOpen
 * let late results of an abandoned attempt be dropped.
 */
#include "app/ui/backends/update/update_flow.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QtConcurrent/QtConcurrentRun>
#include <fstream>

#include "app/ui/backends/l10n_bridge.h"
#include "app/ui/backends/messages/view_services.h"
#include "app/ui/backends/update/update_failure_texts.h"
#include "app/update/archive_signature.h"
#include "app/update/safe_extract.h"
#include "app/update/update_key.h"
#include "app/update/update_script.h"
#include "app/update/update_texts.h"

namespace miraxo::ui {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// What the worker found after the download (nothing: installed).
struct Verdict {
  std::optional<UpdateFailure> failure;
  std::string extractError;  // unpacking failed for another reason
};

// Runs on a worker thread and unpacks only after a valid signature. A missing or undecodable key
// counts as notVerifiable, and any other failed check (missing, malformed, mismatch, unreadable)
// counts as signatureInvalid.
Verdict verifyAndUnpack(const fs::path& archive, const fs::path& unpackDir, const std::string& signature,
                        std::optional<std::string> publicKey, const std::string& exeName) {
  using update::SignatureCheck;
  const std::string key = publicKey ? *publicKey : update::configuredUpdatePublicKey();
  switch (update::checkArchiveSignature(archive, signature, key)) {
    case SignatureCheck::valid:
      break;
    case SignatureCheck::noPublicKey:
    case SignatureCheck::badPublicKey:
      return {UpdateFailure::notVerifiable, {}};
    default:
      return {UpdateFailure::signatureInvalid, {}};
  }
  const update::ExtractResult unpacked = update::extractArchive(archive, unpackDir);
  if (!unpacked.ok()) {
    if (unpacked.error == update::ExtractError::failed ||
        unpacked.error == update::ExtractError::cannotOpen) {
      // The detail is never returned empty, because _install takes a non-empty extractError as the
      // failure signal; a lone space is trimmed away again before display.
      return {std::nullopt, unpacked.detail.empty() ? std::string(" ") : unpacked.detail};
    }
    // Every other extraction error means the archive was refused as unsafe.
    return {UpdateFailure::archiveUnsafe, {}};
  }
  // The new executable, directly in the folder or in its one top folder.
  fs::path folder = unpackDir;
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(unpackDir)) entries.push_back(entry.path());
  // The unpacked folder is descended into only when it holds exactly one entry that is itself a
  // directory. symlink_status keeps a symlink from passing as that folder or as the executable.
  if (entries.size() == 1 && fs::is_directory(fs::symlink_status(entries.front()))) folder = entries.front();
  if (!fs::is_regular_file(fs::symlink_status(folder / exeName)))
    return {UpdateFailure::missingExecutable, {}};
  return {};
}

// The detached signature's address: ".sig" after the archive's path.
QUrl signatureUrl(const QUrl& archive) {
  QUrl url = archive;
  // Only the path changes, so a query stays after it: .../a.zip?x=1 gives .../a.zip.sig?x=1.
  url.setPath(archive.path() + QStringLiteral(".sig"));
  return url;
}

std::chrono::steady_clock::time_point monotonicNow() {
  const ViewServices services = viewServices();
  // Uses the scheduler's clock when view services provide one, so progress timing follows it;
  // otherwise the steady clock.
  return services.scheduler ? services.scheduler->monotonicNow() : std::chrono::steady_clock::now();
}

}  // namespace

UpdateFlow::UpdateFlow(QObject* parent) : QObject(parent) {
  const QFileInfo self(QCoreApplication::applicationFilePath());
  _installation = {self.absolutePath(), self.fileName()};
  _exit = [](int code) { QCoreApplication::exit(code); };
  _start = [](const QString& program, const QStringList& arguments, qint64* pid) {
    return QProcess::startDetached(program, arguments, QStringLiteral("/"), pid);
  };
  connect(&_download, &ArchiveDownload::progress, this, &UpdateFlow::_onProgress);
  connect(&_download, &ArchiveDownload::finished, this, &UpdateFlow::_onDownloaded);
  connect(&_signatureDownload, &ArchiveDownload::finished, this, &UpdateFlow::_onSignatureDownloaded);
  // A language switch re-emits changed so that the dialog's localized texts are read again.
  connect(&L10nBridge::instance(), &L10nBridge::languageChanged, this, &UpdateFlow::changed);
}

UpdateFlow::~UpdateFlow() {
  _download.abort();
  _signatureDownload.abort();
}

void UpdateFlow::setPage(QObject* page) {
  auto* state = qobject_cast<controller::HomePageState*>(page);
  if (state == _page) return;
  _page = state;
  emit pageChanged();
}

void UpdateFlow::setPrompt(const QVariantMap& prompt) {
  // Returns when both the prompt and its open state are unchanged; an equal, non-empty prompt
  // still reopens a dismissed one.
  if (prompt == _prompt && _promptOpen == !prompt.isEmpty()) return;
  if (prompt.isEmpty() && _dialogOpen) return;  // the dialog keeps what it was opened with
  _prompt = prompt;
  _promptOpen = !prompt.isEmpty();
  emit promptChanged();
  emit changed();
}

bool UpdateFlow::promptHasDetails() const {
  return !_prompt.value("content").toString().isEmpty() ||
         !_prompt.value("changelogUrl").toString().isEmpty();
}

void UpdateFlow::dismissPrompt() {
  // A forced prompt cannot be dismissed; it closes only through updateNow.
  if (!_promptOpen || forced()) return;
  _promptOpen = false;
  emit promptChanged();
  emit promptClosed();
}

void UpdateFlow::updateNow() {
  if (!_promptOpen) return;
  const bool download = !_prompt.value("downloadUrl").toString().isEmpty();
  const bool required = forced();
  // The dialog keeps the prompt's data once the sink's request is cleared.
  _dialogOpen = download;
  _promptOpen = false;
  emit promptChanged();
  emit promptClosed();
  if (download) {
    _startDownload();
  } else if (required) {
    _exit(0);
  }
}

void UpdateFlow::openChangelog() {
  const QString url = _prompt.value("changelogUrl").toString();
  if (_page && !url.isEmpty()) _page->openUrl(url);
}

QString UpdateFlow::_workDir() const {
  // Archive, signature and unpacked files live under temp/update in the install folder; _handOver
  // passes the same folder as workDir.
  return QDir(_installation.installDir).filePath(QStringLiteral("temp/update"));
}

void UpdateFlow::_startDownload() {
  // Bumping the generation makes any _install still waiting on its worker drop its verdict, and
  // the aborts keep both old downloads from reporting finished.
  ++_generation;
  _download.abort();
  _signatureDownload.abort();
  _cancelled = false;
  _phase = Phase::Downloading;
  _progress = 0;
  _received = 0;
  _total = 0;
  _speed = 0;
  _error.clear();
  _dialogOpen = true;
  emit changed();

  const std::string url = _prompt.value("downloadUrl").toString().toStdString();
  _archiveName = QString::fromStdString(update::archiveFileName(url));
  // A system-managed installation cannot be replaced by the user: say so
  // now rather than after the download.
  if (::access(QFile::encodeName(_installation.installDir).constData(), W_OK) != 0) {
    _fail(updateFailureText(UpdateFailure::folderNotWritable, L10nBridge::instance().language()));
    return;
  }
  const QDir work(_workDir());
  const QString unpack =
      work.filePath(QString::fromStdString(update::unpackFolderName(_archiveName.toStdString())));
  // The unpack folder is emptied and recreated so no earlier attempt's files can pass as the new
  // executable; removeRecursively also succeeds when the folder is absent.
  if (!work.mkpath(QStringLiteral(".")) || !(QDir(unpack).removeRecursively() && QDir().mkpath(unpack))) {
    _fail(QStringLiteral("cannot prepare %1").arg(work.path()));
    return;
  }
  _sampleAt = monotonicNow();
  _sampleBytes = 0;
  _download.start(QUrl(QString::fromStdString(url)), work.filePath(_archiveName));
}

void UpdateFlow::_onProgress(qint64 received, qint64 total) {
  _received = received;
  _total = total > 0 ? total : 0;
  const auto now = monotonicNow();
  const auto elapsed = now - _sampleAt;
  // Closer updates only record the counts, so speed and progress change and changed is emitted at
  // most once per 150 ms. Example: 300,000 new bytes over 0.2 s give 1,500,000 bytes per second.
  if (elapsed < 150ms) return;
  const double seconds = std::chrono::duration<double>(elapsed).count();
  _speed = static_cast<double>(received - _sampleBytes) / seconds;
  _sampleAt = now;
  _sampleBytes = received;
  _progress =
      total > 0 ? std::clamp(static_cast<double>(received) / static_cast<double>(total), 0.0, 1.0) : -1;
  emit changed();
}

void UpdateFlow::_onDownloaded(int httpStatus, const QString& error) {
  if (_cancelled || !_dialogOpen) return;
  const AppL10n& l10n = L10nBridge::instance().catalogue();
  if (httpStatus != 200) {
    // Status 0 means no answer, so the download's own error text is shown; another status, such as
    // 404, gets the catalogue's status message.
    _fail(httpStatus == 0 ? error : QString::fromStdString(l10n.updateHttpStatusFailed(httpStatus)));
    return;
  }
  // Status 200 with an error means the body was cut off or could not be written.
  if (!error.isEmpty()) {
    _fail(error);
    return;
  }
  _progress = _total > 0 ? 1.0 : -1;
  emit changed();
  const QUrl archive(_prompt.value("downloadUrl").toString());
  _signatureDownload.start(signatureUrl(archive),
                           QDir(_workDir()).filePath(_archiveName + QStringLiteral(".sig")));
}

void UpdateFlow::_onSignatureDownloaded(int, const QString&) {
  if (_cancelled || !_dialogOpen) return;
  // No signature beside the archive is a missing signature: checked (and
  // refused) like a wrong one.
  QCoro::Task<void> installing = _install(_generation);
  // Starts the task without awaiting it, with this object as its context.
  QCoro::connect(std::move(installing), this, [] {});
}

QCoro::Task<void> UpdateFlow::_install(int generation) {
  // The coroutine may resume after this object is gone, so self is checked first after the await.
  QPointer<UpdateFlow> self(this);
  _phase = Phase::Extracting;
  emit changed();
  // Paths, signature, key and executable name are copied into locals, so the worker lambda
  // captures values and never reads members.
  const fs::path work = QFile::encodeName(_workDir()).toStdString();
  const fs::path archive = work / _archiveName.toStdString();
  const fs::path unpack = work / update::unpackFolderName(_archiveName.toStdString());
  // Only a small text is a signature (a 404 page is not).
  std::string signature;
  {
    QFile file(QString::fromStdString((work / (_archiveName.toStdString() + ".sig")).string()));
    // A file over 1024 bytes, or one that cannot be opened, leaves the signature empty, which the
    // check reports as missing.
    if (file.open(QIODevice::ReadOnly) && file.size() <= 1024)
      signature = file.readAll().trimmed().toStdString();
  }
  std::optional<std::string> key;
  if (_publicKey) key = _publicKey->toStdString();
  const std::string exe = _installation.exeName.toStdString();
  // Exceptions on the worker, such as filesystem errors while listing the unpacked folder, become
  // an extract error instead of escaping the future.
  QFuture<Verdict> work_ = QtConcurrent::run([=] {
    try {
      return verifyAndUnpack(archive, unpack, signature, key, exe);
    } catch (const std::exception& e) {
      return Verdict{std::nullopt, e.what()};
    }
  });
  Verdict verdict = co_await work_;
  // A newer generation, a cancel or a closed dialog makes this verdict moot: nothing is reported
  // and the unpacked files are left in place.
  if (!self || generation != _generation || _cancelled || !_dialogOpen) co_return;
  if (verdict.failure || !verdict.extractError.empty()) {
    // Nothing unverified or unsafe stays around to be picked up later.
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing inside the coroutine.
    fs::remove_all(unpack, ec);
    const L10nBridge& l10n = L10nBridge::instance();
    _fail(verdict.failure ? updateFailureText(*verdict.failure, l10n.language())
                          : QString::fromStdString(l10n.catalogue().updateExtractFailed(
                                QString::fromStdString(verdict.extractError).trimmed().toStdString())));
    co_return;
  }
  _phase = Phase::Ready;
  emit changed();
}

void UpdateFlow::_fail(const QString& text) {
  QString message = text;
  // Strips a leading "Exception:" and the spaces after it: "Exception: disk full" becomes "disk
  // full".
  if (message.startsWith(QStringLiteral("Exception:"))) message = message.mid(10).trimmed();
  _error = message;
  _phase = Phase::Error;
  emit changed();
}

void UpdateFlow::cancel() {
  // Unlike later, cancel also closes a forced update; _cancelled stays set until the next download
  // starts.
  _cancelled = true;
  _closeDialog();
}

void UpdateFlow::later() {
  if (forced()) return;
  _closeDialog();
}

void UpdateFlow::_closeDialog() {
  // Closing bumps the generation, so a running _install drops its result.
  ++_generation;
  _download.abort();
  _signatureDownload.abort();
  _dialogOpen = false;
  emit changed();
}

void UpdateFlow::restartNow() {
  // Only a ready update hands over, and only once while a launch is under way.
  if (_launching || _phase != Phase::Ready) return;
  QCoro::Task<void> handing = _handOver();
  QCoro::connect(std::move(handing), this, [] {});
}

QCoro::Task<void> UpdateFlow::_handOver() {
  QPointer<UpdateFlow> self(this);
  _launching = true;
  emit changed();
  Scheduler* scheduler = viewServices().scheduler;
  if (scheduler) {
    // Pauses 150 ms first when a scheduler exists; without one the hand-over runs at once.
    QCoro::Task<void> pause = scheduler->sleep(150ms);
    co_await pause;
  }
  if (!self) co_return;
  update::HandOverPaths paths;
  paths.workDir = QFile::encodeName(_workDir()).toStdString();
  paths.installDir = QFile::encodeName(_installation.installDir).toStdString();
  paths.exeName = _installation.exeName.toStdString();
  paths.archiveName = _archiveName.toStdString();
  const QByteArray tmp = qgetenv("TMPDIR");
  paths.tempDir = tmp.isEmpty() ? fs::path("/tmp") : fs::path(tmp.toStdString());
  QString error;
  try {
    const std::string now = QDateTime::currentDateTime().toString(Qt::ISODate).toStdString();
    // The hand-over files receive this process's id and the current time.
    update::writeHandOverFiles(paths, static_cast<long>(QCoreApplication::applicationPid()), now);
    qint64 pid = 0;
    const QString script = QString::fromStdString(paths.script().string());
    const bool started = _start(QStringLiteral("/bin/sh"), {script}, &pid);
    // diag.txt in the work folder is rewritten on each attempt with the time, the script path and
    // whether /bin/sh started, with its pid.
    std::ofstream diag(paths.workDir / "diag.txt", std::ios::trunc);
    diag << "handover:" << now << "\nscript=" << paths.script().string()
         << "\nlauncher=/bin/sh\nlauncher_result="
         << (started ? "ok:pid=" + std::to_string(pid) : "start_failed") << "\n";
    if (!started) error = QStringLiteral("cannot start /bin/sh");
  } catch (const std::exception& e) {
    error = QString::fromUtf8(e.what());
  }
  if (!error.isEmpty()) {
    // When the dialog was closed meanwhile, no alert can be shown, so the app ends even though the
    // hand-over failed.
    if (!_dialogOpen) {
      _exit(0);
      co_return;
    }
    _launching = false;
    _startFailed = QString::fromStdString(L10nBridge::instance().catalogue().updateStartFailedDetail(
        error.toStdString(), paths.marker().string(), paths.script().string()));
    emit changed();
    co_return;
  }
  if (scheduler) {
    // After a successful start, another 500 ms pass before the exit when a scheduler exists.
    QCoro::Task<void> settle = scheduler->sleep(500ms);
    co_await settle;
  }
  if (self) _exit(0);
}

void UpdateFlow::closeStartFailed() {
  if (_startFailed.isEmpty()) return;
  _startFailed.clear();
  emit changed();
}

QString UpdateFlow::dialogTitle() const {
  const AppL10n& l10n = L10nBridge::instance().catalogue();
  switch (_phase) {
    case Phase::Downloading:
      return qs(l10n.updateDownloadingTitle());
    case Phase::Extracting:
      return qs(l10n.updateInstallingTitle());
    case Phase::Ready:
      return qs(l10n.updateReadyTitle());
    case Phase::Error:
      return qs(l10n.updateFailedTitle());
  }
  return {};
}

QString UpdateFlow::percentText() const {
  // Without a known size, the catalogue's generic downloading text replaces the percent.
  if (_progress < 0) return qs(L10nBridge::instance().catalogue().updateDownloadingProgress());
  return QString::fromStdString(update::formatPercent(_progress));
}

QString UpdateFlow::speedText() const {
  return _speed > 0 ? QString::fromStdString(update::formatSpeed(_speed)) : QString();
}

QString UpdateFlow::sizeText() const {
  // Empty until a length is known; otherwise it shows received and total, each formatted and
  // joined by " / ".
  if (_total <= 0) return {};
  return QString::fromStdString(update::formatBytes(_received) + " / " + update::formatBytes(_total));
}

QString UpdateFlow::errorText() const {
  return _error.isEmpty() ? qs(L10nBridge::instance().catalogue().updateDownloadFailedDefault()) : _error;
}

// Sets the dialog's state directly, without any download, and closes the prompt.
void UpdateFlow::showPhaseForTour(Phase phase, double progress, qint64 received, qint64 total, double speed) {
  _promptOpen = false;
  _dialogOpen = true;
  _phase = phase;
  _progress = progress;
  _received = received;
  _total = total;
  _speed = speed;
  _error.clear();
  emit promptChanged();
  emit changed();
}

}  // namespace miraxo::ui
