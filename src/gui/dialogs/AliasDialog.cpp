/*
 * Runs the window that lists computer aliases, its small edit dialog and the dragging of an alias
 * onto another list. Each row carries the address of its AliasStore entry, so the rows and the
 * store must change together: edits go to the store first and then to the rows. CAliasDlg works
 * either as a modal picker that returns the chosen rows, or as a tool window that edits the list,
 * hides instead of closing and keeps its placement in the settings. All living windows are held in
 * one static list, so that a reload can refill them.
 */
#include "dialogs/AliasDialog.h"

#include "resources/ControlHelp.h"

#include "resources/TextConversion.h"

#include "aliases/AliasList.h"
#include "base/Prompt.h"
#include "base/SettingsKeys.h"
#include "base/SettingsStore.h"
#include "base/WindowPlacement.h"
#include "resources/ResourceIds.h"
#include "views/DragImage.h"
#include "views/NaturalSortKey.h"
#include "views/ZVListView.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace obrix {

namespace {

constexpr int kMaxAliasLength = 31;
constexpr QPoint kDragHotSpot(8, 8);
// Holds the entry's address as a number; entryOf turns it back into a pointer.
constexpr int kEntryRole = Qt::UserRole + 1;

constexpr std::string_view kDuplicateText = "Error: Duplicate Alias name exists";
constexpr std::string_view kRemoveQuestion =
    "Are you sure you want to delete these items from the list?";
constexpr std::string_view kNoItemText = "Unable to get selected item text";

// Rows sort ascending without regard to case, numbers by their value
// (Desk 2 before Desk 10).
class AliasItem final : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // The sorting of QTreeWidget calls this for each comparison, and both keys are built anew each
    // time.
    bool operator<(const QTreeWidgetItem& other) const override {
        return naturalKeyOf(text(0)) < naturalKeyOf(other.text(0));
    }

private:
    static std::string naturalKeyOf(const QString& text) {
        std::string key;
        appendNaturalKey(key, toRecordText(text));
        return key;
    }
};

// Gives null for a null item. The pointer is only good while the store keeps the entry, so a row
// must go when its entry does.
AliasStore::Entry entryOf(const QTreeWidgetItem* item) {
    return item ? reinterpret_cast<AliasStore::Entry>(item->data(0, kEntryRole).value<quintptr>())
                : nullptr;
}

// A saved window rectangle on the screen it was on (the primary one when
// that screen is gone, or the scale changed and it now lies off every
// screen), wholly inside the screen's free area.
QRect keptOnAScreen(QRect rect) {
    QScreen* screen = QGuiApplication::screenAt(rect.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return rect;
    const QRect avail = screen->availableGeometry();
    // Shrinking comes first: with a rectangle wider or higher than the area, the upper bounds
    // below would fall under the lower ones, which std::clamp does not allow.
    rect.setSize(rect.size().boundedTo(avail.size()));
    // QRect::right is the last pixel inside, hence the + 1. On an area from 0 to 1919 a window 220
    // wide gets a left edge of at most 1700.
    rect.moveLeft(std::clamp(rect.left(), avail.left(), avail.right() + 1 - rect.width()));
    rect.moveTop(std::clamp(rect.top(), avail.top(), avail.bottom() + 1 - rect.height()));
    return rect;
}

// Filled by the constructor and emptied by the destructor of CAliasDlg; it does not own the
// windows.
std::vector<CAliasDlg*>& allDialogs() {
    static std::vector<CAliasDlg*> dialogs;
    return dialogs;
}

} // namespace

// The edit dialog.

CAliasEditDlg::CAliasEditDlg(Mode mode, const QString& text, QWidget* parent) : QDialog(parent) {
    setObjectName(res::idName(res::IDD_ALIAS_EDIT));
    const bool add = mode == Mode::Add;
    setWindowTitle(add ? QStringLiteral("Add Computer Alias")
                       : QStringLiteral("Edit Computer Alias"));
    auto* label = new QLabel(
        add ? QStringLiteral("New Computer Alias:") : QStringLiteral("Computer Alias:"), this);
    label->setObjectName(res::idName(res::IDC_ALIAS_LABEL));
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(res::idName(res::IDC_ALIAS_EDIT));
    // Set before the text, so that a longer initial text is cut to the limit as well.
    m_edit->setMaxLength(kMaxAliasLength);
    m_edit->setWhatsThis(QStringLiteral("A short label for a computer, such as its desk or room."));
    m_edit->setText(text);
    // Typing replaces the whole old alias at once.
    m_edit->selectAll();
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(res::idName(res::IDOK));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(res::idName(res::IDCANCEL));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* grid = new QGridLayout(this);
    grid->addWidget(label, 0, 0);
    grid->addWidget(ok, 0, 1);
    grid->addWidget(m_edit, 1, 0);
    grid->addWidget(cancel, 1, 1);
    setMinimumWidth(300);
    res::applyControlHelp(this, res::IDD_ALIAS_EDIT);
}

// The text comes back as typed, without trimming or an emptiness check.
QString CAliasEditDlg::text() const {
    return m_edit->text();
}

// The list control and its drags.

AliasListWidget::AliasListWidget(QWidget* parent) : QTreeWidget(parent) {
    setObjectName(res::idName(res::IDC_ALIAS_LIST));
    setColumnCount(1);
    setHeaderLabels({QStringLiteral("Alias")});
    setHeaderHidden(true);
    setRootIsDecorated(false);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Added rows go straight to their sorted place, so a row number does not survive an insertion.
    setSortingEnabled(true);
    sortByColumn(0, Qt::AscendingOrder);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    header()->resizeSection(0, 80);
}

// The override cursor belongs to the whole application; destroyed in the middle of a drag, the
// list would otherwise leave it behind.
AliasListWidget::~AliasListWidget() {
    if (m_dragging)
        QApplication::restoreOverrideCursor();
}

// The two keys are not passed on, so the dialog's own key handler does not act on them a second
// time.
void AliasListWidget::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Insert) {
        Q_EMIT insertPressed();
        return;
    }
    if (event->key() == Qt::Key_Delete) {
        Q_EMIT deletePressed();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

void AliasListWidget::mousePressEvent(QMouseEvent* event) {
    // -1 means that no drag can start from this press: another button, an empty spot, or a list
    // that is no drag source.
    m_pressRow = -1;
    if (m_dragSource && event->button() == Qt::LeftButton) {
        const QModelIndex index = indexAt(event->position().toPoint());
        m_pressRow = index.isValid() ? index.row() : -1;
        m_pressPos = event->position().toPoint();
    }
    QTreeWidget::mousePressEvent(event);
}

void AliasListWidget::mouseMoveEvent(QMouseEvent* event) {
    if (m_dragging) {
        dragMoveTo(event->globalPosition().toPoint());
        return;
    }
    if (m_dragSource && (event->buttons() & Qt::LeftButton) && m_pressRow != -1) {
        // The drag starts once the horizontal and vertical movement add up to the start distance:
        // with a distance of 10, 6 across and 4 down are enough. It begins at the point of the
        // press, not at the present one.
        if ((event->position().toPoint() - m_pressPos).manhattanLength() >=
            QApplication::startDragDistance())
            beginDrag(m_pressRow, viewport()->mapToGlobal(m_pressPos));
        // Moves short of the distance are swallowed too, so that the base class does not extend
        // the selection with them.
        return;
    }
    QTreeWidget::mouseMoveEvent(event);
}

void AliasListWidget::mouseReleaseEvent(QMouseEvent* event) {
    m_pressRow = -1;
    if (m_dragging && event->button() == Qt::LeftButton) {
        endDragAt(event->globalPosition().toPoint());
        return;
    }
    QTreeWidget::mouseReleaseEvent(event);
}

void AliasListWidget::beginDrag(int row, QPoint globalStart) {
    QTreeWidgetItem* item = topLevelItem(row);
    if (!item)
        return;
    // The row number is kept for the whole drag, and the item is looked up by it again at each
    // step.
    m_sourceRow = row;
    // The dragged row becomes the only selected and focused one.
    setCurrentItem(item, 0, QItemSelectionModel::ClearAndSelect);
    QRect rect = visualItemRect(item);
    // The picture covers the full width of the list, not just the item's own rectangle.
    rect.setRight(viewport()->width());
    m_image = std::make_unique<DragImage>(viewport()->grab(rect), kDragHotSpot);
    m_image->moveTo(globalStart);
    m_image->show();
    m_dragging = true;
    m_target = nullptr;
    m_windowUnderCursor = viewport();
    // Pushed once here and popped once, by endDragAt or by the destructor.
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    // With the mouse grabbed, moves and the release arrive here even over other windows.
    viewport()->grabMouse();
}

void AliasListWidget::dragMoveTo(QPoint global) {
    if (!m_dragging)
        return;
    m_image->moveTo(global);
    // The picture is out of the way while the widget under the cursor is found and the highlight
    // changes; it returns at the end.
    m_image->hide();
    QWidget* under = widgetUnderCursor(global);
    CZVListView* target = listViewOf(under);
    // The drag has left the previous list: its highlight goes and its stored row is reset.
    if (m_target && m_target != target) {
        m_target->ShowDropTarget(-1, m_target->dropTargetRow(), false);
        m_target->setDropTargetRow(-1);
    }
    m_target = target;
    if (target) {
        QTreeWidgetItem* item = topLevelItem(m_sourceRow);
        // A temporary item, built anew for each move, just to ask the target whether it would take
        // the alias.
        ZVItemList items;
        auto alias = std::make_unique<CZVViewItem>();
        alias->SetType(ITEM_ALIAS);
        alias->SetText(item ? toRecordText(item->text(0)) : std::string());
        alias->SetData(entryOf(item));
        items.push_back(std::move(alias));
        const QModelIndex index = target->indexAt(target->viewport()->mapFromGlobal(global));
        const int row = index.isValid() ? index.row() : -1;
        // Read before the new row is stored, as ShowDropTarget needs both the old and the new one.
        const int previous = target->dropTargetRow();
        target->setDropTargetRow(row);
        if (row != -1)
            target->ScrollAroundRow(row);
        target->ShowDropTarget(row, previous, target->CanDrop(items, row));
    } else {
        // Changes the cursor pushed by beginDrag instead of pushing another, so a single restore
        // still undoes it.
        QApplication::changeOverrideCursor(Qt::ForbiddenCursor);
    }
    m_windowUnderCursor = under;
    m_image->show();
}

void AliasListWidget::endDragAt(QPoint global) {
    if (!m_dragging)
        return;
    // Cleared first, so that neither a second call nor the destructor restores the cursor again.
    m_dragging = false;
    QApplication::restoreOverrideCursor();
    if (QWidget::mouseGrabber() == viewport())
        viewport()->releaseMouse();
    m_image.reset();
    CZVListView* target = listViewOf(widgetUnderCursor(global));
    if (m_target && m_target != target)
        m_target->ShowDropTarget(-1, m_target->dropTargetRow(), false);
    m_target = nullptr;
    if (!target)
        return;
    // Only the highlight goes here; the stored row is still needed for the drop.
    target->ShowDropTarget(-1, target->dropTargetRow(), false);
    QTreeWidgetItem* item = topLevelItem(m_sourceRow);
    if (!item)
        return;
    ZVItemList items;
    auto alias = std::make_unique<CZVViewItem>();
    alias->SetType(ITEM_ALIAS);
    alias->SetText(toRecordText(item->text(0)));
    alias->SetData(entryOf(item));
    items.push_back(std::move(alias));
    // The row is the one stored on the target, which dragMoveTo sets; it is not worked out again
    // from the point of release. It is reset only after Drop has received it.
    target->Drop(items, target->dropTargetRow());
    target->setDropTargetRow(-1);
}

// The alias window.

CAliasDlg::CAliasDlg(AliasStore& aliases, SettingsStore& settings, Prompt* prompt, bool pickMode,
                     QWidget* parent)
    : QDialog(parent), m_aliases(aliases), m_settings(settings), m_prompt(prompt),
      m_pick(pickMode) {
    setObjectName(res::idName(res::IDD_ALIASES));
    setWindowTitle(QStringLiteral("Computer Aliases"));
    setSizeGripEnabled(true);
    setMinimumSize(150, 150);
    if (m_pick) {
        setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint | Qt::WindowTitleHint);
        setModal(true);
    } else {
        setWindowFlags(Qt::Tool | Qt::WindowCloseButtonHint | Qt::WindowTitleHint);
    }

    m_list = new AliasListWidget(this);
    // Only the tool window lets aliases be dragged out; the picker is modal.
    m_list->setDragSource(!m_pick);
    m_list->setWhatsThis(
        QStringLiteral("The computer aliases. Drag one onto a computer to give it that alias."));
    m_add = new QPushButton(QStringLiteral("&Add..."), this);
    m_add->setObjectName(res::idName(res::IDC_ALIAS_ADD));
    m_remove = new QPushButton(QStringLiteral("&Remove"), this);
    m_remove->setObjectName(res::idName(res::IDC_ALIAS_REMOVE));
    m_remove->setEnabled(false);
    m_ok = new QPushButton(QStringLiteral("&OK"), this);
    m_ok->setObjectName(res::idName(res::IDOK));
    m_cancel = new QPushButton(QStringLiteral("&Cancel"), this);
    m_cancel->setObjectName(res::idName(res::IDCANCEL));
    // Otherwise QDialog would let Enter press one of these buttons.
    for (QPushButton* b : {m_add, m_remove, m_ok, m_cancel})
        b->setAutoDefault(false);

    // The list keeps its distances to all edges; the left buttons stay at
    // the bottom, the right ones at the bottom right.
    auto* grid = new QGridLayout(this);
    grid->addWidget(m_list, 0, 0, 1, 3);
    grid->addWidget(m_add, 1, 0);
    // Add and OK share a cell, as do Remove and Cancel; the mode decides below which of each pair
    // is visible.
    grid->addWidget(m_ok, 1, 0);
    grid->setColumnStretch(1, 1);
    grid->addWidget(m_remove, 1, 2);
    grid->addWidget(m_cancel, 1, 2);
    m_add->setVisible(!m_pick);
    m_remove->setVisible(!m_pick);
    m_ok->setVisible(m_pick);
    m_cancel->setVisible(m_pick);

    connect(m_add, &QPushButton::clicked, this, &CAliasDlg::addAlias);
    connect(m_remove, &QPushButton::clicked, this, &CAliasDlg::removeSelected);
    connect(m_ok, &QPushButton::clicked, this, &CAliasDlg::accept);
    connect(m_cancel, &QPushButton::clicked, this, &CAliasDlg::reject);
    connect(m_list, &AliasListWidget::insertPressed, this, [this] {
        if (!m_pick)
            addAlias();
    });
    connect(m_list, &AliasListWidget::deletePressed, this, [this] {
        if (!m_pick)
            removeSelected();
    });
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (m_pick)
            chooseSelected();
        else
            editSelected();
    });
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, &CAliasDlg::updateRemoveButton);

    res::applyControlHelp(this, res::IDD_ALIASES);
    resize(220, 300);
    allDialogs().push_back(this);
    // When load reports true, the rows of the other windows are rebuilt from the store. This
    // window is left out because it fills its own rows next.
    if (m_aliases.load())
        refillViewWindows(this);
    fillRows();
    if (m_pick) {
        if (QWidget* owner = parentWidget())
            move(owner->window()->geometry().center() - rect().center());
        else if (QScreen* s = QGuiApplication::primaryScreen())
            move(s->availableGeometry().center() - rect().center());
    } else {
        restorePlacement();
    }
}

CAliasDlg::~CAliasDlg() {
    auto& all = allDialogs();
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
    // Reached without ownerClosing, the tool window is saved as hidden. A placement already saved
    // is not overwritten, since it may say that the window was showing.
    if (!m_pick && !m_placementSaved)
        savePlacement(WindowPlacement::kShowHide);
}

// Passing null refills every window.
void CAliasDlg::refillViewWindows(const CAliasDlg* except) {
    for (CAliasDlg* d : allDialogs())
        if (d != except)
            d->fillRows();
}

void CAliasDlg::fillRows() {
    m_list->clear();
    for (AliasStore::Entry e : m_aliases.entries())
        insertRow(e);
    // Clearing the rows has dropped the selection, so the button is brought in line.
    updateRemoveButton();
}

void CAliasDlg::insertRow(AliasStore::Entry entry) {
    // The text is read from the store, so the row shows what the store holds and not what was
    // typed.
    auto* item = new AliasItem(QStringList{fromRecordText(m_aliases.text(entry))});
    item->setData(0, kEntryRole, QVariant::fromValue(reinterpret_cast<quintptr>(entry)));
    m_list->addTopLevelItem(item);
}

void CAliasDlg::updateRemoveButton() {
    m_remove->setEnabled(!m_list->selectedItems().isEmpty());
}

void CAliasDlg::addAlias() {
    CAliasEditDlg edit(CAliasEditDlg::Mode::Add, QString(), this);
    if (edit.exec() != QDialog::Accepted)
        return;
    // A null entry is reported as a duplicate. An added entry gets its row even if writing the
    // file failed.
    AliasStore::Entry entry = m_aliases.add(toRecordText(edit.text()));
    if (!entry) {
        if (m_prompt)
            m_prompt->message(kDuplicateText, Prompt::Icon::None);
        return;
    }
    insertRow(entry);
    if (!m_aliases.lastSaveSucceeded())
        reportFailedSave();
}

void CAliasDlg::reportFailedSave() {
    // The change stays in the list; the user learns that the file lags.
    if (m_prompt)
        m_prompt->message(kMsgAliasFileNotWritten, Prompt::Icon::Exclamation);
}

void CAliasDlg::removeSelected() {
    if (m_list->selectedItems().isEmpty())
        return;
    // Without a prompt nobody is asked and the removal goes ahead.
    if (m_prompt && m_prompt->ask(kRemoveQuestion, Prompt::Buttons::YesNoCancel,
                                  Prompt::Icon::Question) != Prompt::Answer::Yes)
        return;
    m_remove->setEnabled(false);
    // Collected in ascending order before anything changes. Removing from the store leaves the
    // list rows alone, so the numbers hold through the next loop.
    std::vector<int> rows;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i)
        if (m_list->topLevelItem(i)->isSelected())
            rows.push_back(i);
    std::vector<int> removed;
    bool saved = true;
    for (int row : rows) {
        if (m_aliases.remove(entryOf(m_list->topLevelItem(row))))
            removed.push_back(row);
        // One failed save is enough to keep this false, and the user is told once at the end.
        saved = saved && m_aliases.lastSaveSucceeded();
    }
    // Every selected alias has left the list, saved or not: no row may keep
    // the address of an entry that is gone.
    if (removed.size() != rows.size())
        removed = rows;
    m_list->setUpdatesEnabled(false);
    // From the last row to the first, so that the remaining numbers stay right: with rows 2 and 5,
    // deleting 2 first would move 5 to 4. The taken item belongs to the caller, hence the delete.
    for (auto it = removed.rbegin(); it != removed.rend(); ++it)
        delete m_list->takeTopLevelItem(*it);
    m_list->setUpdatesEnabled(true);
    if (!removed.empty()) {
        // Selects the row that moved into the first gap, or the last one left. Of six rows with 4
        // and 5 removed, min(4, 3) selects row 3; an empty list gives -1 and no item.
        const int at = std::min(removed.front(), m_list->topLevelItemCount() - 1);
        if (QTreeWidgetItem* item = m_list->topLevelItem(at)) {
            m_list->setCurrentItem(item, 0, QItemSelectionModel::ClearAndSelect);
            m_list->scrollToItem(item);
        }
        m_list->setFocus();
    }
    updateRemoveButton();
    if (!saved)
        reportFailedSave();
}

void CAliasDlg::editSelected() {
    const auto selected = m_list->selectedItems();
    if (selected.isEmpty()) {
        if (m_prompt)
            m_prompt->message(kNoItemText, Prompt::Icon::None);
        return;
    }
    // With several rows selected only the first is edited. Its text is copied, and no item pointer
    // is held while the dialog runs.
    const QString old = selected.front()->text(0);
    CAliasEditDlg edit(CAliasEditDlg::Mode::Edit, old, this);
    if (edit.exec() != QDialog::Accepted)
        return;
    // Looked up again by the old text; if the alias has gone in the meantime, nothing is changed.
    AliasStore::Entry entry = m_aliases.find(toRecordText(old));
    if (!entry)
        return;
    m_aliases.rename(entry, toRecordText(edit.text()));
    const bool saved = m_aliases.lastSaveSucceeded();
    // The row is found by its entry, as its text is still the old one. Taking it out and inserting
    // it again gives it the store's text and its new place in the order.
    for (int i = 0; i < m_list->topLevelItemCount(); ++i)
        if (entryOf(m_list->topLevelItem(i)) == entry) {
            delete m_list->takeTopLevelItem(i);
            break;
        }
    insertRow(entry);
    m_list->viewport()->update();
    if (!saved)
        reportFailedSave();
}

// Fills the two result lists in step, in row order and not in the order of clicking. With nothing
// selected the dialog is still accepted, with empty results.
void CAliasDlg::chooseSelected() {
    m_result.clear();
    m_resultEntries.clear();
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = m_list->topLevelItem(i);
        if (item->isSelected()) {
            m_result << item->text(0);
            m_resultEntries.push_back(entryOf(item));
        }
    }
    // Names the base class because this class's accept calls chooseSelected again, which would
    // never end.
    QDialog::accept();
}

void CAliasDlg::accept() {
    // Enter in the tool window does not close it.
    if (m_pick)
        chooseSelected();
}

// Also reached by Escape. The picker ends with empty results; the tool window only hides and keeps
// its rows.
void CAliasDlg::reject() {
    m_result.clear();
    m_resultEntries.clear();
    if (m_pick)
        QDialog::reject();
    else
        hide();
}

bool CAliasDlg::event(QEvent* event) {
    // The tool window shares the main window's shortcuts; the editing keys
    // are this window's own while it has the focus.
    if (event->type() == QEvent::ShortcutOverride && !m_pick) {
        auto* key = static_cast<QKeyEvent*>(event);
        const QKeyCombination combination = key->keyCombination();
        // The whole combination must match, so Ctrl+Delete, for example, is left to the shortcuts.
        // An accepted override comes back as an ordinary key press.
        if (combination == QKeyCombination(Qt::Key_Insert) ||
            combination == QKeyCombination(Qt::Key_Delete) ||
            combination == QKeyCombination(Qt::Key_F2) ||
            combination == QKeyCombination(Qt::ControlModifier, Qt::Key_A)) {
            event->accept();
            return true;
        }
    }
    return QDialog::event(event);
}

void CAliasDlg::keyPressEvent(QKeyEvent* event) {
    // The keys of the list, where a button has the focus.
    if (!m_pick && event->modifiers() == Qt::NoModifier) {
        switch (event->key()) {
        case Qt::Key_Insert:
            addAlias();
            return;
        case Qt::Key_Delete:
            removeSelected();
            return;
        case Qt::Key_F2:
            // With no selection F2 is swallowed quietly, where editSelected would show a message.
            if (!m_list->selectedItems().isEmpty())
                editSelected();
            return;
        default:
            break;
        }
    }
    if (!m_pick && event->matches(QKeySequence::SelectAll)) {
        m_list->selectAll();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CAliasDlg::closeEvent(QCloseEvent* event) {
    if (m_pick) {
        QDialog::closeEvent(event);
        return;
    }
    // The close box only hides the tool window.
    event->ignore();
    hide();
}

void CAliasDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // The single column follows the width of the list and never gets a negative size.
    m_list->header()->resizeSection(0, std::max(0, m_list->width() - 4));
}

void CAliasDlg::restorePlacement() {
    const auto text =
        m_settings.readString(settings::kAliasDialog.section, settings::kAliasDialog.name);
    if (!text)
        return;
    const auto placement = WindowPlacement::parse(*text);
    if (!placement)
        return;
    // The saved right and bottom lie just outside the window, while QRect counts its last pixel:
    // left 100 and right 320 give 100 to 319, a width of 220.
    const QRect rect(QPoint(placement->left, placement->top),
                     QPoint(placement->right - 1, placement->bottom - 1));
    // A rectangle below the minimum size is ignored, but the saved visibility still applies.
    if (rect.width() >= minimumWidth() && rect.height() >= minimumHeight())
        setGeometry(keptOnAScreen(rect));
    if (placement->showCmd != WindowPlacement::kShowHide)
        showWithOwner();
}

void CAliasDlg::showWithOwner() {
    QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    if (!owner || owner->isVisible()) {
        show();
        raise();
        return;
    }
    // Shown before its owner, the window would end up behind it: it waits
    // for the owner to show and then shows above it.
    m_showWithOwner = true;
    owner->installEventFilter(this);
}

bool CAliasDlg::eventFilter(QObject* watched, QEvent* event) {
    if (m_showWithOwner && event->type() == QEvent::Show && parentWidget() &&
        watched == parentWidget()->window()) {
        // The wait ends with the first show of the owner; later ones no longer bring the window
        // up.
        m_showWithOwner = false;
        watched->removeEventFilter(this);
        // After the owner's own show has finished.
        QTimer::singleShot(0, this, [this] {
            show();
            raise();
        });
    }
    return QDialog::eventFilter(watched, event);
}

void CAliasDlg::savePlacement(unsigned showCmd) {
    const QRect g = geometry();
    WindowPlacement p;
    p.flags = 0;
    p.showCmd = showCmd;
    p.left = g.left();
    p.top = g.top();
    // Written as the edge just outside, the counterpart of the - 1 in restorePlacement.
    p.right = g.left() + g.width();
    p.bottom = g.top() + g.height();
    m_settings.writeString(settings::kAliasDialog.section, settings::kAliasDialog.name,
                           p.format(showCmd));
    // Keeps the destructor from writing the placement again as hidden.
    m_placementSaved = true;
}

// Has to run while the tool window still has its real visibility, since that is what gets saved.
// Only the first call counts, and the picker saves nothing.
void CAliasDlg::ownerClosing() {
    if (m_pick || m_placementSaved)
        return;
    savePlacement(isVisible() ? WindowPlacement::kShowShow : WindowPlacement::kShowHide);
}

} // namespace obrix
