/*
 * Backs the connection logs sheet with a list model of the shown entries and a controller object.
 * The controller reads snapshots through DiagnosticsTools, keeps the limit, category and level
 * choices, and turns the built view into chip lists for QML. Each change of snapshot, choice or
 * language goes through _rebuild, which recomputes the view, resets the model and emits
 * viewChanged. Reads, probes and clears run detached with QPointer guards. A serial number lets
 * only the newest read land, and the busy flags refuse a second probe or clear while one runs.
 */
#include "app/ui/backends/logs/logs_sheet.h"

#include "app/controller/failure_texts.h"
#include "app/l10n/fixed_texts.h"
#include "app/ui/backends/detached_task.h"
#include "app/ui/backends/l10n_bridge.h"

namespace miraxo::ui {
namespace {

// Any value not named in the switch, like `other`, ends at the last return.
QString categoryLabel(LogCategory category) {
  const AppL10n& l = currentCatalogue();
  switch (category) {
    case LogCategory::all:
      return qs(l.logCatAll());
    case LogCategory::connect:
      return qs(l.logCatConnect());
    case LogCategory::disconnect:
      return qs(l.logCatDisconnect());
    case LogCategory::auth:
      return qs(l.logCatAuth());
    case LogCategory::heartbeat:
      return qs(l.logCatHeartbeat());
    case LogCategory::tun:
      return qs(l.logCatTun());
    case LogCategory::urlTest:
      // The URL-test label is a fixed text, the same in every language.
      return qs(fixed_text::kLogCategoryUrlTest);
    case LogCategory::probe:
      return qs(l.logCatProbe());
    case LogCategory::api:
      return qs(l.logCatApi());
    case LogCategory::other:
      break;
  }
  return qs(l.logCatOther());
}

QString levelLabel(LogLevelFilter level) {
  const AppL10n& l = currentCatalogue();
  switch (level) {
    case LogLevelFilter::all:
      return qs(l.logLevelAll());
    case LogLevelFilter::error:
      return qs(l.logLevelError());
    case LogLevelFilter::warn:
      return qs(l.logLevelWarn());
    case LogLevelFilter::success:
      return qs(l.logLevelSuccess());
    case LogLevelFilter::info:
      break;
  }
  return qs(l.logLevelInfo());
}

// The shape every chip row in QML expects: value, label, selected.
QVariantMap chip(int value, const QString& label, bool selected) {
  return {{"value", value}, {"label", label}, {"selected", selected}};
}

QStringList toList(const AppL10n::TextList& items) {
  QStringList out;
  for (std::string_view item : items) out.append(qs(item));
  return out;
}

}  // namespace

// ---- entries ----

int LogEntriesModel::rowCount(const QModelIndex& parent) const {
  // A flat list: no index has children.
  return parent.isValid() ? 0 : static_cast<int>(_entries.size());
}

QVariant LogEntriesModel::data(const QModelIndex& index, int role) const {
  // Rows past the end give an empty variant.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const core::ConnectionLogEntry& e = _entries[static_cast<std::size_t>(index.row())];
  switch (role) {
    case LevelRole:
      return qs(e.level);
    case TimestampRole:
      // An empty timestamp shows the placeholder captured at the last set().
      return e.timestamp.empty() ? _noTimestamp : qs(e.timestamp);
    case MessageRole:
      // Falls back to the raw line when the message is empty.
      return qs(e.message.empty() ? e.raw : e.message);
    case ToneRole:
      // Tone compares exactly, so a lower-case "error" card gets the info look even though it
      // counts under the error filter.
      return static_cast<int>(cardTone(e.level));
    default:
      return {};
  }
}

QHash<int, QByteArray> LogEntriesModel::roleNames() const {
  return {{LevelRole, "level"}, {TimestampRole, "timestamp"}, {MessageRole, "message"}, {ToneRole, "tone"}};
}

// The whole list is replaced, so a model reset rather than row signals.
void LogEntriesModel::set(std::vector<core::ConnectionLogEntry> entries, QString noTimestamp) {
  beginResetModel();
  _entries = std::move(entries);
  _noTimestamp = std::move(noTimestamp);
  endResetModel();
}

// ---- the sheet ----

LogsSheetBackend::LogsSheetBackend(QObject* parent) : QObject(parent) {
  // textsChanged covers the protocol and TUN texts. _rebuild refreshes the chip labels and the
  // timestamp placeholder in the new language.
  connect(&L10nBridge::instance(), &L10nBridge::languageChanged, this, [this] {
    emit textsChanged();
    _rebuild();
  });
}

void LogsSheetBackend::setTools(controller::DiagnosticsTools* tools) {
  if (_tools == tools) return;
  _tools = tools;
  emit toolsChanged();
}

void LogsSheetBackend::setProtocol(int protocol) {
  if (_protocol == protocol) return;
  _protocol = protocol;
  emit textsChanged();
}

QString LogsSheetBackend::protocolText() const {
  return qs(currentCatalogue().protocolName(static_cast<VpnProtocol>(_protocol)));
}

QVariantList LogsSheetBackend::limitChips() const {
  QVariantList out;
  // Selected only on an exact match. chooseLimit accepts any int, so a limit outside kLogLimits
  // leaves no limit chip selected.
  for (int n : kLogLimits) out.append(chip(n, qs(currentCatalogue().logRecentN(n)), n == _limit));
  return out;
}

QVariantList LogsSheetBackend::categoryChips() const {
  QVariantList out;
  for (const LogChip& c : _view.categories) {
    const auto category = static_cast<LogCategory>(c.value);
    // The label is the name, a space and the count, e.g. "Connect 12". Selection follows the
    // category in use, so after a fallback the `all` chip is the selected one.
    out.append(
        chip(c.value, categoryLabel(category) + " " + QString::number(c.count), category == _view.category));
  }
  return out;
}

QVariantList LogsSheetBackend::levelChips() const {
  QVariantList out;
  for (const LogChip& c : _view.levels) {
    const auto level = static_cast<LogLevelFilter>(c.value);
    out.append(chip(c.value, levelLabel(level) + " " + QString::number(c.count), level == _view.level));
  }
  return out;
}

QVariantList LogsSheetBackend::tunInfoSections() const {
  const AppL10n& l = currentCatalogue();
  return {
      QVariantMap{{"title", qs(l.logTunCurrentBehaviorTitle())},
                  {"items", toList(l.logTunCurrentBehaviorItems())}},
      QVariantMap{{"title", qs(l.logTunFocusTitle())}, {"items", toList(l.logTunFocusItems())}},
      QVariantMap{{"title", qs(l.logTunFilesTitle())}, {"items", toList(l.logTunFilesItems())}},
  };
}

// Not validated; buildLogSheetView treats negative values as 0.
void LogsSheetBackend::chooseLimit(int limit) {
  if (limit == _limit) return;
  _limit = limit;
  _rebuild();
}

void LogsSheetBackend::chooseCategory(int category) {
  // Out-of-range values are ignored. An in-range choice is stored even when no chip offers it.
  if (category < 0 || category >= kLogCategoryCount) return;
  _category = static_cast<LogCategory>(category);
  _rebuild();
}

void LogsSheetBackend::chooseLevel(int level) {
  if (level < 0 || level >= kLogLevelCount) return;
  _level = static_cast<LogLevelFilter>(level);
  _rebuild();
}

void LogsSheetBackend::_rebuild() {
  // Recomputed from the stored snapshot; no new read.
  _view = buildLogSheetView(_snapshotEntries, _limit, _category, _level);
  // Copied so that _view keeps its entries for shownCount and view().
  _entries.set(_view.entries, qs(currentCatalogue().logNoTimestamp()));
  emit viewChanged();
}

void LogsSheetBackend::reload() {
  if (!_tools) return;
  runDetached(_load());
}

QCoro::Task<void> LogsSheetBackend::_load() {
  // Lets the code after the await tell whether the backend was destroyed meanwhile.
  QPointer<LogsSheetBackend> self(this);
  // Two quick reloads get serials 1 and 2. When read 1 ends, 1 != 2, so it is dropped and loading
  // stays true until read 2 ends.
  const int serial = ++_loadSerial;
  _loading = true;
  emit viewChanged();
  std::optional<core::ConnectionLogSnapshot> snapshot;
  QString failure;
  try {
    // Any failure of the read becomes a failure text instead of leaving the coroutine.
    QCoro::Task<core::ConnectionLogSnapshot> reading = _tools->connectionLogs();
    snapshot = co_await reading;
  } catch (const std::exception& e) {
    failure = qs(controller::failureText(e));
  } catch (...) {
    failure = qs(controller::failureText(std::current_exception()));
  }
  // A newer read replaced this one: its result is the one to show.
  if (!self || serial != _loadSerial) co_return;
  _loading = false;
  if (snapshot) {
    _readError.clear();
    // A snapshot can carry its own error and entries at once; both are kept.
    _snapshotError = snapshot->error ? qs(*snapshot->error) : QString();
    _snapshotEntries = std::move(snapshot->entries);
  } else {
    // After a failed read the old entries are cleared, so nothing from an earlier snapshot stays
    // on screen.
    _readError = qs(currentCatalogue().logReadError()) + ": " + failure;
    _snapshotError.clear();
    _snapshotEntries.clear();
  }
  _rebuild();
}

void LogsSheetBackend::probeExitIp() {
  if (!_tools || _probing) return;
  _probing = true;
  emit busyChanged();
  runDetached(_probe());
}

QCoro::Task<void> LogsSheetBackend::_probe() {
  QPointer<LogsSheetBackend> self(this);
  // Copied as a QPointer so a later change or deletion of the tools is noticed after the await.
  QPointer<controller::DiagnosticsTools> tools = _tools;
  QCoro::Task<controller::DiagnosticsOutcome> probing = tools->probeExitIp("logs_sheet");
  const controller::DiagnosticsOutcome outcome = co_await probing;
  // The sheet was closed meanwhile: nothing more to show.
  if (!self) co_return;
  // Reads the logs again once the probe has finished.
  reload();
  if (tools) tools->showNotice(outcome);
  // The flag is cleared only while the backend still exists; probeExitIp refuses new probes until
  // then.
  _probing = false;
  emit busyChanged();
}

void LogsSheetBackend::clearLogs() {
  if (!_tools || _clearing) return;
  _clearing = true;
  emit busyChanged();
  runDetached(_clear());
}

QCoro::Task<void> LogsSheetBackend::_clear() {
  QPointer<LogsSheetBackend> self(this);
  QPointer<controller::DiagnosticsTools> tools = _tools;
  QCoro::Task<controller::DiagnosticsOutcome> clearing = tools->clearLogs();
  const controller::DiagnosticsOutcome outcome = co_await clearing;
  if (!self) co_return;
  // Reloads only after a successful clear; the notice is shown either way.
  if (outcome.ok) reload();
  if (tools) tools->showNotice(outcome);
  _clearing = false;
  emit busyChanged();
}

}  // namespace miraxo::ui
