#pragma once
// The screenshot tour's diagnostics pictures: the support chat's demo
// conversation, the logs sheet's demo entries, the rescue dialog before and
// after its diagnosis and the failover dialog during a re-test.

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "app/api/content_records.h"
#include "app/core_bridge/connection_log.h"
#include "app/core_bridge/core_status.h"

class QQuickWindow;

namespace miraxo {
class Scheduler;
class VirtualScheduler;
}  // namespace miraxo

namespace miraxo::desktop::tour {

api::SupportMessagesSnapshot demoSupportMessages(Scheduler& scheduler);
core::ConnectionLogSnapshot demoConnectionLogs();
core::NetworkRescueReport demoRescueReport();
std::vector<api::FailoverLevelResult> demoFailoverResults();

struct ShotHooks {
  std::function<void(int ms)> pump;
  std::function<void(const QString& file)> grab;
};

// With the main page shown (signed in): the pictures of diagnosticsTourFiles.
void shootDiagnostics(QQuickWindow& window, VirtualScheduler& scheduler, const ShotHooks& hooks);
QStringList diagnosticsTourFiles();

}  // namespace miraxo::desktop::tour
