/*
 * Gives a tree view the behaviour of a flat list whose rows each carry an opaque data pointer:
 * filling, selection, label editing, icons, focus colours and dragging between lists. Rows are
 * looked up by that pointer, because their numbers shift with each refill or removal. Hooks such
 * as FillRows, CanDrop and Drop have empty or neutral defaults here. Changes go out through
 * broadcast to the document, and hints come in through onUpdate and OnUpdate, which end in a
 * refresh. Work that must not run inside a paint or an open editor is queued and looks its row up
 * again when it runs.
 */
#include "views/ZVListView.h"

#include "app/DesktopPaletteWatch.h"

#include "resources/Pictures.h"
#include "resources/ResourceIds.h"
#include "views/DragImage.h"
#include "views/ZVRowModel.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QStatusBar>
#include <QStyledItemDelegate>

#include <algorithm>

namespace obrix {

namespace {
// Rows are appended at the end, as when asking for position 32000.
constexpr QPoint kDragHotSpot(8, 8);

// The label editor keeps the keys it edits with, although the main window
// has them as shortcuts (Insert, Delete, F2, Ctrl+A...).
class EditorKeys final : public QObject {
public:
    using QObject::QObject;

protected:
    // Qt sends ShortcutOverride before it matches shortcuts; accepting it turns the key into a
    // normal key press for the editor. The false result still lets the editor see the event
    // itself.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::ShortcutOverride)
            return QObject::eventFilter(watched, event);
        auto* key = static_cast<QKeyEvent*>(event);
        if (editorKeepsKey(*key))
            event->accept();
        return false;
    }

private:
    static bool editorKeepsKey(const QKeyEvent& key) {
        const Qt::KeyboardModifiers mods = key.modifiers() & ~Qt::KeypadModifier;
        if (mods & (Qt::AltModifier | Qt::MetaModifier))
            return false;
        // These keys are kept with Ctrl or Shift too, so they are tested before the Ctrl list.
        // Ctrl+Home is kept here and Ctrl+A by the second switch, while Ctrl+F is in neither and
        // stays a shortcut.
        switch (key.key()) {
        case Qt::Key_Insert:
        case Qt::Key_Delete:
        case Qt::Key_Backspace:
        case Qt::Key_Home:
        case Qt::Key_End:
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_F2:
            return true;
        default:
            break;
        }
        if (mods & Qt::ControlModifier) {
            switch (key.key()) {
            case Qt::Key_A:
            case Qt::Key_C:
            case Qt::Key_V:
            case Qt::Key_X:
            case Qt::Key_Y:
            case Qt::Key_Z:
                return true;
            default:
                return false;
            }
        }
        // Text keys.
        return !key.text().isEmpty() && key.text().front().isPrint();
    }
};

class ZVItemDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        // The filter is a child of the editor it watches and is deleted with it, so each new
        // editor gets its own.
        if (editor)
            editor->installEventFilter(new EditorKeys(editor));
        return editor;
    }
};

} // namespace

CZVListView::CZVListView(ViewBroadcast* document, QWidget* parent)
    : QTreeView(parent), m_document(document), m_model(new ZVRowModel(this)) {
    setModel(m_model);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // No click or key opens an editor by itself; renaming starts only from explicit edit calls,
    // which pass AllEditTriggers.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(false);
    setIconSize(QSize(16, 16));
    setFrameShape(QFrame::StyledPanel);
    setItemDelegate(new ZVItemDelegate(this));
    applyInactiveSelectionColours();
    // The colours above were taken from the palette of the time; a new
    // desktop palette gives new ones.
    connect(&DesktopPaletteWatch::instance(), &DesktopPaletteWatch::changed, this, [this] {
        // The default palette first drops the colours set by the earlier call. Otherwise
        // applyInactiveSelectionColours would measure its own old result and keep it.
        setPalette(QPalette());
        applyInactiveSelectionColours();
    });
    m_images = res::viewIcons();
    header()->setSectionsClickable(true);
    header()->setStretchLastSection(true);
    connect(header(), &QHeaderView::sectionClicked, this, [this](int c) { OnColumnClick(c); });
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // The status bar follows the pane with the focus: a change in a pane
        // the user is not in leaves that pane's count in place.
        if (CZVListView* focused = listViewOf(QApplication::focusWidget());
            focused && focused != this && focused->window() == window())
            return;
        ShowSelectionCount();
    });
    connect(qApp, &QApplication::focusChanged, this, &CZVListView::onFocusChanged);
}

CZVListView::~CZVListView() {
    // Qt itself cuts the connections only in the QObject destructor, when this class's members are
    // gone. Cutting them here keeps a focus change during the teardown from reaching
    // onFocusChanged.
    disconnect(qApp, nullptr, this, nullptr);
    if (m_document)
        m_document->detach(this);
    if (QWidget::mouseGrabber() == viewport())
        viewport()->releaseMouse();
    // The override cursor belongs to the application, so a list destroyed in the middle of a drag
    // has to take back the one beginDrag set.
    if (m_dragging)
        QApplication::restoreOverrideCursor();
}

void CZVListView::setColumns(const QStringList& titles, const QVector<int>& widths) {
    m_model->setColumns(titles);
    // Header sections exist only once the model has its columns, so the widths come second.
    // Surplus widths are ignored, and columns without a width keep the default one.
    for (int i = 0; i < widths.size() && i < titles.size(); ++i)
        header()->resizeSection(i, widths[i]);
}

int CZVListView::rowCount() const {
    return m_model->rowCount();
}
void* CZVListView::rowData(int row) const {
    return m_model->rowData(row);
}
bool CZVListView::isDropHighlighted(int row) const {
    return m_model->isDropHighlighted(row);
}

std::vector<int> CZVListView::selectedRows() const {
    // Rows are selected whole, so the ranges give the rows directly (the
    // selection model's own row list is quadratic in scattered selections).
    std::vector<int> rows;
    for (const QItemSelectionRange& range : selectionModel()->selection())
        for (int r = range.top(); r <= range.bottom(); ++r)
            rows.push_back(r);
    // The ranges come in the order of selection, not of rows: 5-6 followed by 2-3 must become 2,
    // 3, 5, 6. GetSelectedRow relies on the first entry being the lowest row and
    // DeleteSelectedRows on the last being the highest.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

int CZVListView::selectedCount() const {
    const QItemSelection selection = selectionModel()->selection();
    // A single range, as after selecting everything, is counted by its height without listing its
    // rows.
    if (selection.size() == 1)
        return selection.front().height();
    return int(selectedRows().size());
}

// Moves the drop highlight from previousRow to row, where -1 stands for no row, and returns
// whether row may take the drop. The caller passes the previous row because it may already have
// stored the new one. The cursor is replaced, not pushed, so one restore at the end of the drag is
// enough.
bool CZVListView::ShowDropTarget(int row, int previousRow, bool canDrop) {
    if (QApplication::overrideCursor())
        QApplication::changeOverrideCursor(canDrop ? Qt::ArrowCursor : Qt::ForbiddenCursor);
    if (previousRow != -1 && previousRow != row) {
        m_model->setDropHighlight(previousRow, false);
        RedrawRow(previousRow);
    }
    bool result = false;
    if (row != -1) {
        m_model->setDropHighlight(row, canDrop);
        result = canDrop;
        RedrawRow(row);
    }
    viewport()->update();
    return result;
}

// Brings both neighbours into view, so that dragging along an edge scrolls the list: at row 7,
// rows 6 and 8 are shown. The first and last rows have one neighbour only.
void CZVListView::ScrollAroundRow(int row) {
    if (row - 1 >= 0)
        scrollTo(m_model->index(row - 1, 0));
    if (row + 1 < rowCount())
        scrollTo(m_model->index(row + 1, 0));
}

int CZVListView::FindRow(const void* data) const {
    return m_model->findRow(data);
}

std::unique_ptr<CZVListItem> CZVListView::CreateRowItem(int row) {
    if (row == -1)
        return nullptr;
    return std::make_unique<CZVListItem>();
}

QMenu* CZVListView::GetContextMenu() {
    return nullptr;
}

void CZVListView::RedrawRow(int row) {
    m_model->redrawRow(row);
}

int CZVListView::GetSelectedRow() const {
    const auto rows = selectedRows();
    return rows.empty() ? -1 : rows.front();
}

int CZVListView::GetFocusedRow() const {
    const QModelIndex i = currentIndex();
    return i.isValid() ? i.row() : -1;
}

// Returns -1 and changes nothing for a row out of range. Unlike SelectItem, it also takes the
// keyboard focus.
int CZVListView::SelectOnly(int row) {
    if (row < 0 || row >= rowCount())
        return -1;
    const QModelIndex index = m_model->index(row, 0);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                 QItemSelectionModel::Rows);
    RedrawRow(row);
    scrollTo(index);
    setFocus(Qt::OtherFocusReason);
    return row;
}

int CZVListView::SelectItem(const CZVViewItem& item) {
    const int row = FindRow(item.GetData());
    if (row == -1)
        return -1;
    const QModelIndex index = m_model->index(row, 0);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                 QItemSelectionModel::Rows);
    scrollTo(index);
    return row;
}

void CZVListView::DeleteSelectedRows() {
    const auto rows = selectedRows();
    if (rows.empty())
        return;
    setUpdatesEnabled(false);
    // At once, not row by row: a list of tens of thousands of rows would
    // take minutes.
    m_model->removeRows(rows);
    scrollToTop();
    setUpdatesEnabled(true);
    // The number counts in the shortened list. After rows 2 and 5 of ten are removed, row 4 is
    // selected, which was row 6 before. After row 0 alone is removed, the request is for -1 and
    // SelectOnly refuses it.
    SelectOnly(rows.back() - 1);
}

bool CZVListView::CanDrop(const ZVItemList&, int) {
    return false;
}
void CZVListView::Drop(const ZVItemList&, int) {}

void CZVListView::DropOnList(CZVListView* target) {
    if (!target)
        return;
    // The highlight is taken off before Drop, while the target still knows its row. This needs
    // m_dragSourceRow, so endDragAt resets that only after this call.
    if (m_dragSourceRow != -1)
        target->ShowDropTarget(-1, target->dropTargetRow(), false);
    ZVItemList items;
    for (int row : selectedRows())
        if (auto item = CreateRowItem(row))
            items.push_back(std::move(item));
    target->Drop(items, target->dropTargetRow());
    broadcast(nullptr, HINT_REFRESH, nullptr);
}

int CZVListView::InsertRow(const CZVViewItem& item) {
    return m_model->appendRow(item.GetData());
}

void CZVListView::ShowSelectionCount() {
    const int selected = selectedCount();
    const int total = rowCount();
    if (selected == 0)
        setStatusText(QStringLiteral("%1 total").arg(total));
    else
        setStatusText(QStringLiteral("%1 of %2 selected").arg(selected).arg(total));
}

void CZVListView::setStatusText(const QString& text) {
    if (auto* frame = qobject_cast<QMainWindow*>(window()))
        frame->statusBar()->showMessage(text);
}

bool CZVListView::IsRowValid(int, void*) {
    return true;
}
void CZVListView::FillRows(bool) {}

// Even with updateOnly an unknown item is appended; the flag only adds a search for an existing
// row first. Without it the item is appended with no check for a duplicate.
void CZVListView::AddOrUpdateRow(const CZVViewItem& item, bool updateOnly) {
    if (updateOnly) {
        const int row = FindRow(item.GetData());
        if (row != -1) {
            RedrawRow(row);
            return;
        }
    }
    InsertRow(item);
}

void CZVListView::DeselectAll() {
    selectionModel()->clearSelection();
}
void CZVListView::DeleteSelected() {}

void CZVListView::UpdateDeleteCommand(CommandState& state) {
    state.enabled = GetSelectedRow() != -1;
}

void CZVListView::OpenSelected() {
    if (m_editing)
        return;
    // With nothing selected the item is null, and the broadcast then makes OnUpdate clear the
    // current item. Otherwise the item lives only until this function returns, so a receiver has
    // to copy what it keeps.
    auto item = CreateRowItem(GetSelectedRow());
    broadcast(nullptr, HINT_CURRENT, item.get());
}

// With updateOnly the rows stay and FillRows(true) brings them up to date, so the selection can
// survive. Otherwise the model is emptied first and the selection goes with it; updates are off
// meanwhile so that the empty list is not painted.
void CZVListView::Refresh(bool updateOnly) {
    if (updateOnly) {
        viewport()->update();
        FillRows(true);
        return;
    }
    setUpdatesEnabled(false);
    m_model->removeAll();
    FillRows(false);
    setUpdatesEnabled(true);
    viewport()->repaint();
}

QString CZVListView::GetCellText(int, int, void*) {
    return {};
}
int CZVListView::GetCellImage(int, void*) {
    return 0;
}

QIcon CZVListView::cellIcon(int row, void* data) {
    const int image = GetCellImage(row, data);
    // An image number below zero or past the end of the icon list means a cell without an icon.
    return image >= 0 && image < m_images.size() ? m_images[image] : QIcon();
}

bool CZVListView::OnBeginLabelEdit(int) {
    m_editing = true;
    return true;
}

// An empty optional means that the edit ended without a committed text; closeEditor passes it.
bool CZVListView::OnEndLabelEdit(int, const std::optional<QString>&) {
    m_editing = false;
    broadcast(nullptr, HINT_REFRESH, nullptr);
    return true;
}

// The document deals in ViewItem and the lists in CZVViewItem: broadcast converts on the way out,
// this function on the way in. Null stays null, since OnUpdate gives it a meaning of its own.
void CZVListView::onUpdate(DocumentObserver* sender, int hint, const ViewItem* item) {
    if (!item) {
        OnUpdate(sender, hint, nullptr);
        return;
    }
    const CZVViewItem received(*item);
    OnUpdate(sender, hint, &received);
}

void CZVListView::broadcast(DocumentObserver* sender, int hint, const CZVViewItem* item) {
    if (!m_document)
        return;
    if (!item) {
        m_document->UpdateAllViews(sender, hint, nullptr);
        return;
    }
    const ViewItem plain = item->toViewItem();
    m_document->UpdateAllViews(sender, hint, &plain);
}

void CZVListView::OnUpdate(DocumentObserver*, int hint, const CZVViewItem* item) {
    switch (hint) {
    // A new current item calls for a full refill, whereas the other hints keep the rows that are
    // there.
    case HINT_CURRENT:
        if (item)
            m_currentItem.CopyFrom(*item);
        else
            m_currentItem.Clear();
        Refresh(false);
        break;
    case HINT_REFRESH:
        Refresh(true);
        break;
    case HINT_SET_ADDED:
        if (item)
            AddOrUpdateRow(*item, true);
        break;
    default:
        break;
    }
}

bool CZVListView::OnCommand(int id) {
    switch (id) {
    case res::ID_EDIT_SELECT_ALL:
        selectAll();
        return true;
    case res::ID_EDIT_RENAME: {
        const int row = GetSelectedRow();
        if (row != -1) {
            setFocus(Qt::OtherFocusReason);
            // The override with three arguments hides this one, hence the qualified name. The base
            // function calls the virtual edit with AllEditTriggers, so the label edit still begins
            // in this class. Column 0 is the one that override handles.
            QTreeView::edit(m_model->index(row, 0));
        }
        return true;
    }
    case res::ID_EDIT_DELETE:
        DeleteSelected();
        return true;
    default:
        return false;
    }
}

// The result says whether the id is known here, not whether the command is enabled; that goes into
// state.
bool CZVListView::OnUpdateCommand(int id, CommandState& state) {
    switch (id) {
    case res::ID_EDIT_SELECT_ALL:
        state.enabled = rowCount() > 0;
        return true;
    case res::ID_EDIT_RENAME:
        state.enabled = GetSelectedRow() != -1;
        return true;
    case res::ID_EDIT_DELETE:
        UpdateDeleteCommand(state);
        return true;
    default:
        return false;
    }
}

void CZVListView::OnStatusChanged(int wParam) {
    Refresh(wParam != 0);
}

// Nothing is sorted here: the column is stored and the rows are built anew by FillRows, which
// decides their order.
void CZVListView::OnColumnClick(int column) {
    m_sortColumn = column;
    setUpdatesEnabled(false);
    m_model->removeAll();
    FillRows(false);
    setUpdatesEnabled(true);
    viewport()->update();
}

bool CZVListView::checkRowOnPaint(int row, int column) {
    // One cell speaks for the whole row: with several columns only column 1 asks IsRowValid, and
    // the others are reported valid at once. A list with a single column asks for that one.
    if (m_model->columnCount() > 1 && column != 1)
        return true;
    void* data = m_model->rowData(row);
    // A row already waiting for its removal is refused at once, so repeated paints do not queue a
    // second removal.
    if (std::find(m_staleRows.begin(), m_staleRows.end(), data) != m_staleRows.end())
        return false;
    if (IsRowValid(row, data))
        return true;
    // The model must not change its rows while it answers a paint request:
    // the removal runs as a queued call, with the same visible result.
    m_staleRows.push_back(data);
    QMetaObject::invokeMethod(
        this, [this, data] { removeStaleRow(data); }, Qt::QueuedConnection);
    return false;
}

void CZVListView::removeStaleRow(void* data) {
    // The pointer leaves the waiting list even if its row has gone by now. Left there, it would
    // make a later row with the same pointer be refused at each check.
    m_staleRows.erase(std::remove(m_staleRows.begin(), m_staleRows.end(), data), m_staleRows.end());
    const int row = FindRow(data);
    if (row == -1)
        return;
    m_model->removeRowAt(row);
    scrollTo(m_model->index(0, 0));
    if (row < rowCount())
        scrollTo(m_model->index(row, 0));
    viewport()->update();
    // The pointer is only compared, not followed. If it was the current item, the null item tells
    // the document's views that there is none any more.
    if (m_currentItem.GetData() == data) {
        m_currentItem.Clear();
        broadcast(nullptr, HINT_CURRENT, nullptr);
    }
}

// Opens the label editor again with the text the user typed. The call is queued so that the
// present editor can close first, and it carries the data pointer because the row may have moved
// by then.
void CZVListView::keepLabelEditorOn(int row, const QString& text) {
    // Only for the text of an open editor.
    void* data = rowData(row);
    if (!data || state() != EditingState)
        return;
    QMetaObject::invokeMethod(
        this, [this, data, text] { reopenLabelEditor(data, text); }, Qt::QueuedConnection);
}

void CZVListView::reopenLabelEditor(void* data, const QString& text) {
    // A message box about the refusal runs its own event loop: the editor
    // opens once the box has gone, in the window the user renamed in.
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->window() != window()) {
        connect(
            modal, &QObject::destroyed, this,
            [this, data, text] {
                QMetaObject::invokeMethod(
                    this, [this, data, text] { reopenLabelEditor(data, text); },
                    Qt::QueuedConnection);
            },
            Qt::SingleShotConnection);
        return;
    }
    const int row = FindRow(data);
    // The row may have been removed while the call waited, or the user may have begun another
    // edit, which is then left alone.
    if (row == -1 || state() == EditingState)
        return;
    SelectOnly(row);
    setFocus(Qt::OtherFocusReason);
    const QModelIndex index = m_model->index(row, 0);
    if (!edit(index, AllEditTriggers, nullptr))
        return;
    // The fresh editor shows the text of the model, so the user's own text is put back over it.
    if (auto* editor = qobject_cast<QLineEdit*>(indexWidget(index))) {
        editor->setText(text);
        editor->selectAll();
    }
}

void CZVListView::labelEditCommitted(int row, const QString& text) {
    // Set before the hook runs, so that closeEditor does not report the same edit a second time as
    // cancelled.
    m_editCommitted = true;
    OnEndLabelEdit(row, text);
}

// Qt also calls this for ordinary clicks and key presses. OnBeginLabelEdit has then set m_editing
// already, and the base call fails because no edit triggers are set. Each failing path therefore
// clears the flag; if it stayed set, OpenSelected and the Delete key would do nothing.
bool CZVListView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    if (!index.isValid() || index.column() != 0)
        return QTreeView::edit(index, trigger, event);
    if (state() == EditingState)
        return false;
    if (!OnBeginLabelEdit(index.row())) {
        m_editing = false;
        return false;
    }
    m_editCommitted = false;
    if (!QTreeView::edit(index, trigger, event)) {
        m_editing = false;
        return false;
    }
    return true;
}

void CZVListView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    // Row and flag are read before the base call, which for some hints moves the current index. An
    // edit closed without labelEditCommitted, as with Escape, is reported with an empty optional.
    const int row = GetFocusedRow();
    const bool committed = m_editCommitted;
    m_editCommitted = false;
    QTreeView::closeEditor(editor, hint);
    if (m_editing && !committed)
        OnEndLabelEdit(row, std::nullopt);
    m_editing = false;
}

void CZVListView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Delete:
        if (!m_editing)
            DeleteSelected();
        event->accept();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // While a label is being edited, Return is not taken as a request to open the row and goes
        // on to the tree view.
        if (state() != EditingState) {
            OpenSelected();
            event->accept();
            return;
        }
        break;
    default:
        break;
    }
    QTreeView::keyPressEvent(event);
}

void CZVListView::mouseDoubleClickEvent(QMouseEvent* event) {
    QTreeView::mouseDoubleClickEvent(event);
    OpenSelected();
}

// A press only notes the row and the place; the drag begins in mouseMoveEvent. Other buttons and
// the empty area leave -1, which rules a drag out.
void CZVListView::mousePressEvent(QMouseEvent* event) {
    m_pressRow = -1;
    if (event->button() == Qt::LeftButton) {
        const QModelIndex index = indexAt(event->position().toPoint());
        m_pressRow = index.isValid() ? index.row() : -1;
        m_pressPos = event->position().toPoint();
    }
    QTreeView::mousePressEvent(event);
}

void CZVListView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint global = event->globalPosition().toPoint();
    if (m_dragging) {
        dragMoveTo(global);
        return;
    }
    if ((event->buttons() & Qt::LeftButton) && m_pressRow != -1) {
        // The distance is the sum of both axes. With a drag distance of 10, a move by 4 and 5
        // pixels gives 9 and is too short, while 6 and 4 start the drag. Short moves are swallowed
        // too, or the tree view would extend the selection with them.
        if ((event->position().toPoint() - m_pressPos).manhattanLength() >=
            QApplication::startDragDistance())
            beginDrag(m_pressRow, viewport()->mapToGlobal(m_pressPos));
        return;
    }
    QTreeView::mouseMoveEvent(event);
}

void CZVListView::mouseReleaseEvent(QMouseEvent* event) {
    m_pressRow = -1;
    if (m_dragging && event->button() == Qt::LeftButton) {
        endDragAt(event->globalPosition().toPoint());
        return;
    }
    QTreeView::mouseReleaseEvent(event);
}

void CZVListView::contextMenuEvent(QContextMenuEvent* event) {
    showContextMenuAt(event->reason() == QContextMenuEvent::Keyboard ? QPoint(-1, -1)
                                                                     : event->globalPos());
    event->accept();
}

void CZVListView::showContextMenuAt(QPoint global) {
    // The position (-1, -1) stands for the keyboard, which has no mouse position; the menu then
    // opens 5 pixels inside the top left corner.
    if (global == QPoint(-1, -1))
        global = mapToGlobal(contentsRect().topLeft() + QPoint(5, 5));
    QMenu* menu = GetContextMenu();
    if (!menu)
        return;
    m_lastMenuPos = global;
    // popup returns at once, so the menu has to outlive this call.
    menu->popup(global);
}

bool CZVListView::hasFocusWithin() const {
    const QWidget* focus = QApplication::focusWidget();
    // An open label editor counts as well, since it is a child widget of the list.
    return focus && (focus == this || isAncestorOf(focus));
}

void CZVListView::applyInactiveSelectionColours() {
    // The inactive selection must differ from the active one, or a pane
    // that has lost the focus looks as if it still had it.
    QPalette p = palette();
    const QColor active = p.color(QPalette::Active, QPalette::Highlight);
    QColor inactive = p.color(QPalette::Inactive, QPalette::Highlight);
    const auto distance = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
               std::abs(a.blue() - b.blue());
    };
    // The distance adds up the differences of red, green and blue. Active (0, 120, 215) against
    // inactive (30, 140, 220) gives 30 + 20 + 5 = 55, which is below 96, so the inactive colour is
    // replaced by a darkened button colour. Against (240, 240, 240) it is 385 and the palette
    // stays as it is.
    if (distance(active, inactive) < 96) {
        inactive = p.color(QPalette::Active, QPalette::Button).darker(125);
        p.setColor(QPalette::Inactive, QPalette::Highlight, inactive);
        p.setColor(QPalette::Inactive, QPalette::HighlightedText,
                   p.color(QPalette::Active, QPalette::Text));
        setPalette(p);
    }
}

void CZVListView::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const {
    if (hasFocusWithin()) {
        QTreeView::drawRow(painter, option, index);
        return;
    }
    // Qt chooses the colours by the active window, not by the pane with the focus. A changed copy
    // of the option therefore draws the row inactive when the focus is elsewhere in the same
    // window.
    QStyleOptionViewItem inactive = option;
    inactive.state &= ~QStyle::State_Active;
    inactive.palette.setCurrentColorGroup(QPalette::Inactive);
    QTreeView::drawRow(painter, inactive, index);
}

void CZVListView::onFocusChanged(QWidget* old, QWidget* now) {
    // The selection changes colour with the focus.
    if ((old && (old == this || isAncestorOf(old))) || (now && (now == this || isAncestorOf(now))))
        viewport()->update();
    // From here on only the focus arriving at the list itself or its viewport counts, not at a
    // label editor inside it.
    if (now != this && now != viewport())
        return;
    // Coming from another list drops the old selection here; coming back from any other widget
    // keeps it.
    if (CZVListView* previous = listViewOf(old); previous && previous != this)
        DeselectAll();
    if (!currentIndex().isValid() && rowCount() > 0)
        selectionModel()->setCurrentIndex(m_model->index(0, 0), QItemSelectionModel::NoUpdate);
    OnSetFocus();
    // After the pane's own focus work (its broadcast may make other panes
    // show their counts): the status bar shows the count of this pane.
    ShowSelectionCount();
}

// The drag protocol.

void CZVListView::beginDrag(int row, QPoint globalStart) {
    m_dragImage.reset();
    m_dragging = true;
    m_dragSourceRow = row;
    m_dropTargetRow = -1;
    // The drag starts over its own viewport, so the first move within this list is not taken for a
    // change of window.
    m_windowUnderCursor = viewport();
    // A single row is dragged as a picture of itself, grabbed from the viewport; two or more share
    // one ready-made picture.
    if (selectedCount() < 2) {
        QRect rect = visualRect(m_model->index(row, 0));
        rect.setRight(viewport()->width());
        m_dragImage = std::make_unique<DragImage>(viewport()->grab(rect), kDragHotSpot);
        m_dragImageMulti = false;
    } else {
        m_dragImage = std::make_unique<DragImage>(res::multiDragImage(), kDragHotSpot);
        m_dragImageMulti = true;
    }
    m_dragImage->moveTo(globalStart);
    m_dragImage->show();
    // The cursor and the mouse grab last for the whole drag and are undone in endDragAt, or in the
    // destructor. The grab brings the moves over other widgets to this list too.
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    viewport()->grabMouse();
}

void CZVListView::dragMoveTo(QPoint global) {
    if (!m_dragging || !m_dragImage)
        return;
    m_dragImage->moveTo(global);
    // Hidden while the widget under the cursor is looked up and rows are redrawn;
    // updateTargetWhileDragging shows it again at its end.
    m_dragImage->hide();
    updateTargetWhileDragging(global);
}

void CZVListView::updateTargetWhileDragging(QPoint global) {
    QWidget* under = widgetUnderCursor(global);
    // Entering another widget takes up one move: it clears the old list's highlight and notes the
    // new widget. The row there is looked at from the next move on.
    if (under != m_windowUnderCursor.data()) {
        QApplication::changeOverrideCursor(Qt::ForbiddenCursor);
        // ShowDropTarget needs the old row to take its highlight off, so the row is reset only
        // after it.
        if (CZVListView* previous = listViewOf(m_windowUnderCursor.data()))
            previous->ShowDropTarget(-1, previous->dropTargetRow(), false);
        if (CZVListView* previous = listViewOf(m_windowUnderCursor.data()))
            previous->setDropTargetRow(-1);
        m_windowUnderCursor = under;
        // The image stays hidden until the next move.
        return;
    }
    QApplication::changeOverrideCursor(Qt::ArrowCursor);
    ZVItemList items;
    // CanDrop is asked with the row the drag began on, whereas DropOnList later hands over all
    // selected rows.
    if (auto item = CreateRowItem(m_dragSourceRow))
        items.push_back(std::move(item));
    if (CZVListView* target = listViewOf(under)) {
        const QPoint local = target->viewport()->mapFromGlobal(global);
        const QModelIndex index = target->indexAt(local);
        // Read before the new row is stored: going from row 4 to 5, ShowDropTarget needs the 4 to
        // clear it before it marks 5.
        const int previous = target->dropTargetRow();
        const int row = index.isValid() ? index.row() : -1;
        target->setDropTargetRow(row);
        if (row != -1)
            target->ScrollAroundRow(row);
        target->ShowDropTarget(row, previous, target->CanDrop(items, row));
    } else {
        QApplication::changeOverrideCursor(Qt::ForbiddenCursor);
    }
    m_dragImage->show();
}

void CZVListView::endDragAt(QPoint global) {
    if (!m_dragging)
        return;
    // Cursor, mouse grab and m_dragging are given up before the drop, so code run by Drop no
    // longer meets a drag in progress. The image is hidden before the target is looked up.
    QApplication::restoreOverrideCursor();
    if (QWidget::mouseGrabber() == viewport())
        viewport()->releaseMouse();
    m_dragging = false;
    if (m_dragImage)
        m_dragImage->hide();
    QWidget* under = widgetUnderCursor(global);
    if (CZVListView* target = listViewOf(under))
        DropOnList(target);
    m_dragImage.reset();
    m_dragSourceRow = -1;
    m_windowUnderCursor = nullptr;
}

} // namespace obrix
