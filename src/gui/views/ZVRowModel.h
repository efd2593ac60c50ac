#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <QVector>

#include <unordered_map>
#include <vector>

namespace obrix {

class CZVListView;

// The rows of a list view: each row holds only the address of the object it
// shows. Texts and icons are asked of the view whenever a cell is painted.
class ZVRowModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit ZVRowModel(CZVListView* view);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void setColumns(const QStringList& titles);
    const QStringList& columns() const { return m_titles; }

    void* rowData(int row) const;
    // Constant time: rows are indexed by the object they show.
    int findRow(const void* data) const;
    int appendRow(void* data);
    void removeRowAt(int row);
    // Removes the given rows (ascending, no repeats) at once: a few ranges
    // are removed as such, a scattered selection by one reset.
    void removeRows(const std::vector<int>& rows);
    void removeAll();
    // Replaces every row at once (one reset).
    void setRows(const std::vector<void*>& rows);
    // Moves one row to position `to`; selection and focus follow it.
    void moveRow(int from, int to);
    // Puts the rows in a new order: position i receives the row that was at
    // order[i]. Selection and focus follow their rows.
    void reorderRows(const std::vector<std::size_t>& order);
    const QVector<void*>& rows() const { return m_rows; }

    void setDropHighlight(int row, bool on);
    bool isDropHighlighted(int row) const { return row >= 0 && row == m_dropRow; }
    void redrawRow(int row);

private:
    // Re-indexes the rows from `first` on, after they moved or went.
    void reindexFrom(int first);
    void reindexAll();

    CZVListView* m_view;
    QStringList m_titles;
    QVector<void*> m_rows;
    // The first row of each object.
    std::unordered_map<const void*, int> m_rowOf;
    int m_dropRow = -1;
};

} // namespace obrix
