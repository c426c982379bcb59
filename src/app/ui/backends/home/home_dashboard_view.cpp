/*
 * Derives the home dashboard's display values from the page state. setPage makes refresh run on a
 * list of page signals and on language changes. Each refresh recomputes every value from the live
 * page, or from defaults when none is bound or it is disposed, and emits a single changed.
 * pressConnect passes the tap to the page's connectButton.
 */
#include "app/ui/backends/home/home_dashboard_view.h"

#include "app/controller/home_page_state.h"
#include "app/ui/backends/home/page_binding.h"
#include "app/ui/backends/home/remaining_time.h"
#include "app/ui/backends/l10n_bridge.h"

namespace miraxo::ui {

// busy selects the transitional phase from the current running flag: busy while running means the
// core is stopping (disconnecting), and busy while not running means connecting.
ConnectPhase connectPhase(bool busy, bool running) {
  if (busy) return running ? ConnectPhase::disconnecting : ConnectPhase::connecting;
  return running ? ConnectPhase::connected : ConnectPhase::disconnected;
}

QColor delayColor(std::int64_t delayMs) {
  // The bounds are inclusive: 200 ms is green, 201 yellow, 1000 amber and 1001 red.
  if (delayMs <= 200) return QColor("#16A34A");
  if (delayMs <= 500) return QColor("#CA8A04");
  if (delayMs <= 1000) return QColor("#EA580C");
  return QColor("#DC2626");
}

QString regionLabel(const AppL10n& l10n, bool autoSelect, const std::optional<api::ApiRegion>& selected,
                    std::string_view noRegion) {
  // Automatic selection wins even when a region is selected.
  if (autoSelect) return qs(l10n.autoSelect());
  if (!selected) return qs(noRegion);
  return QString::fromStdString(selected->localizedName(l10n.language()));
}

HomeDashboardView::HomeDashboardView(QObject* parent) : QObject(parent) {
  refresh();
}

void HomeDashboardView::setPage(QObject* object) {
  using P = controller::HomePageState;
  if (_binding.attach(this, object,
                      {&P::runningChanged, &P::busyChanged, &P::statusErrorChanged,
                       &P::autoConnectEnabledChanged, &P::selectedRegionCodeChanged, &P::regionsChanged,
                       &P::networkModeChanged, &P::selectedProtocolChanged, &P::tunModeEnabledChanged,
                       &P::urlTestDelayMsChanged, &P::urlTestDelayDisplayTextChanged,
                       &P::devModeUnlockedChanged, &P::sessionChanged, &P::serverTimeChanged},
                      &HomeDashboardView::refresh))
    emit pageChanged();
}

void HomeDashboardView::pressConnect() {
  // Without a live page the tap is dropped.
  if (auto* page = _binding.live()) page->connectButton();
}

void HomeDashboardView::refresh() {
  const AppL10n& l = L10nBridge::instance().catalogue();
  // page is null when none is bound or it is disposed; each value below has a fallback for that
  // case.
  const controller::HomePageState* page = _binding.live();

  _phase = page ? connectPhase(page->busy(), page->running()) : ConnectPhase::disconnected;
  _title = qs(l.sectionHome());
  switch (_phase) {
    case ConnectPhase::disconnected: {
      // The error wording is used only for a present, non-empty status error; an empty string
      // counts as no error.
      const bool failed = page && page->status().error && !page->status().error->empty();
      _buttonLabel = qs(l.connectDisconnected());
      _subtitle = qs(failed ? l.connectSubtitleDisconnectedError() : l.connectSubtitleDisconnected());
      break;
    }
    case ConnectPhase::connecting:
      _buttonLabel = qs(l.connectConnecting());
      _subtitle = qs(l.connectSubtitleConnecting());
      break;
    case ConnectPhase::connected:
      _buttonLabel = qs(l.connectConnected());
      _subtitle = qs(l.connectSubtitleConnected());
      break;
    case ConnectPhase::disconnecting:
      _buttonLabel = qs(l.connectDisconnecting());
      _subtitle = qs(l.connectSubtitleDisconnecting());
      break;
  }

  // Without a page the summary reads as smart mode with automatic selection.
  const NetworkMode mode = page ? page->networkMode() : NetworkMode::smart;
  const bool autoSelect = page ? page->autoConnectEnabled() : true;
  // An empty optional gives the ternary below one type for the no-page case.
  const auto noRegion = std::optional<api::ApiRegion>();
  _summary = regionLabel(l, autoSelect, page ? page->selectedRegion() : noRegion, l.noRegionSelected()) +
             QStringLiteral(" · ") + qs(l.networkModeTitle(mode));
  // The delay shows only in developer mode when a measured delay exists; otherwise the text is
  // empty and the colour is an invalid QColor.
  const bool showDelay = page && page->devModeUnlocked() && page->urlTestDelayMs();
  _delayText = showDelay ? QString::fromStdString(page->urlTestDelayDisplayText()) : QString();
  _delayColor = showDelay ? delayColor(*page->urlTestDelayMs()) : QColor();

  _trafficChip = qs(page && page->tunModeEnabled() ? l.tunModeChip() : l.systemProxyChip());
  _protocolChip = qs(l.protocolName(page ? page->selectedProtocol() : VpnProtocol::auto_));

  // Without a page the time is computed from no session, which gives "--" in the normal tone.
  const RemainingTime left =
      page ? remainingTimeOf(page->session(), page->serverTimeValue()) : remainingTimeOf(std::nullopt, {});
  _remainingTitle = qs(l.remainingTimeLabel());
  _remainingNumber = left.number;
  _remainingUnit = left.unit;
  _remainingColor = remainingToneColor(left.tone);
  // One signal covers every property, since all of them are recomputed together.
  emit changed();
}

}  // namespace miraxo::ui
