// The network dashboard: continent groups, flags, tile highlight and what
// the controls ask of the page.
#include <gtest/gtest.h>

#include "app/ui/backends/l10n_bridge.h"
#include "app/ui/backends/network/network_dashboard_view.h"
#include "controller_fakes.h"

namespace miraxo::ui {
namespace {

using namespace std::chrono_literals;
using controller::testing::region;

// Builds a region with the given code and sets its continent text.
api::ApiRegion regionIn(std::string code, std::string continent) {
  api::ApiRegion r = region(std::move(code));
  r.continent = std::move(continent);
  return r;
}

// Flattens the groups into "name:count" strings in group order, so a whole layout compares in one
// EXPECT.
std::vector<std::string> headings(const RegionGroups& groups) {
  std::vector<std::string> out;
  for (const auto& [name, members] : groups) out.push_back(name + ":" + std::to_string(members.size()));
  return out;
}

TEST(NetworkDashboard, GroupsStartWithTheThreeSeededContinents) {
  using V = std::vector<std::string>;
  // buildGrouped seeds three continent headings even with no regions, so they keep the first
  // places.
  EXPECT_EQ(headings(buildGrouped({})), (V{"亚洲:0", "欧洲:0", "北美洲:0"}));
  EXPECT_EQ(headings(buildGrouped({regionIn("DE", "欧洲"), regionIn("FR", "欧洲")})),
            (V{"亚洲:0", "欧洲:2", "北美洲:0"}));
  // Unseeded continents are appended in order of first appearance. A region with an empty or unset
  // continent counts under one catch-all heading, placed here after 南美洲 because XX comes after BR.
  EXPECT_EQ(headings(buildGrouped({regionIn("BR", "南美洲"), regionIn("JP", "亚洲"), regionIn("XX", ""),
                                   regionIn("AR", "南美洲"), region("ZZ")})),
            (V{"亚洲:1", "欧洲:0", "北美洲:0", "南美洲:2", "其他:2"}))
      << "new continents follow in order of first appearance; none reads 其他";
}

class NetworkDashboardOnAPage : public controller::testing::ControllerTest {
 protected:
  void SetUp() override {
    L10nBridge::instance().setLanguage(AppLanguage::en);
    useEnglish();
  }
  // heading -> codes of its tiles, the highlighted one marked with '*'
  static std::vector<std::string> shown(const NetworkDashboardView& view) {
    std::vector<std::string> out;
    // groups() is called through const_cast and the view is only read. Each row becomes "heading:
    // code code*", so a row without tiles reads "Asia:".
    for (const auto& row : const_cast<NetworkDashboardView&>(view).groups()->rows()) {
      std::string line = row.heading.toStdString() + ":";
      for (const QVariant& tile : row.tiles) {
        const QVariantMap map = tile.toMap();
        line += " " + map["code"].toString().toStdString() + (map["selected"].toBool() ? "*" : "");
      }
      out.push_back(line);
    }
    return out;
  }
  // Returns "missing" when no tile has the code, which keeps it apart from "", meaning a tile
  // without a flag.
  static QString flagOf(const NetworkDashboardView& view, const QString& code) {
    for (const auto& row : const_cast<NetworkDashboardView&>(view).groups()->rows()) {
      for (const QVariant& tile : row.tiles) {
        if (tile.toMap()["code"] == code) return tile.toMap()["flag"].toString();
      }
    }
    return "missing";
  }
};

TEST_F(NetworkDashboardOnAPage, TilesAreHighlightedOnlyWithAutomaticSelectionOff) {
  using V = std::vector<std::string>;
  // The lower-case "uk" shows the flag lookup mapping it to gb while the tile keeps the code as
  // given.
  backend->regionScript.fallback.value = api::RegionSnapshot{
      {regionIn("uk", "欧洲"), regionIn("AU", "大洋洲"), regionIn("US", "北美洲")}, scheduler.now()};
  startSignedIn();
  // The sync and the 1 s advance load the snapshot before a region is chosen.
  controller->syncRegionsNow();
  scheduler.advance(1s);
  // US is stored first and automatic selection is then switched on, so US is stored but not in
  // use.
  controller->selectRegionByCode("US");
  controller->toggleAutoRegion();
  ASSERT_TRUE(controller->autoConnectEnabled());
  NetworkDashboardView view;
  view.setPage(controller.get());
  EXPECT_EQ(view.regionText(), "Auto") << "a stored region does not show while automatic selection is on";
  // Asia shows without tiles because the seeded headings stay once any region exists; Oceania is
  // appended after them.
  EXPECT_EQ(shown(view), (V{"Asia:", "Europe: uk", "North America: US", "Oceania: AU"}));
  EXPECT_EQ(flagOf(view, "uk"), "qrc:/Miraxo/Ui/assets/flags/gb.svg");
  EXPECT_EQ(flagOf(view, "AU"), "") << "no flag, the space stays";

  // Picking a tile turns automatic selection off and highlights only that tile.
  view.selectRegion("uk");
  EXPECT_FALSE(controller->autoConnectEnabled());
  EXPECT_EQ(shown(view), (V{"Asia:", "Europe: uk*", "North America: US", "Oceania: AU"}));
  EXPECT_EQ(view.regionText(), "uk");
  EXPECT_EQ(view.autoButtonText(), qs(en().autoSelectDisabled()));
  view.toggleAutoSelect();
  EXPECT_EQ(view.autoButtonText(), qs(en().autoSelectEnabled()));
  EXPECT_EQ(shown(view), (V{"Asia:", "Europe: uk", "North America: US", "Oceania: AU"}));
}

TEST_F(NetworkDashboardOnAPage, EmptyListSyncStateAndModes) {
  backend->regionScript.fallback.value = api::RegionSnapshot{{}, scheduler.now()};
  start();
  NetworkDashboardView view;
  view.setPage(controller.get());
  // With no regions and no sync time, no headings show and the synced text is "Not synced".
  controller->setRegions({}, std::nullopt);
  EXPECT_FALSE(view.hasRegions());
  EXPECT_TRUE(shown(view).empty()) << "the seeded headings do not show without regions";
  EXPECT_EQ(view.syncedText(), "Not synced");

  // The 1 s delay keeps the sync running when the second tap comes.
  backend->regionScript.fallback = {1s, api::RegionSnapshot{{region("JP")}, scheduler.now()}, ""};
  view.sync();
  scheduler.advance(10ms);
  EXPECT_TRUE(view.syncing());
  const int before = backend->regionScript.calls;
  view.sync();
  scheduler.advance(10ms);
  EXPECT_EQ(backend->regionScript.calls, before) << "a tap while syncing is ignored";
  scheduler.advance(2s);
  EXPECT_FALSE(view.syncing());
  EXPECT_TRUE(view.hasRegions());
  EXPECT_NE(view.syncedText(), "Not synced");

  EXPECT_EQ(view.modeText(), "Smart Mode");
  // The mode is passed as an int, and the 10 ms advance lets the page apply it before the checks.
  view.selectMode(int(NetworkMode::global));
  scheduler.advance(10ms);
  EXPECT_EQ(view.mode(), int(NetworkMode::global));
  EXPECT_EQ(view.modeText(), "Global Mode");
  EXPECT_EQ(view.modeDescription(), qs(en().networkModeDesc(NetworkMode::global)));
}

}  // namespace
}  // namespace miraxo::ui
