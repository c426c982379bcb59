#pragma once
// The network rescue dialog's backend: the report on screen (placeholders
// until a diagnosis lists items), the busy and diagnosing flags, the first
// diagnosis and the one-click repair, and each row's badge.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <vector>

#include "app/controller/diagnostics_tools.h"

namespace miraxo::ui {

// The badge's look: grey, green or red.
enum class RescueBadgeTone { grey, green, red };

struct RescueBadge {
  std::string label;
  RescueBadgeTone tone;
  bool operator==(const RescueBadge&) const = default;
};

// The five known checks in display order, each unhealthy with `details`
// (the pending text for the placeholders, a failure's text after a failed
// diagnosis).
std::vector<core::NetworkRescueItem> knownRescueItems(const AppL10n& l10n, const std::string& details);
// What the list shows for a report: its items, or the placeholders.
std::vector<core::NetworkRescueItem> shownRescueItems(const core::NetworkRescueReport& report,
                                                      const AppL10n& l10n);
RescueBadge rescueBadge(const core::NetworkRescueItem& item, bool diagnosing, const AppL10n& l10n);

class RescueDialogBackend : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // The page's DiagnosticsTools.
  Q_PROPERTY(QObject* tools READ toolsObject WRITE setToolsObject NOTIFY toolsChanged)
  // [{title, badge, tone, details, repairLine}]
  Q_PROPERTY(QVariantList items READ items NOTIFY reportChanged)
  Q_PROPERTY(QString error READ error NOTIFY reportChanged)
  Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
  Q_PROPERTY(bool diagnosing READ diagnosing NOTIFY busyChanged)
  Q_PROPERTY(bool canRepair READ canRepair NOTIFY busyChanged)

 public:
  explicit RescueDialogBackend(QObject* parent = nullptr);

  // The first diagnosis, right after the dialog is drawn.
  Q_INVOKABLE void diagnose();
  Q_INVOKABLE void repair();

  QObject* toolsObject() const { return _tools; }
  void setToolsObject(QObject* tools);
  QVariantList items() const;
  QString error() const;
  bool busy() const { return _busy; }
  bool diagnosing() const { return _diagnosing; }
  bool canRepair() const { return !_busy && !_diagnosing && _report.hasIssues(); }
  const core::NetworkRescueReport& report() const { return _report; }

 signals:
  void toolsChanged();
  void reportChanged();
  void busyChanged();

 private:
  QCoro::Task<void> _diagnose();
  QCoro::Task<void> _repair();
  void _setBusy(bool busy, bool diagnosing);

  QPointer<controller::DiagnosticsTools> _tools;
  core::NetworkRescueReport _report{true, {}, std::nullopt};
  bool _busy = false;
  bool _diagnosing = true;
};

}  // namespace miraxo::ui
