#include "views/ZVRowModel.h"

#include "views/ZVListView.h"

#include <QApplication>
#include <QBrush>
#include <QPalette>

namespace obrix {

ZVRowModel::ZVRowModel(CZVListView* view) : QAbstractTableModel(view), m_view(view) {}

int ZVRowModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

int ZVRowModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : std::max<int>(1, int(m_titles.size()));
}

QVariant ZVRowModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return {};
    const int row = index.row();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
    case Qt::DecorationRole:
        break;
    case Qt::BackgroundRole:
        if (isDropHighlighted(row))
            return QApplication::palette().brush(QPalette::Highlight);
        return {};
    case Qt::ForegroundRole:
        if (isDropHighlighted(row))
            return QApplication::palette().brush(QPalette::HighlightedText);
        return {};
    default:
        return {};
    }
    if (role == Qt::DecorationRole && index.column() != 0)
        return {};
    // The row-validity check runs before the subclass fills the cell.
    if (!m_view->checkRowOnPaint(row, index.column()))
        return {};
    if (role == Qt::DecorationRole)
        return m_view->cellIcon(row, m_rows[row]);
    return m_view->GetCellText(row, index.column(), m_rows[row]);
}

bool ZVRowModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !index.isValid() || index.column() != 0)
        return false;
    m_view->labelEditCommitted(index.row(), value.toString());
    Q_EMIT dataChanged(index, index);
    return true;
}

Qt::ItemFlags ZVRowModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == 0)
        f |= Qt::ItemIsEditable;
    return f;
}

QVariant ZVRowModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return section < m_titles.size() ? QVariant(m_titles[section]) : QVariant();
}

void ZVRowModel::setColumns(const QStringList& titles) {
    beginResetModel();
    m_titles = titles;
    endResetModel();
}

void* ZVRowModel::rowData(int row) const {
    return row >= 0 && row < int(m_rows.size()) ? m_rows[row] : nullptr;
}

int ZVRowModel::findRow(const void* data) const {
    for (int i = 0; i < int(m_rows.size()); ++i)
        if (m_rows[i] == data)
            return i;
    return -1;
}

int ZVRowModel::appendRow(void* data) {
    const int row = int(m_rows.size());
    beginInsertRows({}, row, row);
    m_rows.push_back(data);
    endInsertRows();
    return row;
}

void ZVRowModel::removeRowAt(int row) {
    if (row < 0 || row >= int(m_rows.size()))
        return;
    beginRemoveRows({}, row, row);
    m_rows.remove(row);
    if (m_dropRow == row)
        m_dropRow = -1;
    else if (m_dropRow > row)
        --m_dropRow;
    endRemoveRows();
}

void ZVRowModel::removeAll() {
    beginResetModel();
    m_rows.clear();
    m_dropRow = -1;
    endResetModel();
}

void ZVRowModel::setDropHighlight(int row, bool on) {
    if (on)
        m_dropRow = row;
    else if (m_dropRow == row)
        m_dropRow = -1;
}

void ZVRowModel::redrawRow(int row) {
    if (row < 0 || row >= int(m_rows.size()))
        return;
    Q_EMIT dataChanged(index(row, 0), index(row, columnCount() - 1));
}

} // namespace obrix
