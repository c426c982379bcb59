#pragma once
// The network dashboard's view values: the three summary cards, the mode
// buttons, the automatic-selection button and the regions grouped by
// continent (Asia, Europe and North America first, even when empty; other
// continents after them in the order they first appear).

#include <QtQml/qqmlregistration.h>

#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <string>
#include <utility>
#include <vector>

#include "app/api/region_records.h"
#include "app/ui/backends/home/page_binding.h"

namespace miraxo::ui {

using RegionGroups = std::vector<std::pair<std::string, std::vector<api::ApiRegion>>>;

// The regions by continent name as the backend sends it; a region without
// one goes under "其他".
RegionGroups buildGrouped(const std::vector<api::ApiRegion>& regions);

// One row per continent: `heading` (localised) and `tiles`, each tile a map
// of code, name, flag (a qrc URL, "" for none) and selected.
class RegionGroupModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the network dashboard's view")

 public:
  enum Role { HeadingRole = Qt::UserRole + 1, TilesRole };
  using QAbstractListModel::QAbstractListModel;

  struct Row {
    QString heading;
    QVariantList tiles;
  };
  void reset(std::vector<Row> rows);
  const std::vector<Row>& rows() const { return _rows; }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 private:
  std::vector<Row> _rows;
};

class NetworkDashboardView : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QObject* page READ page WRITE setPage NOTIFY pageChanged)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString regionLabel READ regionLabel NOTIFY changed)
  Q_PROPERTY(QString regionText READ regionText NOTIFY changed)
  Q_PROPERTY(QString modeLabel READ modeLabel NOTIFY changed)
  Q_PROPERTY(QString modeText READ modeText NOTIFY changed)
  Q_PROPERTY(QString syncedLabel READ syncedLabel NOTIFY changed)
  Q_PROPERTY(QString syncedText READ syncedText NOTIFY changed)
  Q_PROPERTY(bool syncing READ syncing NOTIFY changed)
  Q_PROPERTY(QString selectModeLabel READ selectModeLabel NOTIFY changed)
  Q_PROPERTY(QString smartTitle READ smartTitle NOTIFY changed)
  Q_PROPERTY(QString globalTitle READ globalTitle NOTIFY changed)
  Q_PROPERTY(int mode READ mode NOTIFY changed)
  Q_PROPERTY(QString modeDescription READ modeDescription NOTIFY changed)
  Q_PROPERTY(QString autoLabel READ autoLabel NOTIFY changed)
  Q_PROPERTY(bool autoSelect READ autoSelect NOTIFY changed)
  Q_PROPERTY(QString autoButtonText READ autoButtonText NOTIFY changed)
  Q_PROPERTY(QString autoHint READ autoHint NOTIFY changed)
  Q_PROPERTY(bool hasRegions READ hasRegions NOTIFY changed)
  Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)
  Q_PROPERTY(RegionGroupModel* groups READ groups CONSTANT)

 public:
  explicit NetworkDashboardView(QObject* parent = nullptr);

  QObject* page() const { return _binding.page(); }
  void setPage(QObject* page);

  QString title() const { return _title; }
  QString regionLabel() const { return _regionLabel; }
  QString regionText() const { return _regionText; }
  QString modeLabel() const { return _modeLabel; }
  QString modeText() const { return _modeText; }
  QString syncedLabel() const { return _syncedLabel; }
  QString syncedText() const { return _syncedText; }
  bool syncing() const { return _syncing; }
  QString selectModeLabel() const { return _selectModeLabel; }
  QString smartTitle() const { return _smartTitle; }
  QString globalTitle() const { return _globalTitle; }
  int mode() const { return _mode; }
  QString modeDescription() const { return _modeDescription; }
  QString autoLabel() const { return _autoLabel; }
  bool autoSelect() const { return _autoSelect; }
  QString autoButtonText() const { return _autoButtonText; }
  QString autoHint() const { return _autoHint; }
  bool hasRegions() const { return _hasRegions; }
  QString emptyText() const { return _emptyText; }
  RegionGroupModel* groups() { return &_groups; }

  // A region tile: automatic selection goes off and the region is chosen.
  Q_INVOKABLE void selectRegion(const QString& code);
  // A mode button; the page is asked even for the current mode.
  Q_INVOKABLE void selectMode(int mode);
  Q_INVOKABLE void toggleAutoSelect();
  // The sync symbol; ignored while a sync runs.
  Q_INVOKABLE void sync();

 signals:
  void pageChanged();
  void changed();

 private:
  void refresh();

  PageBinding _binding;
  RegionGroupModel _groups;
  // The grouping is rebuilt only for a new region list.
  std::vector<api::ApiRegion> _groupedFrom;
  RegionGroups _grouped;
  QString _title, _regionLabel, _regionText, _modeLabel, _modeText, _syncedLabel, _syncedText;
  QString _selectModeLabel, _smartTitle, _globalTitle, _modeDescription, _autoLabel, _autoButtonText;
  QString _autoHint, _emptyText;
  bool _syncing = false;
  bool _autoSelect = true;
  bool _hasRegions = false;
  int _mode = 0;
};

}  // namespace miraxo::ui
