/*
 * Turns the home page state's regions, mode, automatic selection and sync status into localised
 * texts and a per-continent tile model for QML. setPage binds the view to a page so that any of
 * six page signals reruns refresh, which recomputes every property, resets the model and emits
 * changed. The verbs forward taps to the live page and do nothing while none is attached.
 */
#include "app/ui/backends/network/network_dashboard_view.h"

#include "app/controller/home_page_state.h"
#include "app/l10n/fixed_texts.h"
#include "app/ui/backends/home/home_dashboard_view.h"
#include "app/ui/backends/l10n_bridge.h"
#include "app/ui/backends/region_flags.h"
#include "common/date_format.h"

namespace miraxo::ui {

RegionGroups buildGrouped(const std::vector<api::ApiRegion>& regions) {
  // The three seeded continents keep their places even with no members: JP under 亚洲, BR under 南美洲
  // and a region with no continent give 亚洲, 欧洲, 北美洲, 南美洲, then the fallback group.
  RegionGroups groups = {{"亚洲", {}}, {"欧洲", {}}, {"北美洲", {}}};
  for (const auto& region : regions) {
    const std::string continent =
        region.continent.empty() ? std::string(fixed_text::kOtherContinent) : region.continent;
    // The search is linear on the exact name, so an unseeded continent is appended once and
    // collects later regions in input order.
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == continent; });
    if (it == groups.end()) it = groups.insert(groups.end(), {continent, {}});
    it->second.push_back(region);
  }
  return groups;
}

void RegionGroupModel::reset(std::vector<Row> rows) {
  // Wrapping the swap in begin/endResetModel makes attached views drop and reread every row.
  beginResetModel();
  _rows = std::move(rows);
  endResetModel();
}

int RegionGroupModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

QVariant RegionGroupModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const Row& row = _rows[static_cast<std::size_t>(index.row())];
  if (role == HeadingRole) return row.heading;
  if (role == TilesRole) return row.tiles;
  return {};
}

QHash<int, QByteArray> RegionGroupModel::roleNames() const {
  return {{HeadingRole, "heading"}, {TilesRole, "tiles"}};
}

NetworkDashboardView::NetworkDashboardView(QObject* parent) : QObject(parent) {
  // Running refresh here gives the properties their no-page values (smart mode, automatic
  // selection on, not syncing) before any page is set.
  refresh();
}

void NetworkDashboardView::setPage(QObject* object) {
  using P = controller::HomePageState;
  // pageChanged is emitted only when attach returns true; each of the six listed page signals
  // reruns refresh.
  if (_binding.attach(this, object,
                      {&P::regionsChanged, &P::regionsSyncedAtChanged, &P::selectedRegionCodeChanged,
                       &P::autoConnectEnabledChanged, &P::networkModeChanged, &P::regionsSyncingChanged},
                      &NetworkDashboardView::refresh))
    emit pageChanged();
}

void NetworkDashboardView::selectRegion(const QString& code) {
  if (auto* page = _binding.live()) page->selectRegionByCode(code);
}

void NetworkDashboardView::selectMode(int mode) {
  // Any int other than the two mode values is dropped before it reaches the page.
  if (mode != static_cast<int>(NetworkMode::smart) && mode != static_cast<int>(NetworkMode::global)) return;
  if (auto* page = _binding.live()) page->selectModeValue(mode);
}

void NetworkDashboardView::toggleAutoSelect() {
  if (auto* page = _binding.live()) page->toggleAutoRegion();
}

void NetworkDashboardView::sync() {
  auto* page = _binding.live();
  // Checking regionsSyncing keeps a second sync from starting while one runs.
  if (page && !page->regionsSyncing()) page->syncRegionsNow();
}

void NetworkDashboardView::refresh() {
  const AppL10n& l = L10nBridge::instance().catalogue();
  const controller::HomePageState* page = _binding.live();
  // A static empty list gives the reference below something to bind to when no page is attached.
  static const std::vector<api::ApiRegion> kNone;
  const auto& regions = page ? page->regions() : kNone;
  const NetworkMode mode = page ? page->networkMode() : NetworkMode::smart;
  _autoSelect = page ? page->autoConnectEnabled() : true;
  _syncing = page && page->regionsSyncing();
  _mode = static_cast<int>(mode);

  _title = qs(l.sectionNetwork());
  _regionLabel = qs(l.currentRegionLabel());
  const std::optional<api::ApiRegion> none;
  _regionText = ui::regionLabel(l, _autoSelect, page ? page->selectedRegion() : none, l.autoSelect());
  _modeLabel = qs(l.currentModeLabel());
  _modeText = qs(l.networkModeTitle(mode));
  _syncedLabel = qs(l.lastSyncedLabel());
  const auto& syncedAt = page ? page->regionsSyncedAt() : std::nullopt;
  _syncedText = syncedAt ? QString::fromStdString(formatSlashDateTime(*syncedAt)) : qs(l.notSyncedLabel());
  _selectModeLabel = qs(l.selectModeLabel());
  _smartTitle = qs(l.networkModeTitle(NetworkMode::smart));
  _globalTitle = qs(l.networkModeTitle(NetworkMode::global));
  _modeDescription = qs(l.networkModeDesc(mode));
  _autoLabel = qs(l.autoSelect());
  _autoButtonText = qs(_autoSelect ? l.autoSelectEnabled() : l.autoSelectDisabled());
  _autoHint = qs(l.autoSelectHint());
  _emptyText = qs(l.noRegionDataText());
  _hasRegions = !regions.empty();

  // _grouped is empty only before the first build, since buildGrouped always returns the three
  // seeded continents; after that, regrouping happens only for a different list.
  if (_grouped.empty() || regions != _groupedFrom) {
    _groupedFrom = regions;
    _grouped = buildGrouped(regions);
  }
  // A tile is highlighted only while automatic selection is off.
  const std::string selectedCode =
      page && page->selectedRegion() ? page->selectedRegion()->code : std::string();
  std::vector<RegionGroupModel::Row> rows;
  // With no regions the model gets no rows, even though the cached grouping still holds the seeded
  // continents, so the view shows emptyText.
  if (_hasRegions) {
    for (const auto& [continent, members] : _grouped) {
      RegionGroupModel::Row row{QString::fromStdString(l.localizeContinent(continent)), {}};
      for (const auto& region : members) {
        const auto flag = regionFlagCode(region.code);
        // A code without a flag, or a flag without an image path, gives an empty flag string
        // rather than a bare qrc prefix.
        const std::string path = flag ? flagImagePath(*flag) : std::string();
        row.tiles.append(QVariantMap{
            {"code", QString::fromStdString(region.code)},
            {"name", QString::fromStdString(region.localizedName(l.language()))},
            {"flag", path.empty() ? QString() : QStringLiteral("qrc") + QString::fromStdString(path)},
            {"selected", !_autoSelect && !selectedCode.empty() && region.code == selectedCode},
        });
      }
      rows.push_back(std::move(row));
    }
  }
  _groups.reset(std::move(rows));
  emit changed();
}

}  // namespace miraxo::ui
