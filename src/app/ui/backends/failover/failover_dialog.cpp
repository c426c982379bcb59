/*
 * Shows failover test results as QML tiles and re-tests when the user breaks or restores a level.
 * setToolsObject opens on the tools' last run. breakLevel and restoreLevel edit the broken set and
 * call _rerun, which marks the backend busy and starts _test detached. _test stores the new
 * results or a failure text and clears busy. Both verbs return early while busy, so one test runs
 * at a time.
 */
#include "app/ui/backends/failover/failover_dialog.h"

#include <algorithm>

#include "app/controller/failure_texts.h"
#include "app/l10n/fixed_texts.h"
#include "app/ui/backends/detached_task.h"
#include "app/ui/backends/l10n_bridge.h"

namespace miraxo::ui {
namespace {

// skipped breaks out to the return after the switch, which also serves any value outside the three
// cases.
QString badgeText(api::FailoverTestStatus status) {
  switch (status) {
    case api::FailoverTestStatus::ok:
      return qs(fixed_text::kFailoverStatusOk);
    case api::FailoverTestStatus::failed:
      return qs(fixed_text::kFailoverStatusFailed);
    case api::FailoverTestStatus::skipped:
      break;
  }
  return qs(fixed_text::kFailoverStatusSkipped);
}

}  // namespace

FailoverTileAction failoverTileAction(const api::FailoverLevelResult& result, const std::set<int>& broken,
                                      bool busy) {
  // The checks run in order: busy hides every button, and a marked level shows restore even if its
  // last status was skipped.
  if (busy) return FailoverTileAction::none;
  if (broken.contains(result.level)) return FailoverTileAction::restore;
  if (result.status != api::FailoverTestStatus::skipped) return FailoverTileAction::breakLevel;
  return FailoverTileAction::none;
}

FailoverDialogBackend::FailoverDialogBackend(QObject* parent) : QObject(parent) {}

void FailoverDialogBackend::setToolsObject(QObject* tools) {
  auto* cast = qobject_cast<controller::DiagnosticsTools*>(tools);
  // Setting the same tools again keeps the shown results and the marked levels.
  if (_tools == cast) return;
  _tools = cast;
  if (_tools) show(_tools->lastFailoverRun().results, _tools->lastFailoverRun().error);
  emit toolsChanged();
}

void FailoverDialogBackend::show(std::vector<api::FailoverLevelResult> results, std::string error) {
  _results = std::move(results);
  _error = std::move(error);
  emit changed();
}

QVariantList FailoverDialogBackend::tiles() const {
  QVariantList out;
  // The list is rebuilt on each read. Example: level 3, failed, elapsedMs 120, not marked, not
  // busy gives elapsed "120ms", marked false, action 2 (break).
  for (const api::FailoverLevelResult& r : _results) {
    out.append(QVariantMap{
        {"level", r.level},
        {"title", QString::fromStdString(r.title)},
        {"address", QString::fromStdString(r.address)},
        {"status", static_cast<int>(r.status)},
        {"badge", badgeText(r.status)},
        {"elapsed",
         r.status == api::FailoverTestStatus::skipped ? QString() : QString::number(r.elapsedMs) + "ms"},
        {"message", QString::fromStdString(r.message)},
        {"marked", _broken.contains(r.level)},
        {"action", static_cast<int>(failoverTileAction(r, _broken, _busy))}});
  }
  return out;
}

int FailoverDialogBackend::_count(api::FailoverTestStatus status) const {
  return static_cast<int>(std::count_if(_results.begin(), _results.end(),
                                        [status](const auto& r) { return r.status == status; }));
}

void FailoverDialogBackend::breakLevel(int level) {
  if (_busy || !_tools) return;
  // Breaking a level already in the set still re-tests.
  _broken.insert(level);
  _rerun();
}

void FailoverDialogBackend::restoreLevel(int level) {
  if (_busy || !_tools) return;
  _broken.erase(level);
  _rerun();
}

void FailoverDialogBackend::_rerun() {
  _busy = true;
  emit changed();
  // The set is passed by value, so edits made after this point do not change the running test.
  runDetached(_test(_broken));
}

QCoro::Task<void> FailoverDialogBackend::_test(std::set<int> broken) {
  QPointer<FailoverDialogBackend> self(this);
  QPointer<controller::DiagnosticsTools> tools = _tools;
  std::optional<std::vector<api::FailoverLevelResult>> results;
  std::string error;
  try {
    QCoro::Task<std::vector<api::FailoverLevelResult>> testing = tools->failoverTest(std::move(broken));
    results = co_await testing;
  } catch (...) {
    // The exception becomes its text, and results stay empty, so the old tiles remain.
    error = controller::failureText(std::current_exception());
  }
  if (!self) co_return;
  // A failure keeps the old results behind its text.
  if (results) _results = std::move(*results);
  _error = std::move(error);
  // busy clears only if the backend still exists; a deleted one returned above.
  _busy = false;
  emit changed();
}

}  // namespace miraxo::ui
