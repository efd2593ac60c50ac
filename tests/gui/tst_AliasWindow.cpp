// The alias window in view mode and pick mode, and dragging an alias onto a
// list view.
#include "GuiTestUtil.h"

#include "aliases/AliasList.h"
#include "app/MessageBoxPrompt.h"
#include "base/SettingsKeys.h"
#include "base/SettingsStore.h"
#include "dialogs/AliasDialog.h"
#include "dialogs/CoreAliasStore.h"
#include "resources/ResourceIds.h"
#include "views/ViewBroadcast.h"
#include "views/ZVListView.h"

#include <QAction>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <list>
#include <sys/stat.h>

using namespace obrix;
using obrix::test::byId;
using obrix::test::onNextModal;

namespace {

// An alias list in memory with the list's rules: sorted, no duplicates
// ignoring case, stable addresses.
class FakeAliases final : public AliasStore {
public:
    explicit FakeAliases(std::vector<std::string> initial) : m_file(std::move(initial)) {}
    // Rebuilds the list from the initial texts, so earlier additions and removals are lost and old
    // handles no longer hold. The first spelling wins: of "Alpha" and "ALPHA" only "Alpha" is
    // kept.
    bool load() override {
        ++loads;
        m_entries.clear();
        for (const auto& s : m_file)
            if (!find(s))
                m_entries.push_back(s);
        sort();
        return true;
    }
    std::vector<Entry> entries() const override {
        std::vector<Entry> out;
        for (auto& s : m_entries)
            out.push_back(const_cast<std::string*>(&s));
        return out;
    }
    std::string text(Entry e) const override { return *static_cast<std::string*>(e); }
    Entry add(const std::string& t) override {
        if (find(t))
            return nullptr;
        m_entries.push_back(t);
        // Taken before sorting. The sort of std::list relinks nodes without moving the strings, so
        // the address stays right wherever the entry ends up.
        Entry e = &m_entries.back();
        sort();
        return e;
    }
    bool remove(Entry e) override {
        // Searches by address, so the right one goes even when two entries have the same text
        // after a rename.
        auto it = std::find_if(m_entries.begin(), m_entries.end(),
                               [e](const std::string& s) { return &s == e; });
        if (it == m_entries.end())
            return false;
        m_entries.erase(it);
        return true;
    }
    // Neither sorts nor looks for duplicates, so the order can be off until the next add or load.
    void rename(Entry e, const std::string& t) override { *static_cast<std::string*>(e) = t; }
    Entry find(const std::string& t) const override {
        for (auto& s : m_entries)
            if (QString::fromStdString(s).compare(QString::fromStdString(t), Qt::CaseInsensitive) ==
                0)
                return const_cast<std::string*>(&s);
        return nullptr;
    }
    QStringList names() const {
        QStringList out;
        for (auto& s : m_entries)
            out << QString::fromStdString(s);
        return out;
    }
    // Counts the calls of load(), so a test can tell that opening the window reads the list once.
    int loads = 0;

private:
    void sort() {
        // Compares character by character, which puts "Desk 10" before "desk 2". The natural order
        // seen in the window has to come from the window itself.
        m_entries.sort([](const std::string& a, const std::string& b) {
            return QString::fromStdString(a).compare(QString::fromStdString(b),
                                                     Qt::CaseInsensitive) < 0;
        });
    }
    std::vector<std::string> m_file;
    std::list<std::string> m_entries;
};

// The texts in the order the window shows them, which need not be the store's order.
QStringList rowsOf(const CAliasDlg& dlg) {
    QStringList out;
    for (int i = 0; i < dlg.list()->topLevelItemCount(); ++i)
        out << dlg.list()->topLevelItem(i)->text(0);
    return out;
}

// Setting the text and clicking OK ends the modal dialog, so the call that opened it returns to
// the test.
void typeInto(QWidget* modal, const QString& text) {
    auto* edit = byId<QLineEdit>(modal, res::IDC_ALIAS_EDIT);
    edit->setText(text);
    byId<QPushButton>(modal, res::IDOK)->click();
}

// A list view that takes aliases.
class AliasTarget final : public CZVListView {
public:
    // Rows hold pointers to the caller's integers, so that vector must outlive the view and must
    // not grow while the view is in use.
    explicit AliasTarget(std::vector<int>& rows) : CZVListView(nullptr), m_rows(rows) {
        setColumns({QStringLiteral("Computer Name"), QStringLiteral("Alias")});
        for (int& r : rows) {
            CZVListItem i;
            i.SetData(&r);
            InsertRow(i);
        }
    }
    bool CanDrop(const ZVItemList& items, int row) override {
        // Refuses the empty area below the rows (-1) and drags of more than one item, and accepts
        // nothing but aliases.
        return row != -1 && items.size() == 1 && items.front()->IsType(ITEM_ALIAS);
    }
    void Drop(const ZVItemList& items, int row) override {
        for (const auto& i : items)
            dropped.push_back(QString::fromStdString(i->GetText()));
        dropRow = row;
    }
    QString GetCellText(int, int, void*) override { return QStringLiteral("pc"); }
    QStringList dropped;
    // Starts at a value that is neither a row nor the -1 for no row, so a drop that never came can
    // be told from one that did.
    int dropRow = -2;

private:
    std::vector<int>& m_rows;
};

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data supplies the rows
// for the test of the same name. The tests share no fixture: each makes its own prompt script,
// aliases and settings, so they can run in any order.
class AliasWindowTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void viewModeButtonsAndRows() {
        ScopedPromptScript script;
        // Unsorted and with a duplicate in other case, so the rows below show both rules at work.
        FakeAliases aliases({"beta", "Alpha", "ALPHA", "gamma"});
        MemorySettingsStore settings;
        CAliasDlg dlg(aliases, settings, &consolePrompt(), false);
        QCOMPARE(rowsOf(dlg), (QStringList{QStringLiteral("Alpha"), QStringLiteral("beta"),
                                           QStringLiteral("gamma")}));
        // The dialog is never shown here, so isVisible would be false for every button. isHidden
        // tells whether the button itself was hidden.
        QVERIFY(!byId<QPushButton>(&dlg, res::IDC_ALIAS_ADD)->isHidden());
        QVERIFY(!byId<QPushButton>(&dlg, res::IDC_ALIAS_REMOVE)->isHidden());
        QVERIFY(byId<QPushButton>(&dlg, res::IDOK)->isHidden());
        QVERIFY(byId<QPushButton>(&dlg, res::IDCANCEL)->isHidden());
        // Nothing is selected yet, so there is nothing to remove. The button must follow the
        // selection both ways, as the next lines check.
        QVERIFY(!byId<QPushButton>(&dlg, res::IDC_ALIAS_REMOVE)->isEnabled());
        QCOMPARE(dlg.minimumSize(), QSize(150, 150));
        dlg.list()->topLevelItem(1)->setSelected(true);
        QVERIFY(byId<QPushButton>(&dlg, res::IDC_ALIAS_REMOVE)->isEnabled());
        dlg.list()->clearSelection();
        QVERIFY(!byId<QPushButton>(&dlg, res::IDC_ALIAS_REMOVE)->isEnabled());
    }

    void addRefusesDuplicate() {
        ScopedPromptScript script;
        FakeAliases aliases({"Alpha"});
        MemorySettingsStore settings;
        CAliasDlg dlg(aliases, settings, &consolePrompt(), false);
        // Set up before addAlias, which does not return until its dialog has closed. Set up
        // afterwards, it would never get to answer.
        onNextModal([](QWidget* m) {
            QCOMPARE(m->windowTitle(), QStringLiteral("Add Computer Alias"));
            typeInto(m, QStringLiteral("ALPHA"));
        });
        dlg.addAlias();
        QCOMPARE(MessageBoxPrompt::shownTexts(),
                 std::vector<std::string>{"Error: Duplicate Alias name exists"});
        // The refused spelling must not replace the one already there.
        QCOMPARE(rowsOf(dlg), QStringList{QStringLiteral("Alpha")});
        // The Insert key adds too; rows stay sorted.
        onNextModal([](QWidget* m) { typeInto(m, QStringLiteral("Aardvark")); });
        dlg.list()->setFocus();
        QTest::keyClick(dlg.list(), Qt::Key_Insert);
        QCOMPARE(rowsOf(dlg), (QStringList{QStringLiteral("Aardvark"), QStringLiteral("Alpha")}));
    }

    void changesThatCannotBeSavedAreReported() {
        ScopedPromptScript script;
        QTemporaryDir tmp;
        const std::filesystem::path file = tmp.path().toStdString() + "/alias.zqd";
        CAliasList list(file);
        // The file is first written while it may be, since chmod needs it to exist.
        QVERIFY(list.add("Alpha"));
        // The user made the alias file read-only: it is not replaced.
        QCOMPARE(::chmod(file.c_str(), 0444), 0);
        CoreAliasStore store(list);
        MemorySettingsStore settings;
        CAliasDlg dlg(store, settings, &consolePrompt(), false);
        const std::string failed = "Error: Unable to write the alias file";

        onNextModal([](QWidget* m) { typeInto(m, QStringLiteral("Beta")); });
        dlg.addAlias();
        QCOMPARE(MessageBoxPrompt::shownTexts(), std::vector<std::string>{failed});
        // The change stays in the list until the next load.
        QCOMPARE(rowsOf(dlg), (QStringList{QStringLiteral("Alpha"), QStringLiteral("Beta")}));

        dlg.list()->topLevelItem(0)->setSelected(true);
        onNextModal([](QWidget* m) { typeInto(m, QStringLiteral("Gamma")); });
        // The signal is sent directly because the window is not shown and has no row on screen to
        // click.
        Q_EMIT dlg.list()->itemDoubleClicked(dlg.list()->topLevelItem(0), 0);
        QCOMPARE(MessageBoxPrompt::shownTexts().size(), 2u);
        QCOMPARE(MessageBoxPrompt::shownTexts().back(), failed);

        // The rename may have moved rows, so the selection is made afresh to have exactly one row
        // removed.
        dlg.list()->clearSelection();
        dlg.list()->topLevelItem(0)->setSelected(true);
        MessageBoxPrompt::setNextAnswer(Prompt::Answer::Yes);
        dlg.removeSelected();
        // Two errors from before, then the question whether to delete, then the failed write.
        QCOMPARE(MessageBoxPrompt::shownTexts().size(), 4u);
        QCOMPARE(MessageBoxPrompt::shownTexts().back(), failed);
        // The row goes although the file could not be written, as with the added one above.
        QCOMPARE(rowsOf(dlg).size(), 1);

        // A save that works shows nothing.
        QCOMPARE(::chmod(file.c_str(), 0644), 0);
        onNextModal([](QWidget* m) { typeInto(m, QStringLiteral("Delta")); });
        dlg.addAlias();
        QCOMPARE(MessageBoxPrompt::shownTexts().size(), 4u);
    }

    void removeAsksAndSelectsTheNextRow() {
        ScopedPromptScript script;
        FakeAliases aliases({"A", "B", "C", "D"});
        MemorySettingsStore settings;
        CAliasDlg dlg(aliases, settings, &consolePrompt(), false);
        // Rows "B" and "C", a block in the middle, so there is a row after it to move to.
        dlg.list()->topLevelItem(1)->setSelected(true);
        dlg.list()->topLevelItem(2)->setSelected(true);
        MessageBoxPrompt::setNextAnswer(Prompt::Answer::No);
        // Answered with No, the key must ask and then leave all four rows alone.
        QTest::keyClick(dlg.list(), Qt::Key_Delete);
        QCOMPARE(rowsOf(dlg).size(), 4);
        QCOMPARE(
            MessageBoxPrompt::shownTexts(),
            std::vector<std::string>{"Are you sure you want to delete these items from the list?"});
        QVERIFY(MessageBoxPrompt::shown().front().question);
        MessageBoxPrompt::setNextAnswer(Prompt::Answer::Yes);
        dlg.removeSelected();
        QCOMPARE(rowsOf(dlg), (QStringList{QStringLiteral("A"), QStringLiteral("D")}));
        // The store is checked besides the rows, since removing rows from the window alone would
        // look the same.
        QCOMPARE(aliases.names(), (QStringList{QStringLiteral("A"), QStringLiteral("D")}));
        // "D" moves up into the place of the removed block and becomes both current and selected.
        QCOMPARE(dlg.list()->currentItem()->text(0), QStringLiteral("D"));
        QVERIFY(dlg.list()->currentItem()->isSelected());
    }

    // The tool window shares its owner's window shortcuts: Insert and
    // Delete there must act in the alias window, never in the main window,
    // wherever its focus is (the list or a button).
    void editingKeysActInTheAliasWindow() {
        ScopedPromptScript script;
        MemorySettingsStore settings;
        FakeAliases aliases({"Desk 1", "Desk 2"});
        QMainWindow owner;
        // These count the shortcuts that reach the main window. They must stay 0 while the alias
        // window is in use.
        int mainInserts = 0;
        int mainDeletes = 0;
        auto* insert = new QAction(&owner);
        insert->setShortcut(QKeySequence(Qt::Key_Insert));
        insert->setShortcutContext(Qt::WindowShortcut);
        connect(insert, &QAction::triggered, [&mainInserts] { ++mainInserts; });
        owner.addAction(insert);
        auto* del = new QAction(&owner);
        del->setShortcut(QKeySequence(Qt::Key_Delete));
        del->setShortcutContext(Qt::WindowShortcut);
        connect(del, &QAction::triggered, [&mainDeletes] { ++mainDeletes; });
        owner.addAction(del);
        owner.resize(400, 300);
        owner.show();
        // Window shortcuts depend on which window is active, so without this wait the keys could
        // miss for the wrong reason.
        QVERIFY(QTest::qWaitForWindowActive(&owner));

        CAliasDlg dlg(aliases, settings, &consolePrompt(), false, &owner);
        dlg.show();
        dlg.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        dlg.list()->setFocus();
        dlg.list()->setCurrentItem(dlg.list()->topLevelItem(0));

        int addDialogs = 0;
        onNextModal([&addDialogs](QWidget* edit) {
            ++addDialogs;
            // Rejected, so no alias is added and the row check further down still expects the two
            // first rows.
            static_cast<QDialog*>(edit)->reject();
        });
        QTest::keyClick(dlg.list(), Qt::Key_Insert);
        QCOMPARE(addDialogs, 1);
        QTest::keyClick(dlg.list(), Qt::Key_Delete);
        // Delete shows its question. No answer was set and the rows are unchanged at the end, so
        // the question does not count as confirmed by itself.
        QCOMPARE(MessageBoxPrompt::shownTexts().size(), std::size_t(1));

        // From a button of the window.
        auto* add = byId<QPushButton>(&dlg, res::IDC_ALIAS_ADD);
        // A focused button is the harder case, because the list then does not see the key itself.
        add->setFocus();
        onNextModal([&addDialogs](QWidget* edit) {
            ++addDialogs;
            static_cast<QDialog*>(edit)->reject();
        });
        QTest::keyClick(add, Qt::Key_Insert);
        QCOMPARE(addDialogs, 2);
        QTest::keyClick(add, Qt::Key_Delete);
        QCOMPARE(MessageBoxPrompt::shownTexts().size(), std::size_t(2));
        QCOMPARE(mainInserts, 0);
        QCOMPARE(mainDeletes, 0);
        QCOMPARE(rowsOf(dlg), QStringList({QStringLiteral("Desk 1"), QStringLiteral("Desk 2")}));

        // The main window keeps its keys.
        owner.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&owner));
        QTest::keyClick(&owner, Qt::Key_Insert);
        // Shows that the action works at all, without which the zeros above would prove nothing.
        QCOMPARE(mainInserts, 1);
    }

    void doubleClickEditsInViewMode() {
        ScopedPromptScript script;
        FakeAliases aliases({"Desk 1", "Desk 2"});
        MemorySettingsStore settings;
        CAliasDlg dlg(aliases, settings, &consolePrompt(), false);
        dlg.list()->topLevelItem(0)->setSelected(true);
        onNextModal([](QWidget* m) {
            QCOMPARE(m->windowTitle(), QStringLiteral("Edit Computer Alias"));
            // The editor opens with the present text, so confirming it unchanged would leave the
            // alias as it was.
            QCOMPARE(byId<QLineEdit>(m, res::IDC_ALIAS_EDIT)->text(), QStringLiteral("Desk 1"));
            QCOMPARE(byId<QLineEdit>(m, res::IDC_ALIAS_EDIT)->maxLength(), 31);
            // The name of the other row, to show that two equal entries can result.
            typeInto(m, QStringLiteral("Desk 2"));
        });
        Q_EMIT dlg.list()->itemDoubleClicked(dlg.list()->topLevelItem(0), 0);
        // Renaming does not check for duplicates.
        QCOMPARE(rowsOf(dlg), (QStringList{QStringLiteral("Desk 2"), QStringLiteral("Desk 2")}));
    }

    void pickModeChoosesSelectedRowsInOrder() {
        ScopedPromptScript script;
        FakeAliases aliases({"A", "B", "C"});
        MemorySettingsStore settings;
        CAliasDlg pick(aliases, settings, &consolePrompt(), true);
        QVERIFY(byId<QPushButton>(&pick, res::IDC_ALIAS_ADD)->isHidden());
        QVERIFY(!byId<QPushButton>(&pick, res::IDOK)->isHidden());
        // Building the window has loaded the list, before exec is called.
        QCOMPARE(aliases.loads, 1);
        onNextModal([](QWidget* m) {
            auto* dlg = static_cast<CAliasDlg*>(m);
            // Selected from the bottom up, while the result below is in row order: "A", then "C".
            dlg->list()->topLevelItem(2)->setSelected(true);
            dlg->list()->topLevelItem(0)->setSelected(true);
            // Insert and Delete do nothing here.
            QTest::keyClick(dlg->list(), Qt::Key_Delete);
            QVERIFY(MessageBoxPrompt::shown().empty());
            byId<QPushButton>(m, res::IDOK)->click();
        });
        QCOMPARE(pick.exec(), int(QDialog::Accepted));
        QCOMPARE(pick.result(), (QStringList{QStringLiteral("A"), QStringLiteral("C")}));
        // Picking stores no placement. That belongs to view mode alone.
        QVERIFY(settings.valueNames("Settings").empty());

        CAliasDlg again(aliases, settings, &consolePrompt(), true);
        // Closing the window counts as cancelling, so the result stays empty.
        onNextModal([](QWidget* m) { m->close(); });
        QCOMPARE(again.exec(), int(QDialog::Rejected));
        QVERIFY(again.result().isEmpty());
    }

    void closeBoxHidesAndPlacementIsKept() {
        ScopedPromptScript script;
        FakeAliases aliases({"A"});
        MemorySettingsStore settings;
        {
            CAliasDlg dlg(aliases, settings, &consolePrompt(), false);
            // Stored as edges, not as a size: left 100, top 120, right 100 + 200 = 300 and bottom
            // 120 + 250 = 370.
            dlg.setGeometry(100, 120, 200, 250);
            dlg.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dlg));
            // Closing only hides the window. The same object can be shown again.
            dlg.close();
            QVERIFY(!dlg.isVisible());
            dlg.show();
            // Saves the placement while the window still counts as visible, so that the next one
            // opens by itself.
            dlg.ownerClosing();
        }
        const auto stored = settings.readString("Settings", "AliasDialog");
        QVERIFY(stored);
        QCOMPARE(QString::fromStdString(*stored), QStringLiteral("0,5,100,120,300,370"));
        {
            CAliasDlg dlg(aliases, settings, &consolePrompt(), false);
            // Nothing has called show(): the constructor does it from the stored state, as there
            // is no owner to wait for.
            QVERIFY(dlg.isVisible());
            QCOMPARE(dlg.geometry(), QRect(100, 120, 200, 250));
        }
        // Destroyed without its owner closing: saved as hidden.
        QCOMPARE(QString::fromStdString(*settings.readString("Settings", "AliasDialog")),
                 QStringLiteral("0,0,100,120,300,370"));
        {
            // Written over the stored value before the window is built, because the constructor is
            // what reads it.
            settings.writeString("Settings", "AliasDialog", "0,2,10,10,300,300");
            CAliasDlg dlg(aliases, settings, &consolePrompt(), false);
            QVERIFY(dlg.isVisible()); // minimised comes back as normal
            dlg.hide();
        }
        // Only the start is compared, since what matters here is that the hidden state was saved.
        QVERIFY(QString::fromStdString(*settings.readString("Settings", "AliasDialog"))
                    .startsWith(QStringLiteral("0,0,")));
        {
            settings.writeString("Settings", "AliasDialog", "1,1,10,10,300");
            // Six numbers are needed. With one missing the whole text is dropped, so even the
            // visible state in it has no effect.
            CAliasDlg dlg(aliases, settings, &consolePrompt(), false);
            QVERIFY(!dlg.isVisible()); // five numbers: ignored
        }
    }

    void rowsSortNaturally() {
        ScopedPromptScript script;
        MemorySettingsStore settings;
        // The store hands over "Desk 10" before "desk 2". The window must compare digits as
        // numbers and ignore case to get the order below.
        FakeAliases aliases({"Desk 10", "desk 2", "Desk 1", "Booth"});
        CAliasDlg dlg(aliases, settings, &consolePrompt(), false);
        QCOMPARE(rowsOf(dlg), QStringList({QStringLiteral("Booth"), QStringLiteral("Desk 1"),
                                           QStringLiteral("desk 2"), QStringLiteral("Desk 10")}));
    }

    // A placement saved on a screen that is gone, or at another scale, comes
    // back wholly on a screen that is there.
    void restoredPlacementStaysOnAScreen_data() {
        QTest::addColumn<QString>("saved");
        // False where the saved rectangle cannot fit on the screen and has to shrink.
        QTest::addColumn<bool>("keepsSize");
        // The first three rows all describe a window of 220 by 300, for instance 5220 - 5000 and
        // 400 - 100, so only its position should change.
        QTest::newRow("right of every screen") << QStringLiteral("0,1,5000,100,5220,400") << true;
        QTest::newRow("above and left") << QStringLiteral("0,1,-900,-700,-680,-400") << true;
        QTest::newRow("half over the edge") << QStringLiteral("0,1,-110,50,110,350") << true;
        QTest::newRow("larger than the screen") << QStringLiteral("0,1,0,0,9000,9000") << false;
    }
    void restoredPlacementStaysOnAScreen() {
        QFETCH(QString, saved);
        QFETCH(bool, keepsSize);
        ScopedPromptScript script;
        FakeAliases aliases({"A"});
        MemorySettingsStore settings;
        settings.writeString("Settings", "AliasDialog", saved.toStdString());
        CAliasDlg dlg(aliases, settings, &consolePrompt(), false);
        QVERIFY(dlg.isVisible());
        // The window's frame may reach over the edge by its own width.
        const QRect avail =
            QGuiApplication::primaryScreen()->availableGeometry().adjusted(-4, -4, 4, 4);
        // The frame is tested and not just the contents, so the title bar must be within reach as
        // well.
        QVERIFY2(avail.contains(dlg.frameGeometry()), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                                     .arg(dlg.geometry().x())
                                                                     .arg(dlg.geometry().y())
                                                                     .arg(dlg.width())
                                                                     .arg(dlg.height())));
        if (keepsSize) {
            const QStringList n = saved.split(QLatin1Char(','));
            // Width is right minus left and height is bottom minus top, in the order left, top,
            // right, bottom from the third number on.
            QCOMPARE(dlg.size(), QSize(n[4].toInt() - n[2].toInt(), n[5].toInt() - n[3].toInt()));
        }
        dlg.hide();
    }

    // Saved as visible, the window waits for its owner and then shows above
    // it; shown before the owner, it would sit behind the maximised window.
    void savedAsVisibleShowsAfterItsOwner() {
        ScopedPromptScript script;
        FakeAliases aliases({"Room 1"});
        MemorySettingsStore settings;
        settings.writeString("Settings", "AliasDialog", "0,1,10,10,300,300");
        QWidget owner;
        owner.resize(400, 300);
        CAliasDlg dlg(aliases, settings, &consolePrompt(), false, &owner);
        // The owner is not shown yet, so the stored visible state is only remembered.
        QVERIFY(!dlg.isVisible());
        QVERIFY(dlg.waitsForOwner());
        owner.show();
        // Polled, because the window need not appear within the owner's show() call itself.
        QTRY_VERIFY(dlg.isVisible());
        QVERIFY(!dlg.waitsForOwner());
        // The waiting does not lose the stored place: 300 - 10 gives 290 both ways.
        QCOMPARE(dlg.geometry(), QRect(10, 10, 290, 290));
    }

    void dragAliasOntoAListView() {
        ScopedPromptScript script;
        FakeAliases aliases({"Room 1", "Room 2"});
        MemorySettingsStore settings;
        // Declared before the view that points into it, so it is destroyed after the view.
        std::vector<int> computers(3);
        AliasTarget target(computers);
        target.setGeometry(0, 0, 300, 200);
        target.show();
        QVERIFY(QTest::qWaitForWindowExposed(&target));
        CAliasDlg dlg(aliases, settings, &consolePrompt(), false);
        // Placed to the right of the target, which ends at x = 300, so the windows do not overlap
        // and the drop point belongs to the target alone.
        dlg.setGeometry(400, 0, 200, 250);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));

        AliasListWidget* list = dlg.list();
        const QRect rowRect = list->visualItemRect(list->topLevelItem(1));
        // Another row than the one dragged, to see that pressing replaces the selection.
        list->topLevelItem(0)->setSelected(true);
        QTest::mousePress(list->viewport(), Qt::LeftButton, {}, rowRect.center());
        // A drag begins only after the pointer has moved some way from the press. 30 pixels is
        // well beyond Qt's default of 10.
        QTest::mouseMove(list->viewport(), rowRect.center() + QPoint(0, 30));
        QTRY_VERIFY(list->isDragging());
        // The dragged row is the only one selected.
        QCOMPARE(list->selectedItems().size(), 1);
        QCOMPARE(list->selectedItems().front()->text(0), QStringLiteral("Room 2"));
        // The two windows have separate coordinates, so the drop point is given in screen
        // coordinates.
        const QPoint over =
            target.viewport()->mapToGlobal(target.visualRect(target.model()->index(1, 0)).center());
        // Moving only marks the row under the pointer. Nothing is dropped until the drag ends.
        list->dragMoveTo(over);
        QCOMPARE(target.dropTargetRow(), 1);
        QVERIFY(target.isDropHighlighted(1));
        list->endDragAt(over);
        QCOMPARE(target.dropped, QStringList{QStringLiteral("Room 2")});
        QCOMPARE(target.dropRow, 1);
        // Ending the drag must also undo what it changed on screen, both the row's highlight and
        // the drag cursor.
        QVERIFY(!target.isDropHighlighted(1));
        QVERIFY(!QApplication::overrideCursor());
    }
};

// The class is declared in a source file, so the generated moc code has to be included after it.
QTEST_MAIN(AliasWindowTests)
#include "tst_AliasWindow.moc"
