#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <QVector>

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
    int findRow(const void* data) const;
    int appendRow(void* data);
    void removeRowAt(int row);
    void removeAll();

    void setDropHighlight(int row, bool on);
    bool isDropHighlighted(int row) const { return row >= 0 && row == m_dropRow; }
    void redrawRow(int row);

private:
    CZVListView* m_view;
    QStringList m_titles;
    QVector<void*> m_rows;
    int m_dropRow = -1;
};

} // namespace obrix
