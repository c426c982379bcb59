#pragma once
// The renewal screen: the configured plans as cards (duration, level badge,
// per-day price, discount, "¥" price, featured ribbon), the device chips, the
// selection (the second plan first, clamped to the list) and the confirm
// button with its 3-second cool-down.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QString>

#include "app/controller/home_page_state.h"
#include "app/ui/backends/messages/row_model.h"
#include "app/ui/backends/messages/view_timers.h"

namespace miraxo::ui {

// "¥" and the USD price rounded to a whole number.
QString renewPriceText(const api::RenewPlan& plan);
// One card's row: duration, perDay, levelText, levelTextColor, levelFrom,
// levelTo, discountText, priceText, featured, selected.
QVariantMap renewPlanRow(const api::RenewPlan& plan, const AppL10n& l10n, bool selected);
// The selection clamped to a list of `count` plans (0 for an empty list).
int clampedPlanIndex(int selected, int count);

class RenewView : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QObject* page READ page WRITE setPage NOTIFY pageChanged)
  Q_PROPERTY(RowModel* plans READ plans CONSTANT)
  // Device chips: text ("3 devices") and hint (the level's name).
  Q_PROPERTY(RowModel* deviceChips READ deviceChips CONSTANT)
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY changed)
  Q_PROPERTY(QString confirmText READ confirmText NOTIFY changed)
  Q_PROPERTY(bool confirmEnabled READ confirmEnabled NOTIFY changed)
  Q_PROPERTY(bool coolingDown READ coolingDown NOTIFY changed)

 public:
  explicit RenewView(QObject* parent = nullptr);

  QObject* page() const { return _page; }
  void setPage(QObject* page);
  RowModel* plans() { return &_plans; }
  RowModel* deviceChips() { return &_chips; }
  bool loading() const { return _planList.empty(); }
  int selectedIndex() const { return clampedPlanIndex(_selected, static_cast<int>(_planList.size())); }
  QString confirmText() const;
  // Needs the website (the pay page lives there) and no cool-down running.
  bool confirmEnabled() const;
  bool coolingDown() const { return _coolingDown; }

  Q_INVOKABLE void select(int index);
  Q_INVOKABLE void confirm();

 signals:
  void pageChanged();
  void changed();

 private:
  void rebuild();

  QPointer<controller::HomePageState> _page;
  std::vector<api::RenewPlan> _planList;
  int _selected = 1;
  bool _coolingDown = false;
  RowModel _plans;
  RowModel _chips;
  ViewTimers _timers;
};

}  // namespace miraxo::ui
