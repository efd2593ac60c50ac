/*
 * Keeps a list view's rows as a vector of object addresses, with a hash index beside it that turns
 * an address back into a row number. Cell requests go through the view's row check before the view
 * is asked for text or icon, and an edited label goes back to the view. Row changes are announced
 * through Qt's begin and end calls, a reset or a layout change. Which one is used decides whether
 * selection survives: a reset drops it, the others carry it along.
 */
#include "views/ZVRowModel.h"

#include "views/ZVListView.h"

#include <QApplication>
#include <QBrush>
#include <QPalette>

#include <algorithm>
#include <limits>

namespace obrix {

ZVRowModel::ZVRowModel(CZVListView* view) : QAbstractTableModel(view), m_view(view) {}

int ZVRowModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

int ZVRowModel::columnCount(const QModelIndex& parent) const {
    // One column exists even before titles are set, because column 0 carries the icon and the
    // editable label.
    return parent.isValid() ? 0 : std::max<int>(1, int(m_titles.size()));
}

QVariant ZVRowModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return {};
    const int row = index.row();
    switch (role) {
    // The edit role shares the display text, so the label editor opens on what the cell shows.
    case Qt::DisplayRole:
    case Qt::EditRole:
    case Qt::DecorationRole:
    // A cell's whole text, which a narrow column cuts (a failed computer's
    // reason, a long status).
    case Qt::ToolTipRole:
        break;
    // The colour roles return before the row check below, since they need only the row number and
    // not the object.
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
    // The view gives no verdict back, so true is returned in any case; dataChanged then makes the
    // cell ask the view for its text again.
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
    const auto it = m_rowOf.find(data);
    return it == m_rowOf.end() ? -1 : it->second;
}

// The first pass marks the addresses in the range, so that the second can tell a first sighting
// from a repeat: if rows 2 to 4 hold A, B, A, then A gets 2 and B gets 3. Addresses that have left
// the list are not erased here; the caller does that.
void ZVRowModel::reindexFrom(int first) {
    constexpr int kUnset = std::numeric_limits<int>::max();
    for (int i = first; i < int(m_rows.size()); ++i)
        m_rowOf[m_rows[i]] = kUnset;
    for (int i = first; i < int(m_rows.size()); ++i) {
        int& at = m_rowOf[m_rows[i]];
        if (at == kUnset)
            at = i;
    }
}

void ZVRowModel::reindexAll() {
    m_rowOf.clear();
    m_rowOf.reserve(std::size_t(m_rows.size()));
    // try_emplace keeps an existing entry, so walking upwards leaves a repeated address at its
    // lowest row.
    for (int i = 0; i < int(m_rows.size()); ++i)
        m_rowOf.try_emplace(m_rows[i], i);
}

int ZVRowModel::appendRow(void* data) {
    const int row = int(m_rows.size());
    beginInsertRows({}, row, row);
    m_rows.push_back(data);
    m_rowOf.try_emplace(data, row);
    endInsertRows();
    return row;
}

void ZVRowModel::removeRowAt(int row) {
    if (row < 0 || row >= int(m_rows.size()))
        return;
    beginRemoveRows({}, row, row);
    void* data = m_rows[row];
    m_rows.remove(row);
    // Erased only if the entry names this very row. With rows A, B, A, removing row 0 erases A,
    // and the re-indexing then enters B at 0 and A at 1.
    if (auto it = m_rowOf.find(data); it != m_rowOf.end() && it->second == row)
        m_rowOf.erase(it);
    reindexFrom(row);
    if (m_dropRow == row)
        m_dropRow = -1;
    else if (m_dropRow > row)
        --m_dropRow;
    endRemoveRows();
}

void ZVRowModel::removeRows(const std::vector<int>& rows) {
    // Contiguous ranges, highest first, so that earlier indexes stay valid.
    std::vector<std::pair<int, int>> ranges;
    // Rows 2, 3, 4, 7 become the ranges 2-4 and 7-7. A row out of bounds, or not above the last
    // one taken, is skipped.
    for (int r : rows) {
        if (r < 0 || r >= int(m_rows.size()))
            continue;
        if (!ranges.empty() && ranges.back().second + 1 == r)
            ranges.back().second = r;
        else if (ranges.empty() || r > ranges.back().second)
            ranges.emplace_back(r, r);
    }
    if (ranges.empty())
        return;
    constexpr std::size_t kMaxSeparateRanges = 8;
    // Removing range by range keeps the selection of the remaining rows, but each range costs its
    // own notifications and a shift of the rows behind it. Beyond eight ranges, one pass under a
    // reset replaces that.
    if (ranges.size() <= kMaxSeparateRanges) {
        for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
            const auto [first, last] = *it;
            beginRemoveRows({}, first, last);
            for (int r = first; r <= last; ++r)
                if (auto f = m_rowOf.find(m_rows[r]); f != m_rowOf.end() && f->second == r)
                    m_rowOf.erase(f);
            m_rows.erase(m_rows.begin() + first, m_rows.begin() + last + 1);
            // A drop row behind the range moves up by the range's length: 9 becomes 6 when rows
            // 2-4 go.
            if (m_dropRow >= first && m_dropRow <= last)
                m_dropRow = -1;
            else if (m_dropRow > last)
                m_dropRow -= last - first + 1;
            // The index of the rows after this range is put right once below;
            // until then nothing reads it.
            endRemoveRows();
        }
        reindexAll();
        return;
    }
    beginResetModel();
    std::vector<bool> gone(std::size_t(m_rows.size()));
    for (const auto& [first, last] : ranges)
        for (int r = first; r <= last; ++r)
            gone[std::size_t(r)] = true;
    // Compacts in place: out never overtakes i, so no row is overwritten before it has been read.
    int out = 0;
    for (int i = 0; i < int(m_rows.size()); ++i)
        if (!gone[std::size_t(i)])
            m_rows[out++] = m_rows[i];
    m_rows.resize(out);
    m_dropRow = -1;
    reindexAll();
    endResetModel();
}

void ZVRowModel::removeAll() {
    beginResetModel();
    m_rows.clear();
    m_rowOf.clear();
    m_dropRow = -1;
    endResetModel();
}

void ZVRowModel::setRows(const std::vector<void*>& rows) {
    beginResetModel();
    m_rows = QVector<void*>(rows.begin(), rows.end());
    m_dropRow = -1;
    reindexAll();
    endResetModel();
}

// `to` is the row's final position. With A, B, C, D, moving 1 to 3 gives A, C, D, B, and moving 3
// to 1 gives A, D, B, C.
void ZVRowModel::moveRow(int from, int to) {
    const int n = int(m_rows.size());
    if (from < 0 || from >= n || to < 0 || to >= n || from == to)
        return;
    // The destination counts rows as they are before the move.
    beginMoveRows({}, from, from, {}, to > from ? to + 1 : to);
    if (from < to)
        std::rotate(m_rows.begin() + from, m_rows.begin() + from + 1, m_rows.begin() + to + 1);
    else
        std::rotate(m_rows.begin() + to, m_rows.begin() + from, m_rows.begin() + from + 1);
    reindexFrom(std::min(from, to));
    m_dropRow = -1;
    endMoveRows();
}

// `order` must name each old row exactly once; only its length is checked.
void ZVRowModel::reorderRows(const std::vector<std::size_t>& order) {
    if (order.size() != std::size_t(m_rows.size()))
        return;
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<int> newRowOf(order.size());
    QVector<void*> rows(m_rows.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        rows[qsizetype(i)] = m_rows[qsizetype(order[i])];
        // The inverse of order: for {2, 0, 1}, old row 2 goes to 0, old row 0 to 1 and old row 1
        // to 2.
        newRowOf[order[i]] = int(i);
    }
    m_rows = std::move(rows);
    reindexAll();
    m_dropRow = -1;
    // Read only after layoutAboutToBeChanged, because selection models may create their persistent
    // indexes in answer to that signal. The indexes still carry old row numbers here.
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& i : from)
        to.push_back(index(newRowOf[std::size_t(i.row())], i.column()));
    changePersistentIndexList(from, to);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// Switching a row off has no effect once another row is lit, so the new row may be lit before the
// old one is cleared. No repaint is triggered here.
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
