#pragma once
// The home dashboard's view values: the connect button's phase, label and
// subtitle, the summary line (region, mode and, in developer mode, the
// URL-test delay), the two chips and the time left. Everything is derived
// from the page state on each of its changes; the one verb hands a tap on
// the button to the page, which decides whether it connects, cancels or
// disconnects.

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <optional>

#include "app/api/region_records.h"
#include "app/l10n/app_l10n.h"
#include "app/ui/backends/home/page_binding.h"

namespace miraxo::ui {

enum class ConnectPhase { disconnected, connecting, connected, disconnecting };

ConnectPhase connectPhase(bool busy, bool running);
// The delay's colour: green up to 200 ms, yellow to 500, amber to 1000, red above.
QColor delayColor(std::int64_t delayMs);
// Automatic selection shows "Auto"; else the selected region's name in the
// catalogue's language, or `noRegion` without one.
QString regionLabel(const AppL10n& l10n, bool autoSelect, const std::optional<api::ApiRegion>& selected,
                    std::string_view noRegion);

class HomeDashboardView : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // The main page's state object (App.page); null shows the signed-out idle view.
  Q_PROPERTY(QObject* page READ page WRITE setPage NOTIFY pageChanged)
  Q_PROPERTY(int phase READ phase NOTIFY changed)
  // The rings and the turning icon run in every phase but disconnected;
  // while disconnecting they are smaller and fainter.
  Q_PROPERTY(bool animating READ animating NOTIFY changed)
  Q_PROPERTY(bool quiet READ quiet NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString buttonLabel READ buttonLabel NOTIFY changed)
  Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
  Q_PROPERTY(QString summary READ summary NOTIFY changed)
  Q_PROPERTY(QString delayText READ delayText NOTIFY changed)  // "" when not shown
  Q_PROPERTY(QColor delayColor READ delayColorValue NOTIFY changed)
  Q_PROPERTY(QString trafficChip READ trafficChip NOTIFY changed)
  Q_PROPERTY(QString protocolChip READ protocolChip NOTIFY changed)
  Q_PROPERTY(QString remainingTitle READ remainingTitle NOTIFY changed)
  Q_PROPERTY(QString remainingNumber READ remainingNumber NOTIFY changed)
  Q_PROPERTY(QString remainingUnit READ remainingUnit NOTIFY changed)
  Q_PROPERTY(QColor remainingColor READ remainingColor NOTIFY changed)

 public:
  explicit HomeDashboardView(QObject* parent = nullptr);

  QObject* page() const { return _binding.page(); }
  void setPage(QObject* page);

  int phase() const { return static_cast<int>(_phase); }
  bool animating() const { return _phase != ConnectPhase::disconnected; }
  bool quiet() const { return _phase == ConnectPhase::disconnecting; }
  QString title() const { return _title; }
  QString buttonLabel() const { return _buttonLabel; }
  QString subtitle() const { return _subtitle; }
  QString summary() const { return _summary; }
  QString delayText() const { return _delayText; }
  QColor delayColorValue() const { return _delayColor; }
  QString trafficChip() const { return _trafficChip; }
  QString protocolChip() const { return _protocolChip; }
  QString remainingTitle() const { return _remainingTitle; }
  QString remainingNumber() const { return _remainingNumber; }
  QString remainingUnit() const { return _remainingUnit; }
  QColor remainingColor() const { return _remainingColor; }

  // A tap on the connect button (never disabled).
  Q_INVOKABLE void pressConnect();

 signals:
  void pageChanged();
  void changed();

 private:
  void refresh();

  PageBinding _binding;
  ConnectPhase _phase = ConnectPhase::disconnected;
  QString _title, _buttonLabel, _subtitle, _summary, _delayText, _trafficChip, _protocolChip;
  QString _remainingTitle, _remainingNumber, _remainingUnit;
  QColor _delayColor, _remainingColor;
};

}  // namespace miraxo::ui
