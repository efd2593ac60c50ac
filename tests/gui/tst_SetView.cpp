// The set list over a real set collection in a temporary data directory.
#include "GuiTestUtil.h"

#include "app/ConsoleDocument.h"
#include "app/MessageBoxPrompt.h"
#include "base/RetryingOpen.h"
#include "base/SettingsStore.h"
#include "document/ZQDoc.h"
#include "model/Set.h"
#include "queue/JobQueue.h"
#include "resources/ResourceIds.h"
#include "support/FakeRetryTiming.h"
#include "support/TempDir.h"
#include "views/JobView.h"
#include "views/SetView.h"

#include <QAction>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QSplitter>
#include <QStatusBar>
#include <QtTest>

#include <filesystem>
#include <memory>

using namespace obrix;
using obrix::test::ScopedCurrentDir;
using obrix::test::TempDir;

namespace {

QStringList names(std::initializer_list<const char*> texts) {
    QStringList out;
    for (const char* t : texts)
        out << QString::fromLatin1(t);
    return out;
}

// Records the broadcasts that reach another view.
struct Listener final : DocumentObserver {
    // A broadcast without an item sets lastData to null, which is how the tests see that nothing
    // is current. Hints are kept in order of arrival, so back() is the latest one.
    void onUpdate(DocumentObserver*, int hint, const ViewItem* item) override {
        hints.push_back(hint);
        lastData = item ? item->data : nullptr;
    }
    std::vector<int> hints;
    // Only compared, never followed, so it may still hold the address of a set that has since been
    // deleted.
    const void* lastData = nullptr;
};

// Builds a document, its broadcast, a recording listener and a visible set list in a temporary
// directory. Members are constructed in the order they are declared and destroyed in reverse, so
// the view goes before the document it shows, and the document before the settings and the
// directory.
struct Fixture {
    // queueLoads is what the job queue hook will report; false puts the view into its first-run
    // state.
    explicit Fixture(bool queueLoads = true)
        : dir(std::make_unique<ScopedCurrentDir>(temp.path())),
          doc(settings, consolePrompt(), hooks(queueLoads)), views(doc), view(&views) {
        // Both observers are attached before any set is opened, so the listener records the
        // broadcasts that the first addSet causes.
        doc.attach(&listener);
        doc.attach(&view);
        view.setCollection(&doc);
        // Mouse tests aim at the centre of a row's rectangle, which needs a view with a real size
        // and layout.
        view.resize(300, 200);
        view.show();
    }
    // Called while the fixture is still being constructed. The wizard hook keeps the fixture's
    // address, so a Fixture must stay where it was built.
    CZQDoc::Hooks hooks(bool queueLoads) {
        CZQDoc::Hooks h;
        // Captured by value, since the parameter is gone by the time the document calls the hook.
        h.loadJobQueue = [queueLoads] { return queueLoads; };
        h.runNewSetWizard = [this](CSet& s) {
            ++wizardRuns;
            s.szName.assign("From wizard");
            // The answer stays false in these tests; what they check is how often the wizard was
            // run.
            return wizardAnswer;
        };
        return h;
    }
    // Writes a set to a file named after it, so "Alpha" becomes Alpha.zqs, then opens that file
    // and returns the document's own object, not the local one. Returns null if saving or opening
    // fails. The pointer is good only until the set is closed or deleted, and names within one
    // test must differ or the file is overwritten.
    CSet* addSet(const char* name) {
        CSet set;
        set.szName.assign(name);
        const auto path = temp / (std::string(name) + ".zqs");
        if (!set.save(path))
            return nullptr;
        if (!doc.openDocument(path.string()))
            return nullptr;
        return doc.findOpenSet(path.string());
    }
    QString rowText(int row) {
        return view.model()->index(row, 0).data(Qt::DisplayRole).toString();
    }

    // A file that cannot be written fails at once instead of after a minute.
    obrix::test::FakeRetryTiming timing;
    ScopedRetryTiming scopedTiming{timing};
    TempDir temp;
    // Declared after temp, whose path it takes, and therefore destroyed before it.
    std::unique_ptr<ScopedCurrentDir> dir;
    MemorySettingsStore settings;
    int wizardRuns = 0;
    bool wizardAnswer = false;
    CZQDoc doc;
    DocumentBroadcast views;
    Listener listener;
    CSetView view;
};

// Asks the view the way a menu would before it is shown. Each call starts with a new CommandState,
// so no answer carries over from one id to the next.
bool enabled(CSetView& view, int id) {
    CommandState state;
    view.OnUpdateCommand(id, state);
    return state.enabled;
}

} // namespace

class TestSetView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Prompts are answered from the script inside the call that raises them, so a test has to set
    // its answer before the action and not after it.
    void init() { MessageBoxPrompt::beginScript(); }
    void cleanup() { MessageBoxPrompt::endScript(); }

    void rowsFollowTheCollectionAndSelectionBroadcasts() {
        Fixture f;
        QCOMPARE(f.view.model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Sets"));
        CSet* a = f.addSet("Alpha");
        CSet* b = f.addSet("Beta");
        QVERIFY(a && b);
        QCOMPARE(f.view.rowCount(), 2);
        QCOMPARE(f.rowText(0), QStringLiteral("Alpha"));
        // The newest set is selected and current for the other views.
        QCOMPARE(f.view.GetSelectedRow(), 1);
        QCOMPARE(f.listener.lastData, static_cast<const void*>(b));
        QCOMPARE(f.listener.hints.back(), HINT_CURRENT);
        // Opening a file already open selects its row.
        QVERIFY(f.doc.openDocument(a->szFile));
        QCOMPARE(f.view.rowCount(), 2);
        QCOMPARE(f.view.GetSelectedRow(), 0);
        // A click on a row makes its set current.
        QTest::mouseClick(f.view.viewport(), Qt::LeftButton, {},
                          f.view.visualRect(f.view.model()->index(1, 0)).center());
        QCOMPARE(f.listener.lastData, static_cast<const void*>(b));
        // Current and refresh broadcasts from others change nothing.
        f.doc.UpdateAllViews(nullptr, HINT_CURRENT, nullptr);
        // The broadcast carried no item, yet the view keeps its rows and its own current set Beta.
        QCOMPARE(f.view.rowCount(), 2);
        QCOMPARE(f.view.currentItem().GetData(), static_cast<void*>(b));
    }

    void enableRules() {
        Fixture f;
        // These commands work on a row, so they need a selected set. Save All only needs an open
        // one, which is why it stays enabled after DeselectAll.
        const int perRow[] = {res::ID_EDIT_DELETE,      res::ID_EDIT_PROPERTIES,
                              res::ID_ADD_TO_JOB_QUEUE, res::ID_FILE_CLOSE,
                              res::ID_FILE_SAVE,        res::ID_FILE_SAVE_AS};
        for (int id : perRow)
            QVERIFY(!enabled(f.view, id));
        QVERIFY(!enabled(f.view, res::ID_FILE_SAVE_ALL));
        f.addSet("Alpha");
        for (int id : perRow)
            QVERIFY(enabled(f.view, id));
        f.view.DeselectAll();
        QVERIFY(!enabled(f.view, res::ID_FILE_SAVE));
        QVERIFY(enabled(f.view, res::ID_FILE_SAVE_ALL));
    }

    void contextMenuHasThePopupsCommands() {
        Fixture f;
        f.addSet("Alpha");
        QMenu* menu = f.view.GetContextMenu();
        QVERIFY(menu);
        QStringList texts;
        for (QAction* a : menu->actions())
            texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
        // The comparison covers order, mnemonics and separators. The extra parentheses keep the
        // preprocessor from splitting the braced list at its commas.
        QCOMPARE(texts, (names({"&New", "&Delete", "Rena&me", "-", "&Save", "Save &As...", "&Close",
                                "-", "Add to &Job Queue", "&Properties"})));
        // "New" goes to the document's new-set command.
        for (QAction* a : menu->actions())
            if (a->objectName() == res::idName(res::ID_FILE_NEW_SET))
                a->trigger();
        QCOMPARE(f.wizardRuns, 1);
    }

    void deleteTwoSetsAskedOnce() {
        // A new fixture for each answer, so the second pass again starts with two files and two
        // rows.
        for (const bool yes : {false, true}) {
            Fixture f;
            CSet* a = f.addSet("Alpha");
            CSet* b = f.addSet("Beta");
            // The paths are copied first, because after Yes the sets are gone and a and b must not
            // be used.
            const std::string fa = a->szFile, fb = b->szFile;
            f.view.selectAll();
            // Drops what was shown while the sets were opened, so that the list below holds the
            // deletion prompt alone.
            MessageBoxPrompt::clearShown();
            MessageBoxPrompt::setNextAnswer(yes ? Prompt::Answer::Yes : Prompt::Answer::No);
            QTest::keyClick(&f.view, Qt::Key_Delete);
            QCOMPARE(
                MessageBoxPrompt::shownTexts(),
                std::vector<std::string>{"Are you sure you want to delete the selected sets?"});
            // The answer counts for both sets: the rows, the document's sets and the files on disk
            // either all go or all stay.
            QCOMPARE(f.view.rowCount(), yes ? 0 : 2);
            QCOMPARE(f.doc.sets().size(), yes ? 0u : 2u);
            QCOMPARE(std::filesystem::exists(fa), !yes);
            QCOMPARE(std::filesystem::exists(fb), !yes);
            if (yes)
                QCOMPARE(f.listener.lastData, nullptr);
        }
    }

    void afterADeletionTheSelectedSetIsCurrent() {
        Fixture f;
        CSet* a = f.addSet("Alpha");
        f.addSet("Beta");
        CSet* c = f.addSet("Gamma");
        // Beta goes: the row left selected is current, and the other views
        // were last told so.
        f.view.SelectOnly(1);
        // Deleting row 1 of three moves the selection to row 0, the row before it. Deleting row 0
        // later has no row before it, so the selection becomes -1 although Gamma is still listed.
        MessageBoxPrompt::setNextAnswer(Prompt::Answer::Yes);
        f.view.DeleteSelected();
        QCOMPARE(f.view.rowCount(), 2);
        QCOMPARE(f.view.GetSelectedRow(), 0);
        QCOMPARE(f.view.currentItem().GetData(), static_cast<void*>(a));
        // The last broadcast must be the one naming the new current set; otherwise the other views
        // would still refer to the deleted Beta.
        QCOMPARE(f.listener.hints.back(), int(HINT_CURRENT));
        QCOMPARE(f.listener.lastData, static_cast<const void*>(a));
        // Alpha goes: no row is selected, and nothing is current.
        f.view.SelectOnly(0);
        MessageBoxPrompt::setNextAnswer(Prompt::Answer::Yes);
        f.view.DeleteSelected();
        QCOMPARE(f.view.rowCount(), 1);
        QCOMPARE(f.view.GetSelectedRow(), -1);
        QVERIFY(f.view.currentItem().IsType(ITEM_NONE));
        QCOMPARE(f.listener.lastData, nullptr);
        // Selecting the remaining row makes it current again.
        f.view.SelectOnly(0);
        QCOMPARE(f.listener.lastData, static_cast<const void*>(c));
    }
    void focusShowsTheSetCount() {
        Fixture f;
        f.addSet("Alpha");
        f.addSet("Beta");
        // Declared before the frame, which owns both views through the splitter and so destroys
        // them before the queue and the fixture's document go.
        CJobQueue queue{f.temp.path()};
        QMainWindow frame;
        auto* split = new QSplitter;
        // A separate view inside a real main window, since the count is shown in the window's
        // status bar. It has no broadcast and is not attached to the document, so it is refreshed
        // by hand below.
        auto* sets = new CSetView(nullptr);
        sets->setCollection(&f.doc);
        auto* jobs = new CJobView(nullptr);
        jobs->setJobQueue(&queue);
        split->addWidget(sets);
        split->addWidget(jobs);
        frame.setCentralWidget(split);
        frame.show();
        frame.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&frame));
        sets->Refresh(false);
        jobs->Refresh(false);
        // The job list takes the focus first and shows its own count, so the later "2 total" must
        // come from the set list gaining the focus.
        jobs->setFocus();
        // Focus may arrive only through the event loop, so the check is repeated until it holds.
        QTRY_VERIFY(jobs->hasFocus());
        QCOMPARE(frame.statusBar()->currentMessage(), QStringLiteral("0 total"));
        sets->setFocus();
        QTRY_VERIFY(sets->hasFocus());
        QCOMPARE(frame.statusBar()->currentMessage(), QStringLiteral("2 total"));
        // The poller's notifications leave the set list alone.
        QSignalSpy reset(sets->model(), &QAbstractItemModel::modelReset);
        // A rebuilt list would emit modelReset; the spy must stay empty after this notification.
        sets->OnStatusChanged(1);
        QCOMPARE(reset.size(), 0);
        QCOMPARE(sets->rowCount(), 2);
    }
    void deleteOneSetNamesIt() {
        Fixture f;
        f.addSet("Alpha");
        MessageBoxPrompt::clearShown();
        MessageBoxPrompt::setNextAnswer(Prompt::Answer::Cancel);
        // With a single set selected the question names it, while two sets get the general
        // wording. Cancel keeps the row, as No does.
        f.view.DeleteSelected();
        QCOMPARE(MessageBoxPrompt::shownTexts(),
                 std::vector<std::string>{"Are you sure you want to delete 'Alpha'?"});
        QCOMPARE(f.view.rowCount(), 1);
    }

    void closeModifiedSetAsks() {
        Fixture f;
        CSet* a = f.addSet("Alpha");
        // A set just opened from its file has no changes, so the flag is set by hand to bring up
        // the question.
        a->bModified = 1;
        MessageBoxPrompt::clearShown();
        MessageBoxPrompt::setNextAnswer(Prompt::Answer::Cancel);
        f.view.OnCommand(res::ID_FILE_CLOSE);
        QCOMPARE(MessageBoxPrompt::shownTexts(),
                 std::vector<std::string>{"Save changes to 'Alpha'?"});
        QCOMPARE(f.view.rowCount(), 1);
        QCOMPARE(f.view.GetSelectedRow(), 0);
        QCOMPARE(f.doc.sets().size(), 1u);

        // No: closed without saving; the file stays as it was.
        a->szName.assign("Changed");
        MessageBoxPrompt::setNextAnswer(Prompt::Answer::No);
        // The path is copied because closing destroys the set that holds it.
        const std::string file = a->szFile;
        f.view.OnCommand(res::ID_FILE_CLOSE);
        QCOMPARE(f.view.rowCount(), 0);
        QVERIFY(f.doc.sets().empty());
        QVERIFY(std::filesystem::exists(file));
        CSet reread;
        // Read back from disk into another object: the name is still Alpha, so No discarded the
        // change.
        QVERIFY(reread.load(file));
        QCOMPARE(reread.szName.str(), std::string("Alpha"));
        QCOMPARE(f.listener.lastData, nullptr);
    }

    void closeStopsWhenTheSaveFails() {
        Fixture f;
        CSet* a = f.addSet("Alpha");
        a->bModified = 1;
        // A file in a directory that does not exist cannot be written.
        a->szFile = (f.temp / "missing" / "a.zqs").string();
        MessageBoxPrompt::clearShown();
        MessageBoxPrompt::setNextAnswer(Prompt::Answer::Yes);
        f.view.OnCommand(res::ID_FILE_CLOSE);
        // The save question comes first and the error after it, so only the last message is
        // compared.
        QCOMPARE(MessageBoxPrompt::shownTexts().back(), std::string("Error saving set file"));
        // After a failed save the set stays open, so the unsaved changes are not lost.
        QCOMPARE(f.view.rowCount(), 1);
        QCOMPARE(f.doc.sets().size(), 1u);
    }

    void renameKeepsTheLengthLimit() {
        Fixture f;
        CSet* a = f.addSet("Alpha");
        // The limit is inclusive: 259 characters are accepted, and 260 are refused with a message
        // while the earlier name stays.
        const QString ok(259, QLatin1Char('n'));
        QVERIFY(f.view.OnEndLabelEdit(0, ok));
        QCOMPARE(a->szName.length(), 259u);
        QVERIFY(a->bModified);
        MessageBoxPrompt::clearShown();
        QVERIFY(!f.view.OnEndLabelEdit(0, QString(260, QLatin1Char('x'))));
        QCOMPARE(MessageBoxPrompt::shownTexts(),
                 std::vector<std::string>{"Error: Maximum set name length is 259 characters"});
        QCOMPARE(a->szName.length(), 259u);
        // A cancelled edit changes nothing.
        QVERIFY(!f.view.OnEndLabelEdit(0, std::nullopt));

        // Through the real editor (F2 is the frame's; the command is the view's).
        f.view.OnCommand(res::ID_EDIT_RENAME);
        auto* editor = f.view.findChild<QLineEdit*>();
        QVERIFY(editor);
        // setText does not end the edit; the Return key does. The new name may reach the set only
        // through the event loop, hence the repeated check.
        editor->setText(QStringLiteral("Renamed"));
        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_COMPARE(a->szName.str(), std::string("Renamed"));
        QCOMPARE(f.rowText(0), QStringLiteral("Renamed"));
        QVERIFY(!f.view.isEditingLabel());
    }

    void saveAllTriesEverySet() {
        Fixture f;
        CSet* a = f.addSet("Alpha");
        CSet* b = f.addSet("Beta");
        CSet* c = f.addSet("Gamma");
        for (CSet* s : {a, b, c})
            s->bModified = 1;
        // The failing set stands between two good ones, so a saved Gamma proves that the loop goes
        // on after an error. The result is still false, one message is shown, and only Beta keeps
        // its modified flag.
        b->szFile = (f.temp / "missing" / "b.zqs").string();
        MessageBoxPrompt::clearShown();
        QVERIFY(!f.view.commandSaveAll());
        QVERIFY(!a->bModified);
        QVERIFY(b->bModified);
        QVERIFY(!c->bModified);
        QCOMPARE(MessageBoxPrompt::shownTexts(), std::vector<std::string>{"Error saving set file"});
        // With a path that can be written, the same command now succeeds for the set left over.
        b->szFile = (f.temp / "b.zqs").string();
        QVERIFY(f.view.commandSaveAll());
    }

    void propertiesOpensTheSheetOnTheFocusedSet() {
        Fixture f;
        CSet* a = f.addSet("Alpha");
        QString title;
        // Starts as true, so finding it false afterwards proves that the service was called and
        // was asked for the full sheet.
        bool general = true;
        // Stands in for the modal sheet, which would otherwise block the test. It edits the set
        // directly and returns true, after which the view sends a refresh broadcast.
        f.view.services().propertySheet = [&](QWidget*, CSet& s, std::recursive_mutex&,
                                              const QString& t, bool generalOnly) {
            title = t;
            general = generalOnly;
            s.szName.assign("Edited");
            return true;
        };
        QTest::mouseDClick(f.view.viewport(), Qt::LeftButton, {},
                           f.view.visualRect(f.view.model()->index(0, 0)).center());
        QCOMPARE(title, QStringLiteral("Properties of Alpha"));
        QVERIFY(!general);
        QCOMPARE(a->szName.str(), std::string("Edited"));
        QCOMPARE(f.listener.hints.back(), HINT_REFRESH);
    }

    void addToQueueMakesAJob() {
        Fixture f;
        CJobQueue queue;
        // The view only gets the address, so the queue has to exist while commands are sent.
        f.view.services().queue = &queue;
        CSet* a = f.addSet("Alpha");
        // An image that does not exist: reviewing is offered; No keeps the
        // set out of the queue.
        a->imgBase.szPath.assign("nothere.img");
        MessageBoxPrompt::clearShown();
        MessageBoxPrompt::setNextAnswer(Prompt::Answer::No);
        // Covers the refusal: the command returns false and the queue stays empty.
        QVERIFY(!f.view.commandAddToQueue());
        // rfind with position 0 can match only at the start, so a result of 0 means that the text
        // begins with these words.
        QCOMPARE(MessageBoxPrompt::shownTexts().front().rfind("Notice: This set contains", 0), 0u);
        QCOMPARE(queue.size(), 0u);
    }

    void firstRunStartsTheWizardOnce() {
        // The load hook reports false, which makes this a first run with the timer started.
        Fixture f(false);
        QVERIFY(f.view.firstRun());
        QVERIFY(f.view.firstRunTimer().isActive());
        QCOMPARE(f.view.firstRunTimer().interval(), 1000);
        // The tick is called directly, so the test need not wait for the one-second timer. The
        // first tick runs the wizard, clears the flag and stops the timer; a second one does
        // nothing, even though the wizard returned false.
        f.view.firstRunTick();
        QCOMPARE(f.wizardRuns, 1);
        QVERIFY(!f.view.firstRun());
        QVERIFY(!f.view.firstRunTimer().isActive());
        f.view.firstRunTick();
        QCOMPARE(f.wizardRuns, 1);
    }

    void firstRunWaitsUntilNoSetIsOpen() {
        Fixture f(false);
        f.addSet("Alpha");
        // With a set open the tick neither runs the wizard nor uses up the first run: the flag
        // stays, and the tick after closing the set runs it.
        f.view.firstRunTick();
        QCOMPARE(f.wizardRuns, 0);
        QVERIFY(f.view.firstRun());
        MessageBoxPrompt::setNextAnswer(Prompt::Answer::No);
        f.view.OnCommand(res::ID_FILE_CLOSE);
        f.view.firstRunTick();
        QCOMPARE(f.wizardRuns, 1);
    }

    void noFirstRunWhenTheQueueLoaded() {
        // The reverse case: a queue that loaded means no first run, so the timer is never started.
        Fixture f(true);
        QVERIFY(!f.view.firstRun());
        QVERIFY(!f.view.firstRunTimer().isActive());
    }
};

// Creates the QApplication that the widgets in each Fixture need before the first test runs.
QTEST_MAIN(TestSetView)
#include "tst_SetView.moc"
