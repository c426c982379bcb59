/*
 * A list model whose rows are maps; each role is the constructor's name at Qt::UserRole plus its
 * index. setRows chooses between updating rows in place when the count stays the same and a full
 * reset when it changes. It does neither when the new rows equal the old ones.
 */
#include "app/ui/backends/messages/row_model.h"

namespace miraxo::ui {

RowModel::RowModel(QStringList roles, QObject* parent)
    : QAbstractListModel(parent), _roles(std::move(roles)) {}

void RowModel::setRows(QVector<QVariantMap> rows) {
  // Five rows to five with one read flag flipped gives dataChanged over rows 0–4. Five to six
  // gives a reset and countChanged.
  if (rows.size() == _rows.size()) {
    if (rows == _rows) return;
    _rows = std::move(rows);
    // The whole range is signalled, not only the rows that changed.
    if (!_rows.isEmpty()) emit dataChanged(index(0), index(count() - 1));
    return;
  }
  beginResetModel();
  _rows = std::move(rows);
  endResetModel();
  emit countChanged();
}

QVariantMap RowModel::row(int index) const {
  return index >= 0 && index < count() ? _rows[index] : QVariantMap{};
}

int RowModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : count();
}

QVariant RowModel::data(const QModelIndex& index, int role) const {
  // Role Qt::UserRole + 2 is column 2, the third name in the role list.
  const int column = role - Qt::UserRole;
  if (!index.isValid() || index.row() >= count() || column < 0 || column >= _roles.size()) return {};
  // A row without that key gives an invalid QVariant.
  return _rows[index.row()].value(_roles[column]);
}

QHash<int, QByteArray> RowModel::roleNames() const {
  QHash<int, QByteArray> names;
  for (int i = 0; i < _roles.size(); ++i) names.insert(Qt::UserRole + i, _roles[i].toUtf8());
  return names;
}

}  // namespace miraxo::ui
