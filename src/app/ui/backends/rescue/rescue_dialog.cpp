/*
 * Backs the network rescue dialog. It turns the current report into display rows with badges and
 * runs diagnosis and repair as detached coroutines against the page's DiagnosticsTools. Until a
 * diagnosis returns items, five placeholder rows carrying the pending text stand in for the list.
 * The busy and diagnosing flags drive both the buttons and the badge colours, so _setBusy re-emits
 * the report whenever diagnosing flips. After each await, the coroutines use QPointers to check
 * that the dialog still exists before touching its state.
 */
#include "app/ui/backends/rescue/rescue_dialog.h"

#include "app/controller/failure_texts.h"
#include "app/ui/backends/detached_task.h"
#include "app/ui/backends/l10n_bridge.h"

namespace miraxo::ui {

std::vector<core::NetworkRescueItem> knownRescueItems(const AppL10n& l, const std::string& details) {
  // The order of this table is the order of the rows on screen.
  const std::pair<const char*, std::string_view> known[] = {
      {"dhcp", l.networkRescueItemDhcp()},       {"dns", l.networkRescueItemDns()},
      {"hosts", l.networkRescueItemHosts()},     {"browser_proxy", l.networkRescueItemBrowserProxy()},
      {"winsock", l.networkRescueItemWinsock()},
  };
  std::vector<core::NetworkRescueItem> items;
  for (const auto& [key, title] : known)
    items.push_back({key, std::string(title), false, details, std::nullopt});
  return items;
}

std::vector<core::NetworkRescueItem> shownRescueItems(const core::NetworkRescueReport& report,
                                                      const AppL10n& l) {
  // A report with an empty item list, including the initial one, shows the placeholders instead of
  // an empty list.
  if (!report.items.empty()) return report.items;
  return knownRescueItems(l, std::string(l.networkRescuePendingDetail()));
}

RescueBadge rescueBadge(const core::NetworkRescueItem& item, bool diagnosing, const AppL10n& l) {
  // A row counts as pending only while a diagnosis runs and only while it still holds the
  // placeholder text. Comparing that text is what tells a placeholder from a real item.
  if (diagnosing && item.details == l.networkRescuePendingDetail())
    return {std::string(l.networkRescueStatusPending()), RescueBadgeTone::grey};
  if (!diagnosing && item.healthy)
    return {std::string(l.networkRescueStatusNormal()), RescueBadgeTone::green};
  // While a diagnosis runs, every row that is not a placeholder reads as an issue in grey. Once it
  // ends, healthy rows turn green and the others turn red.
  return {std::string(l.networkRescueStatusIssue()),
          diagnosing ? RescueBadgeTone::grey : RescueBadgeTone::red};
}

RescueDialogBackend::RescueDialogBackend(QObject* parent) : QObject(parent) {
  // items() reads its labels from the catalogue on every call, so a language change only needs
  // reportChanged.
  connect(&L10nBridge::instance(), &L10nBridge::languageChanged, this, &RescueDialogBackend::reportChanged);
}

void RescueDialogBackend::setToolsObject(QObject* tools) {
  auto* cast = qobject_cast<controller::DiagnosticsTools*>(tools);
  if (_tools == cast) return;
  _tools = cast;
  emit toolsChanged();
}

QVariantList RescueDialogBackend::items() const {
  const AppL10n& l = currentCatalogue();
  QVariantList out;
  for (const core::NetworkRescueItem& item : shownRescueItems(_report, l)) {
    const RescueBadge badge = rescueBadge(item, _diagnosing, l);
    // The repair line appears only when a repair state exists and is not empty.
    const QString repairLine = item.repairState && !item.repairState->empty()
                                   ? qs(l.networkRescueRepairResultPrefix()) + qs(*item.repairState)
                                   : QString();
    out.append(
        QVariantMap{{"title", qs(item.title)},
                    {"badge", qs(badge.label)},
                    {"tone", static_cast<int>(badge.tone)},
                    {"details", item.details.empty() ? qs(l.networkRescueNoDetail()) : qs(item.details)},
                    {"repairLine", repairLine}});
  }
  return out;
}

QString RescueDialogBackend::error() const {
  return _report.error ? qs(*_report.error) : QString();
}

void RescueDialogBackend::_setBusy(bool busy, bool diagnosing) {
  const bool diagnosingChanged = _diagnosing != diagnosing;
  // This returns only when neither flag changes. If busy alone changes, busyChanged is still
  // emitted.
  if (_busy == busy && !diagnosingChanged) return;
  _busy = busy;
  _diagnosing = diagnosing;
  emit busyChanged();
  if (diagnosingChanged) emit reportChanged();  // the badges read the flag
}

void RescueDialogBackend::diagnose() {
  // The call is ignored without tools or while a run is going, so runs started from here do not
  // overlap.
  if (!_tools || _busy) return;
  _setBusy(true, true);
  runDetached(_diagnose());
}

QCoro::Task<void> RescueDialogBackend::_diagnose() {
  QPointer<RescueDialogBackend> self(this);
  QPointer<controller::DiagnosticsTools> tools = _tools;
  core::NetworkRescueReport report;
  try {
    QCoro::Task<core::NetworkRescueReport> diagnosing = tools->diagnoseNetworkRescue();
    report = co_await diagnosing;
  } catch (...) {
    const std::string text = controller::failureText(std::current_exception());
    // A failed diagnosis becomes an unhealthy report. Its five placeholder rows and its error all
    // carry the failure's text.
    report = {false, knownRescueItems(currentCatalogue(), text), text};
  }
  // Closed meanwhile: nothing to show.
  if (!self) co_return;
  _report = std::move(report);
  emit reportChanged();
  _setBusy(false, false);
}

void RescueDialogBackend::repair() {
  if (!canRepair()) return;
  _setBusy(true, false);
  runDetached(_repair());
}

QCoro::Task<void> RescueDialogBackend::_repair() {
  QPointer<RescueDialogBackend> self(this);
  QPointer<controller::DiagnosticsTools> tools = _tools;
  std::optional<core::NetworkRescueReport> merged;
  try {
    QCoro::Task<core::NetworkRescueReport> repairing = tools->repairNetworkRescue();
    const core::NetworkRescueReport repaired = co_await repairing;
    // If the dialog or the tools went away during the repair, the run ends here without the
    // follow-up diagnosis.
    if (!self || !tools) co_return;
    QCoro::Task<core::NetworkRescueReport> diagnosing = tools->diagnoseNetworkRescue();
    const core::NetworkRescueReport fresh = co_await diagnosing;
    // The merged report takes its health from the fresh diagnosis. Its rows come from the repair
    // when the repair returned any, otherwise from the diagnosis. Its error is the fresh one
    // unless that one is absent or empty, in which case the repair's error is used.
    merged = core::NetworkRescueReport{fresh.healthy, repaired.items.empty() ? fresh.items : repaired.items,
                                       fresh.error && !fresh.error->empty() ? fresh.error : repaired.error};
  } catch (...) {
    // A failed repair or check keeps the report on screen as it was.
  }
  if (!self) co_return;
  if (merged) {
    _report = std::move(*merged);
    emit reportChanged();
  }
  // This is reached after a merge and after a thrown failure, so busy is cleared in both cases.
  _setBusy(false, false);
}

}  // namespace miraxo::ui
