/*
 * Backs the renewal screen. It rebuilds the plan cards and the device chips from the page's
 * runtime config whenever the config or the language changes. The chosen index is stored unclamped
 * and clamped on every read, so a list that shrinks and then grows back restores the earlier
 * choice. Confirming opens the selected plan through the page's rewards object and disables the
 * button for three seconds through a view timer.
 */
#include "app/ui/backends/renew/renew_view.h"

#include <algorithm>
#include <cmath>

#include "app/ui/backends/l10n_bridge.h"
#include "app/ui/backends/messages/view_services.h"
#include "app/ui/backends/shell_view.h"

namespace miraxo::ui {

using namespace std::chrono_literals;

QString renewPriceText(const api::RenewPlan& plan) {
  // llround rounds halves away from zero, so a usdPrice of 4.5 shows as "¥5" and 4.49 shows as
  // "¥4". The figure shown is usdPrice itself.
  return QStringLiteral("¥") + QString::number(std::llround(plan.usdPrice));
}

QVariantMap renewPlanRow(const api::RenewPlan& plan, const AppL10n& l10n, bool selected) {
  const MemberLevelTheme theme = memberLevelTheme(plan.memberLevel);
  return {
      {"duration", QString::fromStdString(plan.localizedDurationLabel(l10n.language()))},
      {"perDay", QString::fromStdString(plan.localizedPerDayLabel(l10n.language()))},
      {"levelText", qs(l10n.memberLevel(static_cast<int>(plan.memberLevel)))},
      {"levelTextColor", theme.text},
      {"levelFrom", theme.from},
      {"levelTo", theme.to},
      {"discountText", plan.discountPercent ? QStringLiteral("-%1%").arg(*plan.discountPercent) : QString()},
      {"priceText", renewPriceText(plan)},
      {"featured", plan.isFeatured},
      {"selected", selected}};
}

int clampedPlanIndex(int selected, int count) {
  // With 3 plans, a selection of 5 gives 2 and -1 gives 0. With no plans the result is 0, so
  // callers check for an empty list before indexing.
  return count <= 0 ? 0 : std::clamp(selected, 0, count - 1);
}

RenewView::RenewView(QObject* parent)
    : QObject(parent),
      _plans({"duration", "perDay", "levelText", "levelTextColor", "levelFrom", "levelTo", "discountText",
              "priceText", "featured", "selected"}),
      _chips({"text", "hint"}) {
  // Row labels are localized when the rows are built, so a language switch has to rebuild them.
  connect(&L10nBridge::instance(), &L10nBridge::languageChanged, this, &RenewView::rebuild);
}

void RenewView::setPage(QObject* page) {
  auto* state = qobject_cast<controller::HomePageState*>(page);
  // Setting the same page again returns here, so the connections are never made twice.
  if (state == _page) return;
  if (_page) disconnect(_page, nullptr, this, nullptr);
  _page = state;
  if (state) {
    using controller::HomePageState;
    connect(state, &HomePageState::runtimeConfigChanged, this, &RenewView::rebuild);
    // The rows do not depend on the session, so a session change only re-notifies the bound
    // properties.
    connect(state, &HomePageState::sessionChanged, this, &RenewView::changed);
  }
  emit pageChanged();
  rebuild();
}

void RenewView::rebuild() {
  const auto& config = _page ? _page->runtimeConfig() : nullptr;
  // The plans are copied, so the rows, the selection and confirm all work on the same list until
  // the next rebuild.
  _planList = config ? config->renewPlans : std::vector<api::RenewPlan>{};
  const AppL10n& l10n = L10nBridge::instance().catalogue();
  const int selected = selectedIndex();
  QVector<QVariantMap> rows, chips;
  for (std::size_t i = 0; i < _planList.size(); ++i) {
    const api::RenewPlan& plan = _planList[i];
    rows.append(renewPlanRow(plan, l10n, static_cast<int>(i) == selected));
    chips.append({{"text", QString::number(plan.maxDevices) + qs(l10n.deviceCountSuffix())},
                  {"hint", qs(l10n.memberLevel(static_cast<int>(plan.memberLevel)))}});
  }
  _plans.setRows(std::move(rows));
  _chips.setRows(std::move(chips));
  emit changed();
}

QString RenewView::confirmText() const {
  const AppL10n& l10n = L10nBridge::instance().catalogue();
  QString text = qs(l10n.renewMembership());
  if (!_planList.empty()) text += QStringLiteral(" · ") + renewPriceText(_planList[selectedIndex()]);
  return text;
}

bool RenewView::confirmEnabled() const {
  if (!_page || _planList.empty() || _coolingDown) return false;
  // The pay page lives on the official website: without one the address
  // would start right at "/pay/".
  return !_page->rewards()->renewPayUrl(_planList[selectedIndex()], "-").starts_with("/pay/");
}

void RenewView::select(int index) {
  // Out-of-range indexes and the index already selected are ignored, so clicking the selected card
  // does not rebuild.
  if (index < 0 || index >= static_cast<int>(_planList.size()) || index == selectedIndex()) return;
  _selected = index;
  rebuild();
}

void RenewView::confirm() {
  if (!confirmEnabled()) return;
  Scheduler* scheduler = viewServices().scheduler;
  if (!scheduler) return;
  // The cool-down is set before the plan is opened, so confirmEnabled refuses repeated clicks for
  // the next three seconds.
  _coolingDown = true;
  emit changed();
  const api::RenewPlan plan = _planList[selectedIndex()];
  // The timer callback holds a QPointer, so it does nothing if the view was destroyed during the
  // three seconds.
  QPointer<RenewView> self(this);
  _timers.after(*scheduler, 3s, [self] {
    if (!self) return;
    self->_coolingDown = false;
    emit self->changed();
  });
  _page->rewards()->openRenewPlan(plan);
}

}  // namespace miraxo::ui
