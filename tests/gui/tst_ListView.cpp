// The list view framework, through a small subclass whose rows are plain
// objects of the test.
#include "GuiTestUtil.h"

#include "resources/ResourceIds.h"
#include "views/DragImage.h"
#include "views/ViewBroadcast.h"
#include "views/ZVListView.h"

#include <QAction>
#include <QHeaderView>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QSplitter>
#include <QStatusBar>
#include <QtTest>

#include <algorithm>
#include <list>

using namespace obrix;

namespace {

// A row is tied to a Thing by its address, not its name. The tests keep things in a std::list
// because its nodes stay where they are when others are added or erased.
struct Thing {
    QString name;
};

// Rows are the things of a list the test owns; a thing that left the list
// is no longer valid.
class ThingView final : public CZVListView {
public:
    // The list is held by reference and must outlive the view. The tests declare it before the
    // view or the window that owns the view, so it is destroyed after them.
    ThingView(ViewBroadcast* doc, std::list<Thing>& things, int columns = 2)
        : CZVListView(doc), m_things(things) {
        QStringList titles{QStringLiteral("Name")};
        // Counting starts at 1 because "Name" is already column 0. With columns = 2 the titles are
        // "Name" and "Column 1"; with 1 the loop adds nothing.
        for (int i = 1; i < columns; ++i)
            titles << QStringLiteral("Column %1").arg(i);
        setColumns(titles);
    }

    // Offers every thing in the list and leaves it to AddOrUpdateRow whether that means a new row
    // or a redraw. It never removes a row. The counter lets tests tell a refill from a mere
    // repaint.
    void FillRows(bool updateOnly) override {
        ++fills;
        for (Thing& t : m_things) {
            CZVListItem item;
            item.SetData(&t);
            AddOrUpdateRow(item, updateOnly);
        }
    }
    // The caller owns the returned item and gets null for a row outside the list. The name is read
    // through the row's pointer, so the thing must still exist when this is called.
    std::unique_ptr<CZVListItem> CreateRowItem(int row) override {
        if (row < 0 || row >= rowCount())
            return nullptr;
        auto item = std::make_unique<CZVListItem>();
        item->SetType(ITEM_COMPUTER);
        item->SetData(rowData(row));
        item->SetText(static_cast<Thing*>(rowData(row))->name.toStdString());
        return item;
    }
    // Only compares addresses and never follows data, so it can be asked about a thing that has
    // been erased. The row number plays no part.
    bool IsRowValid(int, void* data) override {
        return std::any_of(m_things.begin(), m_things.end(),
                           [data](const Thing& t) { return &t == data; });
    }
    QString GetCellText(int row, int column, void* data) override {
        // The framework does not check every cell; like the real views, this
        // one never reads an object that has gone.
        if (column != 0)
            return QStringLiteral("x");
        return IsRowValid(row, data) ? static_cast<Thing*>(data)->name : QStringLiteral("gone");
    }
    int GetCellImage(int, void*) override { return 3; }
    // The count shows whether a Delete key press reached the view, separately from whether any row
    // went away.
    void DeleteSelected() override {
        ++deleteCalls;
        DeleteSelectedRows();
    }
    // The number of items is recorded before the decision, so it is known for refused drops too.
    // Row -1, meaning no row, is refused even when acceptDrops is set.
    bool CanDrop(const ZVItemList& items, int row) override {
        canDropItems = int(items.size());
        return acceptDrops && row != -1;
    }
    // Keeps the data pointers rather than the items, and clears first so that only the latest drop
    // is held. The pointers lead to the source view's things, which the test owns.
    void Drop(const ZVItemList& items, int row) override {
        dropped.clear();
        for (const auto& i : items)
            dropped.push_back(i->GetData());
        dropRow = row;
    }
    // The base class handles the end of the edit first. Without a text the name stays as it was;
    // with one, the row must still have a living thing, because the name is written through its
    // pointer.
    bool OnEndLabelEdit(int row, const std::optional<QString>& text) override {
        CZVListView::OnEndLabelEdit(row, text);
        if (text)
            static_cast<Thing*>(rowData(row))->name = *text;
        return true;
    }
    // Null until a test sets it, which stands for a view without a context menu. The test keeps
    // ownership of the menu.
    QMenu* GetContextMenu() override { return menu; }

    int fills = 0;
    int deleteCalls = 0;
    bool acceptDrops = true;
    int canDropItems = 0;
    std::vector<void*> dropped;
    // Starts at -2 because -1 already means no row, so a Drop that never happened cannot be
    // mistaken for one.
    int dropRow = -2;
    QMenu* menu = nullptr;

private:
    std::list<Thing>& m_things;
};

// Records the hints that reach it.
class HintLog final : public DocumentObserver {
public:
    void onUpdate(DocumentObserver* sender, int hint, const ViewItem* item) override {
        hints.push_back(hint);
        senders.push_back(sender);
        hadItem.push_back(item != nullptr);
    }
    std::vector<int> hints;
    std::vector<DocumentObserver*> senders;
    std::vector<bool> hadItem;
};

// Names run from "row0" to "row(n-1)", so a name tells a thing's original position after other
// rows have gone.
std::list<Thing> makeThings(int n) {
    std::list<Thing> things;
    for (int i = 0; i < n; ++i)
        things.push_back({QStringLiteral("row%1").arg(i)});
    return things;
}

// Replaces the selection, but row by row: each select call is a selection change of its own, and
// the current index is left alone. An empty list of rows just clears.
void selectRows(CZVListView& view, std::initializer_list<int> rows) {
    view.selectionModel()->clearSelection();
    for (int r : rows)
        view.selectionModel()->select(view.model()->index(r, 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// Gives the middle of the row's first cell in global coordinates, which is what beginDrag,
// dragMoveTo and endDragAt are given. The row must be laid out and in view for the point to fall
// on it.
QPoint centreOf(CZVListView* v, int row) {
    return v->viewport()->mapToGlobal(v->visualRect(v->model()->index(row, 0)).center());
}

} // namespace

// Qt Test runs each private slot as a test of its own, and a slot ending in _data supplies the
// table for the test it is named after. The class has no fields; each test builds its own lists
// and views. A failed check returns from the slot at once, so widgets are either on the stack or
// owned by a parent that is.
class ListViewTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void imageListHoldsNineteenPictures() {
        std::list<Thing> things;
        ThingView view(nullptr, things);
        QCOMPARE(view.imageList().size(), 19);
        for (const QIcon& icon : view.imageList()) {
            QCOMPARE(icon.pixmap(16, 16).size(), QSize(16, 16));
            // At scale 2 a picture drawn at 32 pixels, not the 16-pixel one
            // blown up.
            const QPixmap sharp = icon.pixmap(QSize(16, 16), 2.0);
            QCOMPARE(sharp.size(), QSize(32, 32));
            // Both images are brought to the same size, format and pixel ratio, so that only their
            // pixels can make them differ.
            QImage blownUp =
                icon.pixmap(16, 16).toImage().scaled(32, 32).convertToFormat(QImage::Format_ARGB32);
            QImage drawn = sharp.toImage().convertToFormat(QImage::Format_ARGB32);
            blownUp.setDevicePixelRatio(1);
            drawn.setDevicePixelRatio(1);
            QVERIFY(drawn != blownUp);
        }
    }

    // In selectedAfter, -1 means that nothing is selected. Deleting rows 1 and 3 of 5 selects row
    // 3 - 1 = 2, which now shows "row4". Deleting row 0 gives 0 - 1 = -1, so no row is selected.
    void deleteSelectedRowsTable_data() {
        QTest::addColumn<int>("rows");
        QTest::addColumn<QList<int>>("selected");
        QTest::addColumn<int>("selectedAfter");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("rows 1 and 3 of 5")
            << 5 << QList<int>{1, 3} << 2
            << QStringList{QStringLiteral("row0"), QStringLiteral("row2"), QStringLiteral("row4")};
        QTest::newRow("row 0 of 4")
            << 4 << QList<int>{0} << -1
            << QStringList{QStringLiteral("row1"), QStringLiteral("row2"), QStringLiteral("row3")};
        QTest::newRow("none selected")
            << 3 << QList<int>{} << -1
            << QStringList{QStringLiteral("row0"), QStringLiteral("row1"), QStringLiteral("row2")};
    }
    void deleteSelectedRowsTable() {
        QFETCH(int, rows);
        QFETCH(QList<int>, selected);
        QFETCH(int, selectedAfter);
        QFETCH(QStringList, names);
        auto things = makeThings(rows);
        ThingView view(nullptr, things);
        view.Refresh(false);
        view.selectionModel()->clearSelection();
        for (int r : selected)
            view.selectionModel()->select(view.model()->index(r, 0),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // Calls the framework's deletion directly rather than DeleteSelected, so no key or command
        // is involved.
        view.DeleteSelectedRows();
        QCOMPARE(view.GetSelectedRow(), selectedAfter);
        QCOMPARE(view.selectedCount(), selectedAfter == -1 ? 0 : 1);
        // Deletion takes rows out of the view but leaves the things list alone, so the pointers of
        // the remaining rows can be followed to their names.
        QStringList shown;
        for (int r = 0; r < view.rowCount(); ++r)
            shown << static_cast<Thing*>(view.rowData(r))->name;
        QCOMPARE(shown, names);
    }

    void statusBarCounts() {
        auto things = makeThings(7);
        QMainWindow frame;
        // The frame takes ownership through setCentralWidget, so the view is not deleted here.
        auto* view = new ThingView(nullptr, things);
        frame.setCentralWidget(view);
        view->Refresh(false);
        // Only this first message is asked for. The later ones must follow from the selection
        // changes alone.
        view->ShowSelectionCount();
        QCOMPARE(frame.statusBar()->currentMessage(), QStringLiteral("7 total"));
        selectRows(*view, {2, 5});
        QCOMPARE(frame.statusBar()->currentMessage(), QStringLiteral("2 of 7 selected"));
        view->DeselectAll();
        QCOMPARE(frame.statusBar()->currentMessage(), QStringLiteral("7 total"));
    }

    void selectOnlyAndSelectItem() {
        auto things = makeThings(4);
        ThingView view(nullptr, things);
        view.Refresh(false);
        // With four rows the valid range is 0 to 3, so 4 is the first row past the end. A refused
        // call must also leave the selection empty, which the GetSelectedRow check confirms.
        QCOMPARE(view.SelectOnly(4), -1);
        QCOMPARE(view.SelectOnly(-1), -1);
        QCOMPARE(view.GetSelectedRow(), -1);
        // Two rows are selected first, to show that SelectOnly drops the old selection instead of
        // adding to it.
        selectRows(view, {0, 1});
        QCOMPARE(view.SelectOnly(2), 2);
        QCOMPARE(view.selectedRows(), std::vector<int>{2});
        QCOMPARE(view.GetFocusedRow(), 2);
        // SelectItem looks the row up by the item's data pointer; no text or type is set here. The
        // last of four things is at row 3.
        CZVViewItem item;
        item.SetData(&things.back());
        QCOMPARE(view.SelectItem(item), 3);
        QCOMPARE(view.selectedRows(), std::vector<int>{3});
        // Never put in the list, so its address matches no row.
        Thing stranger;
        item.SetData(&stranger);
        QCOMPARE(view.SelectItem(item), -1);
        QCOMPARE(view.FindRow(&things.front()), 0);
        QCOMPARE(view.FindRow(&stranger), -1);
    }

    void deleteKeyIgnoredWhileEditing() {
        auto things = makeThings(3);
        QMainWindow frame;
        auto* view = new ThingView(nullptr, things);
        frame.setCentralWidget(view);
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        view->Refresh(false);
        view->SelectOnly(1);
        // Opens the label editor on row 1, the row selected just before.
        QVERIFY(view->OnCommand(res::ID_EDIT_RENAME));
        QVERIFY(view->isEditingLabel());
        // The key goes to the view itself, not to the editor, so it is the view that has to ignore
        // it while a label is being edited.
        QTest::keyClick(view, Qt::Key_Delete);
        QCOMPARE(view->deleteCalls, 0);
        QCOMPARE(view->rowCount(), 3);
        // The edit ends with its text stored.
        auto* editor = view->findChild<QLineEdit*>();
        QVERIFY(editor);
        editor->setText(QStringLiteral("renamed"));
        // Return commits the text, which reaches the thing through OnEndLabelEdit. The editor may
        // close only once events have run, hence the retrying check.
        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_VERIFY(!view->isEditingLabel());
        QCOMPARE(std::next(things.begin())->name, QStringLiteral("renamed"));
        view->setFocus();
        // The same key as before now deletes row 1, which is still selected, and shows that only
        // the open editor held it back.
        QTest::keyClick(view, Qt::Key_Delete);
        QCOMPARE(view->deleteCalls, 1);
        QCOMPARE(view->rowCount(), 2);
    }

    void commandsFollowTheRows() {
        auto things = makeThings(2);
        ThingView view(nullptr, things);
        // One state is reused for all the queries. The return value says whether the view handles
        // the command at all, while enabled says whether it can be used now.
        CommandState s;
        QVERIFY(view.OnUpdateCommand(res::ID_EDIT_SELECT_ALL, s));
        QVERIFY(!s.enabled);
        view.Refresh(false);
        QVERIFY(view.OnUpdateCommand(res::ID_EDIT_SELECT_ALL, s));
        QVERIFY(s.enabled);
        QVERIFY(view.OnUpdateCommand(res::ID_EDIT_RENAME, s));
        QVERIFY(!s.enabled);
        QVERIFY(view.OnUpdateCommand(res::ID_EDIT_DELETE, s));
        QVERIFY(!s.enabled);
        view.OnCommand(res::ID_EDIT_SELECT_ALL);
        QCOMPARE(view.selectedCount(), 2);
        // Rename is enabled with two rows selected too; it does not need a single one.
        QVERIFY(view.OnUpdateCommand(res::ID_EDIT_RENAME, s));
        QVERIFY(s.enabled);
        QVERIFY(view.OnUpdateCommand(res::ID_EDIT_DELETE, s));
        QVERIFY(s.enabled);
        // Saving is not a list command, so the view must decline it and leave it to others.
        QVERIFY(!view.OnUpdateCommand(res::ID_FILE_SAVE, s));
    }

    // A row whose object went away disappears at its next paint; as the
    // current item it tells every view that nothing is current.
    void staleRowDisappearsAndClearsCurrent() {
        // Declared before the frame, so the broadcast still exists when the frame destroys the
        // view attached to it.
        LocalViewBroadcast doc;
        auto things = makeThings(3);
        HintLog log;
        QMainWindow frame;
        auto* view = new ThingView(&doc, things);
        frame.setCentralWidget(view);
        doc.attach(view);
        doc.attach(&log);
        view->Refresh(false);
        // Taken before the erase and used afterwards only as an address to compare, never
        // followed.
        Thing* gone = &*std::next(things.begin());
        // Makes the middle thing the current item by hand, so that the loss of its row has
        // something to clear.
        view->currentItem().SetData(gone);
        view->currentItem().SetType(ITEM_COMPUTER);
        things.erase(std::next(things.begin()));
        // The first column of a two-column list does not check.
        QVERIFY(view->model()->index(1, 0).data().isValid());
        QCOMPARE(view->rowCount(), 3);
        // The second column does; the row goes with a queued call.
        QVERIFY(!view->model()->index(1, 1).data().isValid());
        QCOMPARE(view->rowCount(), 3);
        // The retrying check runs the event loop, which is what lets the queued removal happen.
        QTRY_COMPARE(view->rowCount(), 2);
        QVERIFY(view->FindRow(gone) == -1);
        QVERIFY(view->currentItem().GetData() == nullptr);
        // Exactly one hint arrives, with neither an item nor a sender.
        QCOMPARE(log.hints, std::vector<int>{HINT_CURRENT});
        QCOMPARE(log.hadItem, std::vector<bool>{false});
        QVERIFY(log.senders.front() == nullptr);
    }

    // With no second column to make the check, the first has to. Asking for the picture is enough
    // to trigger it; the text is not needed.
    void singleColumnListChecksEveryCell() {
        auto things = makeThings(2);
        ThingView view(nullptr, things, 1);
        view.Refresh(false);
        things.pop_front();
        QVERIFY(!view.model()->index(0, 0).data(Qt::DecorationRole).isValid());
        QTRY_COMPARE(view.rowCount(), 1);
    }

    void broadcastReactions() {
        LocalViewBroadcast doc;
        auto things = makeThings(2);
        ThingView view(&doc, things);
        doc.attach(&view);
        // Read after attaching, so the comparison counts only the fills caused by the hint.
        const int before = view.fills;
        // Not in the view's list: the current item need not be one of its rows.
        Thing t;
        const ViewItem current(ITEM_SET, &t, "set");
        doc.UpdateAllViews(nullptr, HINT_CURRENT, &current);
        QCOMPARE(view.currentItem().GetData(), static_cast<void*>(&t));
        QCOMPARE(view.fills, before + 1);
        QCOMPARE(view.rowCount(), 2);
        // A null item clears only the data pointer; the text of the previous current item stays.
        doc.UpdateAllViews(nullptr, HINT_CURRENT, nullptr);
        QVERIFY(view.currentItem().GetData() == nullptr);
        QCOMPARE(view.currentItem().GetText(), std::string("set"));
        things.push_back({QStringLiteral("new")});
        doc.UpdateAllViews(nullptr, HINT_REFRESH, nullptr);
        QCOMPARE(view.rowCount(), 3);
        // A status change updates the rows in place.
        things.push_back({QStringLiteral("newer")});
        // Goes from 3 rows to 4: an update in place still adds a row for a thing not shown yet.
        view.OnStatusChanged(1);
        QCOMPARE(view.rowCount(), 4);
        // An object already shown is only redrawn.
        CZVListItem again;
        again.SetData(&things.front());
        view.AddOrUpdateRow(again, true);
        QCOMPARE(view.rowCount(), 4);
    }

    void columnClickRefills() {
        auto things = makeThings(2);
        ThingView view(nullptr, things);
        view.Refresh(false);
        const int before = view.fills;
        // Emits the header's signal directly, which needs no shown window or mouse position. Two
        // rows afterwards, not four, show that the refill does not double the list.
        Q_EMIT view.header()->sectionClicked(1);
        QCOMPARE(view.sortColumn(), 1);
        QCOMPARE(view.fills, before + 1);
        QCOMPARE(view.rowCount(), 2);
    }

    void contextMenuAtCursorOrFallback() {
        auto things = makeThings(2);
        QMainWindow frame;
        auto* view = new ThingView(nullptr, things);
        frame.setCentralWidget(view);
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        // No menu, nothing shown.
        view->showContextMenuAt(QPoint(-1, -1));
        QCOMPARE(view->lastContextMenuPos(), QPoint(-1, -1));
        QMenu menu;
        menu.addAction(QStringLiteral("Item"));
        view->menu = &menu;
        // With a menu, the same point falls back to 5 pixels right of and below the top left
        // corner of the contents, in global coordinates.
        view->showContextMenuAt(QPoint(-1, -1));
        QCOMPARE(view->lastContextMenuPos(),
                 view->mapToGlobal(view->contentsRect().topLeft() + QPoint(5, 5)));
        // The call returns while the menu is open, so the test can look at it. It is hidden again
        // before the next one is asked for.
        QVERIFY(menu.isVisible());
        menu.hide();
        view->showContextMenuAt(QPoint(40, 50));
        QCOMPARE(view->lastContextMenuPos(), QPoint(40, 50));
        menu.hide();
    }

    // Each case uses one of the two numbers and sets the other to 0. Two runs mean rows 100 to 149
    // and 400 to 449, 100 in all; a step of 3 means rows 1, 4, 7 up to 997, 333 in all.
    void scatteredDeletionKeepsRowsFindable_data() {
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("runs");
        // Two ranges are removed as such; every third row goes by one reset.
        QTest::newRow("two ranges") << 0 << 2;
        QTest::newRow("every third row") << 3 << 0;
    }
    void scatteredDeletionKeepsRowsFindable() {
        QFETCH(int, step);
        QFETCH(int, runs);
        auto things = makeThings(1000);
        ThingView view(nullptr, things);
        view.Refresh(false);
        // Filled in ascending order in both cases; the check at the end relies on back() being the
        // highest deleted row.
        std::vector<int> chosen;
        if (step)
            for (int r = 1; r < 1000; r += step)
                chosen.push_back(r);
        for (int i = 0; i < runs; ++i)
            for (int r = 100 + 300 * i; r < 150 + 300 * i; ++r)
                chosen.push_back(r);
        // Collected into one selection and applied by a single call, so the view sees one change
        // instead of hundreds. Each range spans columns 0 and 1, the whole row of a two-column
        // list.
        QItemSelection selection;
        for (int r : chosen)
            selection.select(view.model()->index(r, 0), view.model()->index(r, 1));
        view.selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
        // The pointers are taken before the deletion, because row numbers shift with it. After the
        // first range goes, for instance, old row 150 is row 100.
        std::vector<void*> gone;
        for (int r : chosen)
            gone.push_back(view.rowData(r));
        QCOMPARE(view.selectedCount(), int(chosen.size()));
        view.DeleteSelectedRows();
        QCOMPARE(view.rowCount(), 1000 - int(chosen.size()));
        for (void* d : gone)
            QCOMPARE(view.FindRow(d), -1);
        // Looks up every remaining row by its pointer, which fails if the lookup still holds the
        // numbers from before the deletion.
        for (int r = 0; r < view.rowCount(); ++r)
            QCOMPARE(view.FindRow(view.rowData(r)), r);
        // The row numbered one below the highest deleted one is selected,
        // if the list still has it.
        const int expected = chosen.back() - 1 < view.rowCount() ? chosen.back() - 1 : -1;
        QCOMPARE(view.GetSelectedRow(), expected);
    }
    void unfocusedPaneDrawsItsSelectionInactive() {
        auto things = makeThings(3);
        QMainWindow frame;
        auto* split = new QSplitter;
        auto* a = new ThingView(nullptr, things);
        auto* b = new ThingView(nullptr, things);
        split->addWidget(a);
        split->addWidget(b);
        frame.setCentralWidget(split);
        frame.resize(600, 300);
        frame.show();
        frame.activateWindow();
        // Keyboard focus is given only inside the active window, so merely being exposed is not
        // enough here.
        QVERIFY(QTest::qWaitForWindowActive(&frame));
        a->Refresh(false);
        b->Refresh(false);
        const QColor active = a->palette().color(QPalette::Active, QPalette::Highlight);
        const QColor inactive = a->palette().color(QPalette::Inactive, QPalette::Highlight);
        const auto distance = [](const QColor& x, const QColor& y) {
            return std::abs(x.red() - y.red()) + std::abs(x.green() - y.green()) +
                   std::abs(x.blue() - y.blue());
        };
        // The two highlights must be far enough apart for the later checks to mean something: a
        // colour within 24 of one cannot also be within 24 of the other, since 24 + 24 is less
        // than 96.
        QVERIFY(distance(active, inactive) >= 96);
        // The colour in the empty part of a selected row's last cell.
        const auto shown = [](ThingView* v) {
            const QRect cell = v->visualRect(v->model()->index(1, 1));
            // Four pixels in from the right edge, away from the cell's short text, so the pixel
            // shows the row's background.
            return v->viewport()->grab().toImage().pixelColor(cell.right() - 4, cell.center().y());
        };
        b->setFocus();
        QTRY_VERIFY(b->hasFocus());
        // Selected only after the focus has arrived, because a list that gets the focus from
        // another list drops its selection.
        selectRows(*b, {1});
        a->setFocus();
        QTRY_VERIFY(a->hasFocus());
        selectRows(*a, {1});
        QVERIFY(distance(shown(a), active) < 24);
        QVERIFY(distance(shown(b), inactive) < 24);
        // The focus moves on: the pane left behind turns inactive.
        b->setFocus();
        QTRY_VERIFY(b->hasFocus());
        // Gaining the focus from the other pane cleared this selection, so it has to be made
        // again.
        selectRows(*b, {1});
        QVERIFY(distance(shown(b), active) < 24);
        QVERIFY(distance(shown(a), inactive) < 24);
    }
    void statusBarKeepsTheFocusedPanesCount() {
        auto three = makeThings(3);
        auto five = makeThings(5);
        QMainWindow frame;
        auto* split = new QSplitter;
        auto* a = new ThingView(nullptr, three);
        auto* b = new ThingView(nullptr, five);
        split->addWidget(a);
        split->addWidget(b);
        frame.setCentralWidget(split);
        frame.show();
        frame.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&frame));
        a->Refresh(false);
        b->Refresh(false);
        b->setFocus();
        QTRY_VERIFY(b->hasFocus());
        // Sets the count that the change in the other pane must not replace.
        selectRows(*b, {0, 1});
        QCOMPARE(frame.statusBar()->currentMessage(), QStringLiteral("2 of 5 selected"));
        // A change in a pane without the focus leaves the focused one's count.
        selectRows(*a, {2});
        QCOMPARE(frame.statusBar()->currentMessage(), QStringLiteral("2 of 5 selected"));
        selectRows(*b, {4});
        QCOMPARE(frame.statusBar()->currentMessage(), QStringLiteral("1 of 5 selected"));
    }
    void labelEditorKeepsItsKeys() {
        auto things = makeThings(3);
        ThingView view(nullptr, things);
        view.Refresh(false);
        // The window's own shortcuts for these keys, as the main window has.
        int triggered = 0;
        for (const QKeySequence& keys :
             {QKeySequence(Qt::Key_Insert), QKeySequence(Qt::Key_F2),
              QKeySequence(Qt::CTRL | Qt::Key_A), QKeySequence(Qt::Key_Delete)}) {
            // Owned by the view and added to it, so the shortcut is live while the view's window
            // is active.
            auto* action = new QAction(&view);
            action->setShortcut(keys);
            QObject::connect(action, &QAction::triggered, &view, [&triggered] { ++triggered; });
            view.addAction(action);
        }
        view.show();
        view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        view.SelectOnly(1);
        QVERIFY(view.OnCommand(res::ID_EDIT_RENAME));
        QLineEdit* editor = nullptr;
        // Looks the editor up again on each try, until it exists and has the focus; keys sent
        // earlier could miss it.
        QTRY_VERIFY((editor = view.findChild<QLineEdit*>()) && editor->hasFocus());
        editor->setText(QStringLiteral("abc"));
        // Puts the cursor between "a" and "b", so Delete removes the "b" and "abc" becomes "ac".
        // Insert and F2 come first and must leave the text alone.
        editor->setCursorPosition(1);
        QTest::keyClick(editor, Qt::Key_Insert);
        QTest::keyClick(editor, Qt::Key_F2);
        QTest::keyClick(editor, Qt::Key_Delete);
        QCOMPARE(editor->text(), QStringLiteral("ac"));
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(editor->selectedText(), QStringLiteral("ac"));
        QCOMPARE(triggered, 0);
        QVERIFY(view.isEditingLabel());
        // Without an editor the window's shortcut has the key.
        QTest::keyClick(editor, Qt::Key_Escape);
        QTRY_VERIFY(!view.isEditingLabel());
        QTest::keyClick(&view, Qt::Key_Insert);
        QCOMPARE(triggered, 1);
    }
    void focusFromAnotherListDeselects() {
        auto things = makeThings(3);
        QMainWindow frame;
        auto* split = new QSplitter;
        auto* a = new ThingView(nullptr, things);
        auto* b = new ThingView(nullptr, things);
        split->addWidget(a);
        split->addWidget(b);
        frame.setCentralWidget(split);
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        a->Refresh(false);
        b->Refresh(false);
        b->setFocus();
        QTRY_VERIFY(b->hasFocus());
        selectRows(*b, {1, 2});
        a->setFocus();
        QTRY_VERIFY(a->hasFocus());
        // Nothing was selected in this pane, yet gaining the focus gives it row 0 as its focused
        // row.
        QCOMPARE(a->GetFocusedRow(), 0);
        b->setFocus();
        QTRY_VERIFY(b->hasFocus());
        // The two rows selected before the focus went to the other list are no longer selected
        // once it comes back.
        QCOMPARE(b->selectedCount(), 0);
    }

    // Dragging between two list views: the row's own image or the several-
    // rows picture, CanDrop with the source row's item, Drop with all.
    void dragOneRowAndThreeRows() {
        LocalViewBroadcast doc;
        auto things = makeThings(5);
        auto targets = makeThings(3);
        HintLog log;
        QWidget window;
        window.setGeometry(0, 0, 600, 300);
        auto* source = new ThingView(&doc, things);
        auto* target = new ThingView(&doc, targets);
        // Placed by hand without a layout, side by side with a 10-pixel gap, so that global points
        // fall clearly on one view or the other.
        source->setParent(&window);
        target->setParent(&window);
        source->setGeometry(0, 0, 290, 300);
        target->setGeometry(300, 0, 290, 300);
        doc.attach(source);
        doc.attach(target);
        doc.attach(&log);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        source->Refresh(false);
        target->Refresh(false);

        // One row, started by the mouse.
        source->SelectOnly(1);
        // Item views receive their mouse events on the viewport, and visualRect gives viewport
        // coordinates, so the start point needs no mapping.
        QWidget* vp = source->viewport();
        const QPoint start = source->visualRect(source->model()->index(1, 0)).center();
        QTest::mousePress(vp, Qt::LeftButton, {}, start);
        // 20 pixels is beyond Qt's default start distance of 10, so the move counts as a drag and
        // not as a click.
        QTest::mouseMove(vp, start + QPoint(20, 0));
        QTRY_VERIFY(source->isDragging());
        QVERIFY(!source->dragImageIsMulti());
        // Wider than the 24-pixel picture used for several rows, so this is the row's own image.
        QVERIFY(source->dragImage()->picture().width() > 24);
        QCOMPARE(QApplication::overrideCursor()->shape(), Qt::ArrowCursor);
        // Over the target: first the window changes, then the row counts.
        source->dragMoveTo(centreOf(target, 2));
        source->dragMoveTo(centreOf(target, 2));
        QCOMPARE(target->dropTargetRow(), 2);
        QVERIFY(target->isDropHighlighted(2));
        QCOMPARE(target->canDropItems, 1);
        source->endDragAt(centreOf(target, 2));
        QVERIFY(!source->isDragging());
        QVERIFY(!QApplication::overrideCursor());
        // The target gets the source row's own data pointer, not a copy of the thing.
        QCOMPARE(target->dropped, std::vector<void*>{source->rowData(1)});
        QCOMPARE(target->dropRow, 2);
        QVERIFY(!target->isDropHighlighted(2));
        // A completed drop is announced to the views as a refresh without a sender.
        QCOMPARE(log.hints.back(), int(HINT_REFRESH));
        QVERIFY(log.senders.back() == nullptr);

        // Three rows: the several-rows picture; CanDrop sees one item,
        // Drop all three.
        selectRows(*source, {0, 2, 4});
        // Emptied so that the earlier drop cannot satisfy the checks below.
        target->dropped.clear();
        // Starts the drag without the mouse, from row 2, one of the three selected rows.
        source->beginDrag(2, centreOf(source, 2));
        QVERIFY(source->dragImageIsMulti());
        QCOMPARE(source->dragImage()->picture().size(), QSize(24, 24));
        source->dragMoveTo(centreOf(target, 0));
        source->dragMoveTo(centreOf(target, 0));
        QCOMPARE(target->canDropItems, 1);
        source->endDragAt(centreOf(target, 0));
        QCOMPARE(int(target->dropped.size()), 3);
        // The items arrive in row order: the first is row 0 and the third row 4, although the drag
        // began at row 2.
        QCOMPARE(target->dropped[0], source->rowData(0));
        QCOMPARE(target->dropped[2], source->rowData(4));

        // Refused: the "no" cursor over the target, no highlight.
        target->acceptDrops = false;
        source->beginDrag(0, centreOf(source, 0));
        source->dragMoveTo(centreOf(target, 1));
        source->dragMoveTo(centreOf(target, 1));
        QCOMPARE(QApplication::overrideCursor()->shape(), Qt::ForbiddenCursor);
        QVERIFY(!target->isDropHighlighted(1));
        // The drag has to be ended even when refused: the override cursor belongs to the whole
        // application and would otherwise last into the next test.
        source->endDragAt(centreOf(target, 1));
    }

    void releaseOutsideAnyViewDropsNothing() {
        LocalViewBroadcast doc;
        auto things = makeThings(2);
        HintLog log;
        QWidget window;
        window.setGeometry(0, 0, 300, 200);
        auto* source = new ThingView(&doc, things);
        source->setParent(&window);
        source->setGeometry(0, 0, 300, 200);
        doc.attach(source);
        doc.attach(&log);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        source->Refresh(false);
        source->SelectOnly(0);
        source->beginDrag(0, source->viewport()->mapToGlobal(QPoint(5, 5)));
        // Well outside the 300 by 200 window at the origin, so no view is under the point.
        const QPoint desktop(700, 500);
        source->dragMoveTo(desktop);
        QCOMPARE(QApplication::overrideCursor()->shape(), Qt::ForbiddenCursor);
        source->endDragAt(desktop);
        QVERIFY(!source->isDragging());
        // The log was attached before the drag, so an empty one shows that nothing at all was
        // announced, not even a refresh.
        QVERIFY(log.hints.empty());
    }
};

// Supplies main() with a QApplication, which widgets need. The moc file is included below because
// the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(ListViewTests)
#include "tst_ListView.moc"
