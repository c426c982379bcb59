/*
 * Draws the dashboard pictures: applyScene puts status, busy, developer and delay values on a
 * HomePageState, and shootDashboard then selects home and network and switches the user surface,
 * grabbing each through the caller's hooks. dashboardTourFiles builds the same names from kScenes
 * and kScreens, with the developer-rows picture after the connected developer scene, so drawing
 * and listing must change together.
 */
#include "app/desktop/tour_dashboard.h"

#include <QQuickItem>
#include <QQuickWindow>

#include "app/async/virtual_scheduler.h"
#include "app/controller/home_page_state.h"

namespace miraxo::desktop::tour {
namespace {

using namespace std::chrono_literals;

// The connected developer case breaks to the final return, which also covers any value outside the
// enum.
const char* sceneName(DashboardScene scene) {
  switch (scene) {
    case DashboardScene::signedOut:
      return "1_signed_out";
    case DashboardScene::signedIn:
      return "2_signed_in";
    case DashboardScene::connecting:
      return "3_connecting";
    case DashboardScene::connectedDeveloper:
      break;
  }
  return "4_connected_dev";
}

// Items made by loaders are found through the visual tree only.
QQuickItem* findItem(QQuickItem* item, const QString& name) {
  if (!item) return nullptr;
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems()) {
    if (QQuickItem* found = findItem(child, name)) return found;
  }
  return nullptr;
}

// Listing order; screenshot_tour draws the scenes in this same order.
constexpr DashboardScene kScenes[] = {DashboardScene::signedIn, DashboardScene::connecting,
                                      DashboardScene::connectedDeveloper, DashboardScene::signedOut};
constexpr const char* kScreens[] = {"home", "network", "auth", "account"};

// The fixed look of a scene: the stand-in core never connects, so the
// phases are set on the page directly.
void applyScene(controller::HomePageState& page, DashboardScene scene) {
  // Only the developer scene runs, shows a measured 186 ms delay and picks region JP; connecting
  // differs from signed-in only by busy.
  core::VpnStatus status;
  status.running = scene == DashboardScene::connectedDeveloper;
  page.setStatus(status);
  page.setBusy(scene == DashboardScene::connecting);
  const bool developer = scene == DashboardScene::connectedDeveloper;
  page.setDevModeUnlocked(developer);
  page.setUrlTestDelayMs(developer ? std::optional<std::int64_t>(186) : std::nullopt);
  page.setUrlTestDelayShown(
      developer ? controller::UrlTestDelayShown::measured : controller::UrlTestDelayShown::notChecked, 186);
  if (developer) page.selectRegionByCode("JP");
}

}  // namespace

QStringList dashboardTourFiles() {
  QStringList files;
  for (DashboardScene scene : kScenes) {
    // signedIn gives home_2_signed_in.png, network_2_signed_in.png, auth_2_signed_in.png and
    // account_2_signed_in.png.
    for (const char* screen : kScreens) files << QStringLiteral("%1_%2.png").arg(screen, sceneName(scene));
    if (scene == DashboardScene::connectedDeveloper) files << QStringLiteral("account_5_developer_rows.png");
  }
  return files;
}

void shootDashboard(const DashboardShots& shots, DashboardScene scene) {
  controller::HomePageState& page = shots.page;
  applyScene(page, scene);
  const QString suffix = QString::fromLatin1(sceneName(scene));
  page.selectSection(static_cast<int>(AppSection::home));
  shots.scheduler.advance(10ms);
  shots.pump(700);  // the button's look settles and the rings spread
  shots.grab(QStringLiteral("home_%1.png").arg(suffix));
  page.selectSection(static_cast<int>(AppSection::network));
  shots.scheduler.advance(10ms);
  shots.pump(150);
  shots.grab(QStringLiteral("network_%1.png").arg(suffix));
  page.setSurface(controller::UserSurface::auth);
  shots.pump(150);
  shots.grab(QStringLiteral("auth_%1.png").arg(suffix));
  page.setSurface(controller::UserSurface::account);
  shots.pump(150);
  shots.grab(QStringLiteral("account_%1.png").arg(suffix));
  if (scene == DashboardScene::connectedDeveloper) {
    // The developer rows sit below the devices: scrolled to the end.
    if (auto* scroller = findItem(shots.window.contentItem(), QStringLiteral("accountScroller"))) {
      // Clamped at 0 when the content is shorter than the view.
      const qreal end = scroller->property("contentHeight").toReal() - scroller->height();
      scroller->setProperty("contentY", std::max<qreal>(0, end));
    }
    shots.pump(150);
    shots.grab(QStringLiteral("account_5_developer_rows.png"));
  }
  page.setSurface(controller::UserSurface::none);
  // Any other scene is reset to the signed-in look so the next pictures start from it; signed-in
  // is already there.
  if (scene != DashboardScene::signedIn) applyScene(page, DashboardScene::signedIn);
  shots.scheduler.advance(10ms);
}

}  // namespace miraxo::desktop::tour
