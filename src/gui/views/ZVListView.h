#pragma once

#include "views/CommandTarget.h"
#include "views/ViewBroadcast.h"
#include "views/ZVViewItem.h"

#include <QIcon>
#include <QPointer>
#include <QTreeView>

#include <memory>
#include <optional>
#include <vector>

class QMenu;

namespace obrix {

class DragImage;
class ZVRowModel;

using ZVItemList = std::vector<std::unique_ptr<CZVViewItem>>;

// The list view all panes derive from: a report-style list whose rows hold
// only the address of the object they show, the view's current item, the
// reaction to the document's broadcast and to status changes, selection,
// label editing, context menus and dragging rows between any two list views
// of the process. A subclass supplies its rows (FillRows, CreateRowItem),
// their texts (GetCellText, GetCellImage) and what may be dropped on it.
class CZVListView : public QTreeView, public DocumentObserver, public CommandTarget {
    Q_OBJECT
public:
    explicit CZVListView(ViewBroadcast* document, QWidget* parent = nullptr);
    ~CZVListView() override;

    virtual bool ShowDropTarget(int row, int previousRow, bool canDrop);
    virtual void ScrollAroundRow(int row);
    virtual int FindRow(const void* data) const;
    virtual std::unique_ptr<CZVListItem> CreateRowItem(int row);
    virtual QMenu* GetContextMenu();
    virtual void RedrawRow(int row);
    virtual int GetSelectedRow() const;
    virtual int GetFocusedRow() const;
    virtual int SelectOnly(int row);
    virtual int SelectItem(const CZVViewItem& item);
    virtual void DeleteSelectedRows();
    virtual bool CanDrop(const ZVItemList& items, int row);
    virtual void Drop(const ZVItemList& items, int row);
    virtual void DropOnList(CZVListView* target);
    virtual int InsertRow(const CZVViewItem& item);
    virtual void ShowSelectionCount();
    virtual bool IsRowValid(int row, void* data);
    virtual void FillRows(bool updateOnly);
    virtual void AddOrUpdateRow(const CZVViewItem& item, bool updateOnly);
    virtual void DeselectAll();
    virtual void DeleteSelected();
    virtual void UpdateDeleteCommand(CommandState& state);
    virtual void OpenSelected();
    virtual void Refresh(bool updateOnly);

    // Cell contents, asked for when a cell is painted.
    virtual QString GetCellText(int row, int column, void* data);
    virtual int GetCellImage(int row, void* data);

    // Label editing: a subclass runs the base first, then checks and stores
    // the text; false refuses the edit. No text means the edit was cancelled.
    virtual bool OnBeginLabelEdit(int row);
    virtual bool OnEndLabelEdit(int row, const std::optional<QString>& text);
    // A refused rename: once the editor and the message about it have
    // closed, the editor opens again on the row with the refused text, so
    // that the user can mend it.
    void keepLabelEditorOn(int row, const QString& text);

    // The default reaction to the document's broadcast.
    virtual void OnUpdate(DocumentObserver* sender, int hint, const CZVViewItem* item);
    // The document's broadcast arrives here and goes on to OnUpdate.
    void onUpdate(DocumentObserver* sender, int hint, const ViewItem* item) override;
    // Broadcasts through the document (no-op without one).
    void broadcast(DocumentObserver* sender, int hint, const CZVViewItem* item);

    bool OnCommand(int id) override;
    bool OnUpdateCommand(int id, CommandState& state) override;

    // The poller's status-change notification (wParam). A view whose rows
    // show queue data refreshes what changed; by default the rows update.
    virtual void OnStatusChanged(int wParam);

    CZVViewItem& currentItem() { return m_currentItem; }
    const CZVViewItem& currentItem() const { return m_currentItem; }
    ViewBroadcast* document() const { return m_document; }
    int rowCount() const;
    void* rowData(int row) const;
    int selectedCount() const;
    std::vector<int> selectedRows() const;
    bool isEditingLabel() const { return m_editing; }
    int sortColumn() const { return m_sortColumn; }
    int dropTargetRow() const { return m_dropTargetRow; }
    void setDropTargetRow(int row) { m_dropTargetRow = row; }
    bool isDropHighlighted(int row) const;
    QIcon cellIcon(int row, void* data);
    const QVector<QIcon>& imageList() const { return m_images; }

    // The drag protocol, driven by the mouse handlers; public so that other
    // drag sources and tests can reach each step.
    void beginDrag(int row, QPoint globalStart);
    void dragMoveTo(QPoint global);
    void endDragAt(QPoint global);
    bool isDragging() const { return m_dragging; }
    int dragSourceRow() const { return m_dragSourceRow; }
    const DragImage* dragImage() const { return m_dragImage.get(); }
    bool dragImageIsMulti() const { return m_dragImageMulti; }

    // Shows the context menu at a screen point; (-1, -1) stands for a
    // missing mouse position.
    void showContextMenuAt(QPoint global);
    QPoint lastContextMenuPos() const { return m_lastMenuPos; }

    // Row-validity check for a cell request: false when the row is going.
    bool checkRowOnPaint(int row, int column);
    void labelEditCommitted(int row, const QString& text);

protected:
    void setColumns(const QStringList& titles, const QVector<int>& widths = {});
    // Runs when the view receives the keyboard focus, after the base rules.
    virtual void OnSetFocus() {}
    virtual void OnColumnClick(int column);
    // The frame's status pane, when the main window is a frame window.
    void setStatusText(const QString& text);

    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    // A pane without the focus draws its selection in the inactive colours.
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                 const QModelIndex& index) const override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

    ZVRowModel* rowModel() const { return m_model; }
    // True while this view, its viewport or its label editor has the focus.
    bool hasFocusWithin() const;

private:
    void applyInactiveSelectionColours();
    void onFocusChanged(QWidget* old, QWidget* now);
    void removeStaleRow(void* data);
    void reopenLabelEditor(void* data, const QString& text);
    void updateTargetWhileDragging(QPoint global);

    ViewBroadcast* m_document;
    ZVRowModel* m_model;
    QVector<QIcon> m_images;
    bool m_editing = false;
    bool m_editCommitted = false;
    std::unique_ptr<DragImage> m_dragImage;
    bool m_dragImageMulti = false;
    bool m_dragging = false;
    int m_dragSourceRow = -1;
    int m_dropTargetRow = -1;
    QPointer<QWidget> m_windowUnderCursor;
    int m_sortColumn = 0;
    CZVViewItem m_currentItem;
    QPoint m_pressPos;
    int m_pressRow = -1;
    QPoint m_lastMenuPos{-1, -1};
    std::vector<void*> m_staleRows;
};

} // namespace obrix
