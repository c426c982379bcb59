#pragma once
// The connection logs sheet's backend: the latest snapshot of the page's core,
// the limit and filter choices (they live as long as the sheet), the exit
// probe and clear buttons' busy flags, and the texts and chips the sheet
// shows. The operations themselves are the page's DiagnosticsTools.

#include <QtQml/qqmlregistration.h>

#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <optional>

#include "app/controller/diagnostics_tools.h"
#include "app/ui/backends/logs/log_filter.h"

namespace miraxo::ui {

class LogEntriesModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Role { LevelRole = Qt::UserRole + 1, TimestampRole, MessageRole, ToneRole };
  using QAbstractListModel::QAbstractListModel;
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;
  void set(std::vector<core::ConnectionLogEntry> entries, QString noTimestamp);

 private:
  std::vector<core::ConnectionLogEntry> _entries;
  QString _noTimestamp;
};

class LogsSheetBackend : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // The page's DiagnosticsTools.
  Q_PROPERTY(QObject* tools READ toolsObject WRITE setToolsObject NOTIFY toolsChanged)
  // The page's protocol choice (Enums.Protocol), named in the header chip.
  Q_PROPERTY(int protocol READ protocol WRITE setProtocol NOTIFY textsChanged)
  Q_PROPERTY(QString protocolText READ protocolText NOTIFY textsChanged)
  Q_PROPERTY(bool loading READ loading NOTIFY viewChanged)
  // "Failed to read logs: ..." when the last read failed, else empty.
  Q_PROPERTY(QString readError READ readError NOTIFY viewChanged)
  // The snapshot's own problem, shown in the amber box.
  Q_PROPERTY(QString snapshotError READ snapshotError NOTIFY viewChanged)
  Q_PROPERTY(int limit READ limit NOTIFY viewChanged)
  Q_PROPERTY(int total READ total NOTIFY viewChanged)
  // [{value, label, selected}] for the limit, category and level chip rows.
  Q_PROPERTY(QVariantList limitChips READ limitChips NOTIFY viewChanged)
  Q_PROPERTY(QVariantList categoryChips READ categoryChips NOTIFY viewChanged)
  Q_PROPERTY(QVariantList levelChips READ levelChips NOTIFY viewChanged)
  Q_PROPERTY(QAbstractListModel* entries READ entriesModel CONSTANT)
  Q_PROPERTY(int shownCount READ shownCount NOTIFY viewChanged)
  Q_PROPERTY(bool clearing READ clearing NOTIFY busyChanged)
  Q_PROPERTY(bool probing READ probing NOTIFY busyChanged)
  // The virtual adapter notice's three sections: [{title, items: [..]}].
  Q_PROPERTY(QVariantList tunInfoSections READ tunInfoSections NOTIFY textsChanged)

 public:
  explicit LogsSheetBackend(QObject* parent = nullptr);

  // Starts a new read; an older one still running is dropped when it ends.
  Q_INVOKABLE void reload();
  Q_INVOKABLE void chooseLimit(int limit);
  Q_INVOKABLE void chooseCategory(int category);
  Q_INVOKABLE void chooseLevel(int level);
  Q_INVOKABLE void probeExitIp();
  Q_INVOKABLE void clearLogs();

  controller::DiagnosticsTools* tools() const { return _tools; }
  void setTools(controller::DiagnosticsTools* tools);
  QObject* toolsObject() const { return _tools; }
  void setToolsObject(QObject* tools) { setTools(qobject_cast<controller::DiagnosticsTools*>(tools)); }
  int protocol() const { return _protocol; }
  void setProtocol(int protocol);
  QString protocolText() const;
  bool loading() const { return _loading; }
  QString readError() const { return _readError; }
  QString snapshotError() const { return _snapshotError; }
  int limit() const { return _limit; }
  int total() const { return _view.total; }
  QVariantList limitChips() const;
  QVariantList categoryChips() const;
  QVariantList levelChips() const;
  LogEntriesModel* entries() { return &_entries; }
  QAbstractListModel* entriesModel() { return &_entries; }
  int shownCount() const { return static_cast<int>(_view.entries.size()); }
  bool clearing() const { return _clearing; }
  bool probing() const { return _probing; }
  QVariantList tunInfoSections() const;

  // The stored choices (the ones in use may have fallen back to all).
  LogCategory selectedCategory() const { return _category; }
  LogLevelFilter selectedLevel() const { return _level; }
  const LogSheetView& view() const { return _view; }

 signals:
  void toolsChanged();
  void textsChanged();
  void viewChanged();
  void busyChanged();

 private:
  QCoro::Task<void> _load();
  QCoro::Task<void> _probe();
  QCoro::Task<void> _clear();
  void _rebuild();

  QPointer<controller::DiagnosticsTools> _tools;
  int _protocol = 0;
  int _loadSerial = 0;
  bool _loading = false;
  QString _readError;
  QString _snapshotError;
  std::vector<core::ConnectionLogEntry> _snapshotEntries;
  int _limit = kDefaultLogLimit;
  LogCategory _category = LogCategory::all;
  LogLevelFilter _level = LogLevelFilter::all;
  LogSheetView _view;
  LogEntriesModel _entries;
  bool _clearing = false;
  bool _probing = false;
};

}  // namespace miraxo::ui
