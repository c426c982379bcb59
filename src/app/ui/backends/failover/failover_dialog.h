#pragma once
// The failover test dialog's backend: the results on screen, the failure
// text, the levels the user marked broken (they last as long as the dialog)
// and the re-tests that break or restore one level.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <set>
#include <vector>

#include "app/controller/diagnostics_tools.h"

namespace miraxo::ui {

enum class FailoverTileAction { none, restore, breakLevel };

// The one button of a level's tile: restore for a level marked broken,
// break for any other level that was not skipped; none while a test runs.
FailoverTileAction failoverTileAction(const api::FailoverLevelResult& result, const std::set<int>& broken,
                                      bool busy);

class FailoverDialogBackend : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // The page's DiagnosticsTools; the dialog opens on its last run.
  Q_PROPERTY(QObject* tools READ toolsObject WRITE setToolsObject NOTIFY toolsChanged)
  // [{level, title, address, status (0 ok, 1 failed, 2 skipped), badge,
  //   elapsed, message, marked, action (0 none, 1 restore, 2 break)}]
  Q_PROPERTY(QVariantList tiles READ tiles NOTIFY changed)
  Q_PROPERTY(QString error READ error NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(int okCount READ okCount NOTIFY changed)
  Q_PROPERTY(int failedCount READ failedCount NOTIFY changed)
  Q_PROPERTY(int skippedCount READ skippedCount NOTIFY changed)

 public:
  explicit FailoverDialogBackend(QObject* parent = nullptr);

  Q_INVOKABLE void breakLevel(int level);
  Q_INVOKABLE void restoreLevel(int level);

  QObject* toolsObject() const { return _tools; }
  void setToolsObject(QObject* tools);
  // The results and failure text to open on (also for tests and the tour).
  void show(std::vector<api::FailoverLevelResult> results, std::string error);
  QVariantList tiles() const;
  QString error() const { return QString::fromStdString(_error); }
  bool busy() const { return _busy; }
  int okCount() const { return _count(api::FailoverTestStatus::ok); }
  int failedCount() const { return _count(api::FailoverTestStatus::failed); }
  int skippedCount() const { return _count(api::FailoverTestStatus::skipped); }
  const std::set<int>& brokenLevels() const { return _broken; }

 signals:
  void toolsChanged();
  void changed();

 private:
  int _count(api::FailoverTestStatus status) const;
  void _rerun();
  QCoro::Task<void> _test(std::set<int> broken);

  QPointer<controller::DiagnosticsTools> _tools;
  std::vector<api::FailoverLevelResult> _results;
  std::string _error;
  bool _busy = false;
  std::set<int> _broken;
};

}  // namespace miraxo::ui
