#pragma once
// A list model of plain rows: each row a map from the role names given at
// construction to values. The services screens fill it from their view
// logic; QML reads `model.<role>` in delegates.

#include <QAbstractListModel>
#include <QStringList>
#include <QVariantMap>
#include <QVector>

namespace miraxo::ui {

class RowModel : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  explicit RowModel(QStringList roles, QObject* parent = nullptr);

  // Replaces the rows; rows that keep their count are updated in place so
  // that delegates (and their hover or animation state) survive.
  void setRows(QVector<QVariantMap> rows);
  const QVector<QVariantMap>& rows() const { return _rows; }
  int count() const { return static_cast<int>(_rows.size()); }
  Q_INVOKABLE QVariantMap row(int index) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 signals:
  void countChanged();

 private:
  QStringList _roles;
  QVector<QVariantMap> _rows;
};

}  // namespace miraxo::ui
