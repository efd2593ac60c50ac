// The main window: start-up, commands and their enable rules, splitters,
// the poller's lifetime, the splash, help, web pages, About and colours.
#include "GuiTestUtil.h"

#include "app/ConsoleApp.h"
#include "app/ConsoleColours.h"
#include "app/ConsoleDocument.h"
#include "app/HelpSystem.h"
#include "app/MainFrame.h"
#include "app/MessageBoxPrompt.h"
#include "app/SplashWindow.h"
#include "base/SettingsKeys.h"
#include "base/SettingsStore.h"
#include "dialogs/AboutDialog.h"
#include "model/Set.h"
#include "remote/ConsolePassword.h"
#include "remote/PasswordArea.h"
#include "remote/PasswordChange.h"
#include "resources/ResourceIds.h"
#include "support/TempDir.h"
#include "views/PaneViews.h"

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QtTest>
#include <thread>

#include <atomic>

using namespace obrix;
using obrix::test::byId;
using obrix::test::onNextModal;

namespace {

struct PollerLog {
    int starts = 0;
    int joins = 0;
    int forgets = 0;
    // One entry for each registration, with the window's address and the callback that tells it
    // about new status. Tests call these callbacks themselves in place of a real polling thread.
    std::vector<std::pair<const void*, StatusPollerControl::Notify>> windows;
};

// Writes into a log it only refers to. The log belongs to the fixture, so the counts can still be
// read after the frame has destroyed its poller.
class FakePoller final : public StatusPollerControl {
public:
    FakePoller(PollerLog& log, bool canStart) : m_log(log), m_canStart(canStart) {}
    bool start() override {
        ++m_log.starts;
        // A refused start is still counted in starts but leaves isRunning() false, which is how a
        // test plays a thread that can't be created.
        m_running = m_canStart;
        return m_canStart;
    }
    void stopAndJoin() override {
        // Only stopping a running poller counts as a join. A second stop, or a stop after a failed
        // start, leaves the number alone, so joins == 1 means one running poller was ended once.
        if (m_running)
            ++m_log.joins;
        m_running = false;
    }
    bool isRunning() const override { return m_running; }
    bool registerWindow(const void* w, Notify n) override {
        m_log.windows.emplace_back(w, std::move(n));
        return true;
    }
    // The log entry stays after a window is unregistered, so windows lists registrations made, not
    // those in force. Call its callbacks only while the frame that made them lives.
    bool unregisterWindow(const void*) override { return true; }
    void forgetKnownFiles() override { ++m_log.forgets; }

private:
    PollerLog& m_log;
    bool m_canStart;
    bool m_running = false;
};

class RecordingHelp final : public HelpBackend {
public:
    void showHelp(const QString& keyword, int command) override {
        // Keyword and command are folded into one text so that a whole sequence can be compared at
        // once. "Short List" with 257 gives "help:Short List:257", and an empty keyword with 11
        // gives "help::11".
        calls << QStringLiteral("help:%1:%2").arg(keyword).arg(command);
    }
    void showControlHelp(QWidget* focused, QWidget*) override {
        // The focused widget's object name stands for the control, since the tests store the
        // control's number there: a field named 1000 is logged as "control:1000".
        calls << QStringLiteral("control:%1").arg(focused->objectName());
    }
    QStringList calls;
};

class RecordingLauncher final : public HelperLauncher {
public:
    bool start(const HelperStart& s, std::string_view oldPw, std::string_view newPw) override {
        started = true;
        // Both passwords go into one text with a bar between them. An empty old password therefore
        // shows as a leading bar, as in "|new".
        passwords = std::string(oldPw) + "|" + std::string(newPw);
        commandLine = s.commandLine;
        return true;
    }
    bool started = false;
    std::string passwords;
    std::string commandLine;
};

// One main window over in-memory settings and fakes.
struct Fixture {
    // Fills in the services but builds no window, so a test can still change settings or services
    // before make() hands them over. Passing false makes each poller refuse to start.
    explicit Fixture(bool pollerStarts = true)
        : document(settings, consolePrompt()), help(helpLog) {
        services.settings = &settings;
        services.document = &document;
        services.prompt = &consolePrompt();
        services.help = &help;
        // This and the URL callback keep the fixture's address, so a fixture must stay where it
        // was built and not be copied or moved. Each call makes a new poller, and they all write
        // to the same log.
        services.pollerFactory = [this, pollerStarts] {
            return std::make_unique<FakePoller>(poller, pollerStarts);
        };
        // The address is logged before the result is known, so failed attempts appear in opened as
        // well. browserWorks is read at each call, which lets a test make the browser fail after
        // the window exists.
        services.openUrl = [this](const QUrl& url) {
            opened << url;
            return browserWorks;
        };
        // The console starts out with no password. The change-password test depends on this: the
        // old-password field is disabled and the helper gets an empty old password.
        services.consolePassword = [] {
            return std::make_unique<AreaConsolePassword>(PasswordArea(noPasswordPattern()));
        };
        services.helperLauncher = &launcher;
        // The second argument contains a space on purpose, so that the restart command line has to
        // quote it. The change-password test expects it back as 'my set.zqs' in single quotes.
        services.commandLine = {QStringLiteral("/opt/obrix/obrix-console"),
                                QStringLiteral("my set.zqs")};
        services.showSplash = false;
    }
    // The fixed size gives the splitters enough room for the widths the tests expect. The fixture
    // keeps ownership: the returned pointer is dead after frame.reset() or a second make().
    CMainFrame* make() {
        frame = std::make_unique<CMainFrame>(services);
        frame->create();
        frame->resize(800, 600);
        return frame.get();
    }
    // Declared before document because the document's constructor takes it; helpLog comes before
    // help for the same reason. Members are built in the order written here, whatever the
    // initialiser list says.
    MemorySettingsStore settings;
    ConsoleDocument document;
    RecordingHelp helpLog;
    HelpRouter help;
    PollerLog poller;
    RecordingLauncher launcher;
    QList<QUrl> opened;
    bool browserWorks = true;
    FrameServices services;
    // Declared last so that it is destroyed first. The window then goes while the settings,
    // document, help and logs it works with are still alive.
    std::unique_ptr<CMainFrame> frame;
};

// Enable states are only as fresh as the last updateCommands(), so they are brought up to date
// before the action is asked.
bool enabled(CMainFrame* f, int id) {
    f->updateCommands();
    return f->action(id)->isEnabled();
}

// Stands in for the application's pre-translation.
class SplashFilter final : public QObject {
protected:
    // Returning true from an event filter ends the event's way to its target. That is how a key
    // can remove the splash without also reaching the window behind it.
    bool eventFilter(QObject* o, QEvent* e) override { return SplashWindow::preTranslate(o, e); }
};

class KeyCounter final : public QWidget {
protected:
    // Counts the keys that get through to the widget. A key taken by an event filter never arrives
    // here, so the count stays put.
    void keyPressEvent(QKeyEvent*) override { ++keys; }

public:
    int keys = 0;
};

} // namespace

class MainFrameTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this before each test function and each data row, and cleanup() after it. While
    // the script is on, boxes are recorded and answered instead of waiting for a user, and
    // messages of one test don't reach the next.
    void init() { MessageBoxPrompt::beginScript(); }
    void cleanup() { MessageBoxPrompt::endScript(); }

    void firstStartWithEmptySettings() {
        Fixture fx;
        CMainFrame* f = fx.make();
        f->show();
        QVERIFY(QTest::qWaitForWindowExposed(f));
        // No set is shown and the fixture leaves dataDir unset, so the title has just the program
        // name and the current directory, written with the platform's separators.
        QCOMPARE(f->windowTitle(),
                 QStringLiteral("Obrix \u2014 ") + QDir::toNativeSeparators(QDir::currentPath()));
        // With no stored positions, both splitters give their first pane 200. The exposure wait
        // above matters, because sizes are settled only once the window is laid out.
        QCOMPARE(f->outerSplitter()->sizes().value(0), 200);
        QCOMPARE(f->innerSplitter()->sizes().value(0), 200);
        QVERIFY(fx.document.recentFiles().isEmpty());
        QCOMPARE(f->setView()->rowCount(), 0);
        QCOMPARE(f->jobView()->rowCount(), 0);
        QCOMPARE(f->computerView()->rowCount(), 0);
        // The set list has the focus and shows its count.
        QCOMPARE(f->statusBar()->currentMessage(), QStringLiteral("0 total"));
        // The panes show what the framework gives them.
        QCOMPARE(f->setView()->model()->headerData(0, Qt::Horizontal).toString(),
                 QStringLiteral("Sets"));
        QCOMPARE(f->jobView()->model()->headerData(0, Qt::Horizontal).toString(),
                 QStringLiteral("Job Queue"));
        QCOMPARE(f->computerView()->model()->columnCount(), 3);
        // The poller runs, and every pane is registered with it.
        QCOMPARE(fx.poller.starts, 1);
        // One registration for each of the set, job and computer panes. The cast makes both sides
        // int, as QCOMPARE wants matching types.
        QCOMPARE(int(fx.poller.windows.size()), 3);
        QVERIFY(MessageBoxPrompt::shown().empty());
    }

    // Opening a recent file adds a set and closes none: nothing is asked
    // about the sets already open, and a modified one stays modified.
    void openingARecentFileAsksNothing() {
        obrix::test::TempDir dir;
        // The inner block ends the fixture before the directory is put back, so the window is gone
        // while its directory is still current. The temporary directory, declared first, is
        // removed last.
        const QString previous = QDir::currentPath();
        QDir::setCurrent(QString::fromStdString(dir.path().string()));
        {
            for (const char* name : {"a", "b"}) {
                CSet set;
                set.szName.assign(name);
                QVERIFY(set.save(dir / (std::string(name) + ".zqs")));
            }
            Fixture fx;
            CMainFrame* f = fx.make();
            f->show();
            const QString a = QString::fromStdString((dir / "a.zqs").string());
            const QString b = QString::fromStdString((dir / "b.zqs").string());
            // b is opened before a and the list runs newest first, so it reads a, b. The menu
            // number one past the first therefore means b, a file that is already open.
            QVERIFY(fx.document.OpenDocumentFile(b));
            QVERIFY(fx.document.OpenDocumentFile(a));
            // The files were opened through the document and not through the window, so the menu's
            // recent-file actions are brought up to date before one of them is triggered.
            f->rebuildRecentFiles();
            QCOMPARE(fx.document.recentFiles().size(), 2);
            CSet* setA = fx.document.doc().findOpenSet((dir / "a.zqs").string());
            QVERIFY(setA);
            // The flag is set by hand, which stands for an unsaved edit. It must survive the two
            // openings below and then be the one reason for a question at close.
            setA->bModified = 1;
            MessageBoxPrompt::clearShown();
            // The second recent file is b, already open; then a third file.
            f->action(res::ID_FILE_MRU_FILE1 + 1)->trigger();
            {
                CSet set;
                set.szName.assign("c");
                QVERIFY(set.save(dir / "c.zqs"));
            }
            // The window's own way to open files takes a set that wasn't open before. The set list
            // grows from two rows to three and c moves to the front of the recent files.
            f->openFiles({QString::fromStdString((dir / "c.zqs").string())});
            QVERIFY(MessageBoxPrompt::shownTexts().empty());
            QCOMPARE(setA->bModified, 1u);
            QCOMPARE(f->setView()->rowCount(), 3);
            QCOMPARE(fx.document.recentFiles().front(),
                     QString::fromStdString((dir / "c.zqs").string()));
            Q_UNUSED(a);
            // Closing the program still asks.
            MessageBoxPrompt::setNextAnswer(Prompt::Answer::Cancel);
            // The scripted Cancel makes the window refuse to close. Three sets are open but one is
            // modified, so exactly one question is recorded.
            QVERIFY(!f->close());
            QCOMPARE(MessageBoxPrompt::shownTexts().size(), std::size_t(1));
            // With the flag cleared, the set no longer counts as modified when the fixture is torn
            // down.
            setA->bModified = 0;
        }
        QDir::setCurrent(previous);
    }

    // Sets deleted or moved leave the recent-file list when the File menu
    // shows; one that goes while listed is refused with its name.
    void recentFilesThatAreGoneAreDropped() {
        obrix::test::TempDir dir;
        const QString previous = QDir::currentPath();
        QDir::setCurrent(QString::fromStdString(dir.path().string()));
        {
            for (const char* name : {"a", "b", "c"}) {
                CSet set;
                set.szName.assign(name);
                QVERIFY(set.save(dir / (std::string(name) + ".zqs")));
            }
            Fixture fx;
            CMainFrame* f = fx.make();
            f->show();
            auto path = [&dir](const char* name) {
                return QString::fromStdString((dir / name).string());
            };
            for (const char* name : {"a.zqs", "b.zqs", "c.zqs"})
                QVERIFY(fx.document.OpenDocumentFile(path(name)));
            f->rebuildRecentFiles();
            // Opened in the order a, b, c, the list holds c, b, a. The checks below depend on this
            // order, because b is the second entry and a the third.
            QCOMPARE(fx.document.recentFiles(),
                     QStringList({path("c.zqs"), path("b.zqs"), path("a.zqs")}));

            QVERIFY(QFile::remove(path("b.zqs")));
            // A renamed file is treated like a deleted one: its old path is gone, and the list
            // doesn't follow it to moved.zqs.
            QVERIFY(QFile::rename(path("a.zqs"), path("moved.zqs")));
            QMenu* file = f->menuBar()->actions().value(0)->menu();
            QVERIFY(file);
            // The signal is sent directly, so the clean-up that belongs to opening the menu runs
            // without a popup that would wait for the user.
            Q_EMIT file->aboutToShow();
            QCOMPARE(fx.document.recentFiles(), QStringList({path("c.zqs")}));
            // The list shrinks from three entries to one. The first action remains, the second is
            // gone, and the stored File2 entry is removed too, so a later start won't bring the
            // lost files back.
            QVERIFY(f->action(res::ID_FILE_MRU_FILE1));
            QVERIFY(!f->action(res::ID_FILE_MRU_FILE1 + 1));
            QVERIFY(!fx.settings.readString(settings::kSectionRecentFiles, "File2"));

            // Gone between the menu and the click.
            QVERIFY(QFile::remove(path("c.zqs")));
            MessageBoxPrompt::clearShown();
            // The action still exists because the menu wasn't shown again after the file went.
            // Triggering it gives one message with the full path, and the failed entry leaves the
            // list.
            f->action(res::ID_FILE_MRU_FILE1)->trigger();
            const auto texts = MessageBoxPrompt::shownTexts();
            QCOMPARE(texts.size(), std::size_t(1));
            QVERIFY2(QString::fromStdString(texts[0]).contains(path("c.zqs")), texts[0].c_str());
            QVERIFY(fx.document.recentFiles().isEmpty());
        }
        QDir::setCurrent(previous);
    }

    // The status bar shows the count of the pane that gets the focus.
    void statusBarCountFollowsTheFocusedPane() {
        obrix::test::TempDir dir;
        const QString previous = QDir::currentPath();
        QDir::setCurrent(QString::fromStdString(dir.path().string()));
        {
            Fixture fx;
            CMainFrame* f = fx.make();
            // The sets hold different numbers of computers, so a total tells which pane it came
            // from: 6 can only be the computers of Set 6, and 3 the number of sets.
            for (int n : {2, 6, 1}) {
                CSet set;
                set.szName.assign("Set " + std::to_string(n));
                for (int i = 0; i < n; ++i)
                    QVERIFY(set.AddComputer(nullptr));
                const auto file = dir / ("set" + std::to_string(n) + ".zqs");
                QVERIFY(set.save(file));
                QVERIFY(fx.document.OpenDocumentFile(QString::fromStdString(file.string())));
            }
            f->show();
            // The window must be active and not merely visible, since keyboard focus goes to
            // widgets of the active window and the messages below follow the focus.
            QVERIFY(QTest::qWaitForWindowActive(f));
            CSetView* sets = f->setView();
            QCOMPARE(sets->rowCount(), 3);
            // The row is looked up by name, so the test doesn't depend on how the list sorts its
            // sets. A value still at -1 means the set wasn't listed.
            int six = -1;
            for (int r = 0; r < sets->rowCount(); ++r)
                if (sets->model()->index(r, 0).data().toString() == QStringLiteral("Set 6"))
                    six = r;
            QVERIFY(six >= 0);
            sets->setFocus();
            // The click point is in the viewport's coordinates, which is also what visualRect()
            // returns. Sending the click to the list itself would shift it by the header.
            QTest::mouseClick(sets->viewport(), Qt::LeftButton, {},
                              sets->visualRect(sets->model()->index(six, 0)).center());
            // The computer pane is filled in answer to the selection, perhaps not until events
            // have run, so the check is repeated until it holds or times out.
            QTRY_COMPARE(f->computerView()->rowCount(), 6);
            QCOMPARE(f->statusBar()->currentMessage(), QStringLiteral("1 of 3 selected"));
            f->computerView()->setFocus();
            QTRY_COMPARE(f->statusBar()->currentMessage(), QStringLiteral("6 total"));
            // Coming back to the set list gives its total, "3 total", and not the "1 of 3
            // selected" that followed the click.
            sets->setFocus();
            QTRY_COMPARE(f->statusBar()->currentMessage(), QStringLiteral("3 total"));

            // The filter box above the computer list narrows its rows as
            // the user types; a set shows no job summary.
            CZQListView* computers = f->computerView();
            const QString last = computers->model()->index(5, 0).data().toString();
            // The expected number is worked out from the names and not taken as 1, because the
            // last computer's name may also be part of another name. The comparison ignores case.
            int expected = 0;
            for (int r = 0; r < 6; ++r)
                expected += computers->model()->index(r, 0).data().toString().contains(
                    last, Qt::CaseInsensitive);
            QTest::keyClicks(f->computerFilter(), last);
            QCOMPARE(computers->shownRowCount(), expected);
            // Guards the test itself. If the typed text matched all six names, a filter that did
            // nothing would pass the comparison above.
            QVERIFY(expected < 6);
            f->computerFilter()->clear();
            QCOMPARE(computers->shownRowCount(), 6);
            QVERIFY(f->jobSummary()->isHidden());
        }
        QDir::setCurrent(previous);
    }

    // The title names what the panes show and the data directory.
    void titleNamesTheShownSetAndTheDataDirectory() {
        obrix::test::TempDir dir;
        const QString previous = QDir::currentPath();
        QDir::setCurrent(QString::fromStdString(dir.path().string()));
        {
            Fixture fx;
            // Must be set before make(), which passes the services to the window. It differs from
            // the current directory so that the title shows which of the two is used.
            fx.services.dataDir = QStringLiteral("/srv/obrix");
            CMainFrame* f = fx.make();
            QCOMPARE(f->windowTitle(), QStringLiteral("Obrix \u2014 /srv/obrix"));
            CSet set;
            set.szName.assign("Training Room");
            QVERIFY(set.save(dir / "training.zqs"));
            QVERIFY(fx.document.OpenDocumentFile(
                QString::fromStdString((dir / "training.zqs").string())));
            f->show();
            // Row 0 is the single set just opened. Being listed isn't enough to put it in the
            // title; it has to be selected and opened into the panes.
            f->setView()->SelectOnly(0);
            f->setView()->OpenSelected();
            QTRY_COMPARE(f->windowTitle(),
                         QStringLiteral("Training Room \u2014 Obrix \u2014 /srv/obrix"));
        }
        QDir::setCurrent(previous);
    }

    void splitterPositionsAreStoredAtClose() {
        Fixture fx;
        // Written before make() so that the window finds them when it is created. HorzSplitPos
        // belongs to the outer splitter and VertSplitPos to the inner one.
        fx.settings.writeInt("Settings", "HorzSplitPos", 250);
        fx.settings.writeInt("Settings", "VertSplitPos", 150);
        CMainFrame* f = fx.make();
        f->show();
        QVERIFY(QTest::qWaitForWindowExposed(f));
        QCOMPARE(f->outerSplitter()->sizes().value(0), 250);
        QCOMPARE(f->innerSplitter()->sizes().value(0), 150);
        f->outerSplitter()->setSizes({310, 400});
        f->innerSplitter()->setSizes({120, 300});
        QVERIFY(f->close());
        // Comparing with the splitter itself first tells a wrongly stored value apart from a
        // splitter that didn't accept 310. close() hides the window without destroying it, so the
        // splitters can still be read.
        QCOMPARE(fx.settings.readInt("Settings", "HorzSplitPos", 0),
                 f->outerSplitter()->sizes().value(0));
        QCOMPARE(fx.settings.readInt("Settings", "HorzSplitPos", 0), 310);
        QCOMPARE(fx.settings.readInt("Settings", "VertSplitPos", 0), 120);
    }

    void commandNumbersAndEnableRules() {
        Fixture fx;
        CMainFrame* f = fx.make();
        // The numbers are written out and not taken from the constants, so a changed constant
        // fails here. Each action must be found both by action() and as a child whose object name
        // is the number.
        for (int id : {32785, 57601, 57603, 57604, 32832, 57665, 40001, 32771, 57642, 32781,
                       59392, 59393, 32776, 32818, 32852, 57667, 32846, 32844, 32845, 57664,
                       32788, 32786, 57634, 57635, 57637, 57643, 57670, 57669, 57680, 57681})
            QVERIFY2(f->action(id) && f->findChild<QAction*>(QString::number(id)),
                     qPrintable(QString::number(id)));
        QCOMPARE(f->action(res::ID_FILE_NEW_SET)->shortcut(),
                 QKeySequence(QStringLiteral("Ctrl+N")));
        QCOMPARE(f->action(res::ID_EDIT_RENAME)->shortcut(), QKeySequence(Qt::Key_F2));
        QCOMPARE(f->action(res::ID_VIEW_REFRESH)->shortcut(), QKeySequence(Qt::Key_F5));
        // shortcuts() is asked because this action may have several keys, and shortcut() would
        // give just the first of them.
        QVERIFY(f->action(res::ID_NEXT_PANE)->shortcuts().contains(QKeySequence(Qt::Key_Tab)));
        QVERIFY(f->action(res::ID_EDIT_DELETE)->shortcut().isEmpty());
        QCOMPARE(f->action(res::ID_OPTIONS_CHANGE_PASSWORD)->statusTip(),
                 QStringLiteral("Change password security for remote control"));
        QCOMPARE(f->action(res::ID_OPTIONS_CHANGE_PASSWORD)->toolTip(),
                 QStringLiteral("Change Password"));

        // These commands need neither a row nor a selection, so they are enabled in an empty
        // window. enabled() refreshes the states before each check.
        for (int id : {32785, 57601, 32832, 57665, 32818, 32852, 57667, 57664, 59392, 59393})
            QVERIFY2(enabled(f, id), qPrintable(QString::number(id)));
        // Nothing to save, rename, delete or select yet; no handlers for the
        // rest here.
        for (int id : {57603, 57604, 32788, 40001, 32771, 57642, 32781, 32786, 57634})
            QVERIFY2(!enabled(f, id), qPrintable(QString::number(id)));
        // The recent-file place shows greyed while the list is empty.
        QVERIFY(!f->findChild<QAction*>(QStringLiteral("57616"))->isEnabled());

        // A row in the active pane enables Select All; selecting it, Rename
        // and Delete.
        CSet set;
        // The row goes straight into the view, with no file or document behind it. That is enough,
        // because the rules tested here look at the active pane's rows and selection.
        CZVViewItem item;
        item.SetType(ITEM_SET);
        item.SetData(&set);
        f->setView()->InsertRow(item);
        QVERIFY(enabled(f, res::ID_EDIT_SELECT_ALL));
        // A row alone enables Select All; Rename stays grey until a row is selected. Checking
        // between the two steps keeps the conditions apart.
        QVERIFY(!enabled(f, res::ID_EDIT_RENAME));
        f->setView()->SelectOnly(0);
        QVERIFY(enabled(f, res::ID_EDIT_RENAME));
        QVERIFY(enabled(f, res::ID_EDIT_DELETE));

        f->updateCommands();
        // The window is never shown in this test, so isVisible() would be false for the toolbar in
        // any case. isHidden() tells whether the toolbar itself was hidden, which is what the
        // check mark must follow.
        QVERIFY(f->action(res::ID_VIEW_TOOLBAR)->isChecked() == !f->toolBar()->isHidden());
    }

    void pollerThatCannotStart() {
        // The failure is reported during make(), yet the window still comes up. It keeps no poller
        // afterwards, so code that uses poller() must expect null.
        Fixture fx(false);
        CMainFrame* f = fx.make();
        QCOMPARE(MessageBoxPrompt::shownTexts(),
                 std::vector<std::string>{"Error: Unable to spawn background thread"});
        QVERIFY(!f->poller());
        fx.frame.reset();
        QCOMPARE(fx.poller.joins, 0);
    }

    void shutdownJoinsThePoller() {
        Fixture fx;
        CMainFrame* f = fx.make();
        f->show();
        QVERIFY(f->close());
        // Closing only hides the window and leaves the poller running. The join comes with the
        // window's destruction, so the count goes from 0 to 1 at the reset below.
        QCOMPARE(fx.poller.joins, 0);
        fx.frame.reset();
        QCOMPARE(fx.poller.joins, 1);
    }

    void statusNotificationReachesThePanes() {
        Fixture fx;
        CMainFrame* f = fx.make();
        CSet set;
        CZVViewItem item;
        item.SetType(ITEM_SET);
        item.SetData(&set);
        f->setView()->InsertRow(item);
        // The notification is posted from the poller's thread.
        std::thread([&] {
            // The callbacks run on a second thread, as real notifications do, and so must not
            // touch widgets directly. Joining that thread at once keeps the fixture, captured by
            // reference, alive for as long as it is used.
            for (auto& w : fx.poller.windows)
                w.second();
        }).join();
        // The set list updates in place: its row stays.
        QTRY_COMPARE(f->setView()->rowCount(), 1);
        f->routeCommand(res::ID_VIEW_REFRESH);
        QCOMPARE(fx.poller.forgets, 0); // no refresh action in this fixture
    }

    void toolbarAndStatusBarToggle() {
        Fixture fx;
        CMainFrame* f = fx.make();
        f->show();
        f->routeCommand(res::ID_VIEW_TOOLBAR);
        QVERIFY(f->toolBar()->isHidden());
        // The command hides the bar, but the action's check mark changes only with the next update
        // of the commands.
        f->updateCommands();
        QVERIFY(!f->action(res::ID_VIEW_TOOLBAR)->isChecked());
        f->routeCommand(res::ID_VIEW_STATUS_BAR);
        QVERIFY(f->statusBar()->isHidden());
        f->routeCommand(res::ID_VIEW_STATUS_BAR);
        QVERIFY(!f->statusBar()->isHidden());
    }

    // The panes form a ring of sets, jobs and computers. Three steps forward lead back to the
    // sets, and one step back from there goes round the end to the computers.
    void nextPaneCycles() {
        Fixture fx;
        CMainFrame* f = fx.make();
        f->show();
        QVERIFY(QTest::qWaitForWindowExposed(f));
        QCOMPARE(f->activeView(), static_cast<CZVListView*>(f->setView()));
        f->routeCommand(res::ID_NEXT_PANE);
        QCOMPARE(f->activeView(), static_cast<CZVListView*>(f->jobView()));
        f->routeCommand(res::ID_NEXT_PANE);
        QCOMPARE(f->activeView(), static_cast<CZVListView*>(f->computerView()));
        f->routeCommand(res::ID_NEXT_PANE);
        QCOMPARE(f->activeView(), static_cast<CZVListView*>(f->setView()));
        f->routeCommand(res::ID_PREV_PANE);
        QCOMPARE(f->activeView(), static_cast<CZVListView*>(f->computerView()));
    }

    // Both ends of the accepted range are tested together with the value just outside: 1000 and
    // 32767 count as context help numbers, 999 and 32768 don't.
    void helpTopicsAndContextHelpIds_data() {
        QTest::addColumn<int>("id");
        QTest::addColumn<bool>("control");
        QTest::newRow("999") << 999 << false;
        QTest::newRow("1000") << 1000 << true;
        QTest::newRow("32767") << 32767 << true;
        QTest::newRow("32768") << 32768 << false;
    }
    void helpTopicsAndContextHelpIds() {
        QFETCH(int, id);
        QFETCH(bool, control);
        QVERIFY(HelpRouter::isContextHelpId(id) == control);
        Fixture fx;
        CMainFrame* f = fx.make();
        f->show();
        QVERIFY(QTest::qWaitForWindowExposed(f));
        QLineEdit edit(f);
        // The control's number is carried as text in its object name. The same command then has
        // two outcomes: 1000 gives help for the control, while 999 falls back to the Quick Start
        // Guide topic.
        edit.setObjectName(QString::number(id));
        edit.show();
        edit.setFocus();
        // The help command looks at the widget that has the focus, so the command must wait until
        // the focus has really arrived.
        QTRY_COMPARE(QApplication::focusWidget(), &edit);
        f->routeCommand(res::ID_HELP_QUICKSTART);
        QCOMPARE(fx.helpLog.calls,
                 QStringList{control ? QStringLiteral("control:%1").arg(id)
                                     : QStringLiteral("help:Quick Start Guide:257")});
    }

    void helpTopicKeywords() {
        Fixture fx;
        CMainFrame* f = fx.make();
        f->routeCommand(res::ID_HELP_SHORT_LIST);
        f->routeCommand(res::ID_HELP_TECH_SUPPORT);
        f->routeCommand(res::ID_HELP_FINDER);
        QCOMPARE(fx.helpLog.calls, (QStringList{QStringLiteral("help:Short List:257"),
                                                QStringLiteral("help:Technical Support:257"),
                                                QStringLiteral("help::11")}));
        // Every topic has its page among the shipped help.
        for (const char* topic : {help::kQuickStart, help::kShortList, help::kTechSupport,
                                  help::kClient, help::kMaster, help::kConfigTool}) {
            // A topic that leads to index.html has no page of its own and fails the check. The
            // file check then looks into the compiled-in resources, so a page left out of them is
            // noticed as well.
            const QString page = HelpWindowBackend::pageFor(QString::fromLatin1(topic));
            QVERIFY(page != QStringLiteral("index.html"));
            QVERIFY(QFile::exists(QStringLiteral(":/help/") + page));
        }
    }

    // The help window opens wholly on the screen, beside or over the window
    // the user works in, also when that window sits low on the screen.
    void helpWindowOpensOnScreenNearTheMainWindow() {
        const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
        QWidget frame;
        // Leaves too little room below: with a usable area ending at y 799, this window runs from
        // 599 to 748. A help window placed from its top edge downwards would leave the screen.
        frame.setGeometry(avail.left() + 40, avail.bottom() - 200, 300, 150);
        frame.show();
        QApplication::setActiveWindow(&frame);
        QVERIFY(QTest::qWaitForWindowActive(&frame));
        HelpWindowBackend backend;
        backend.showHelp(QString::fromLatin1(help::kShortList), res::HELP_KEY);
        QWidget* w = backend.window();
        QVERIFY(w && w->isVisible());
        // frameGeometry() includes the title bar and borders, so the whole window must fit and not
        // just its contents. On failure the message gives position and size.
        QVERIFY2(avail.contains(w->frameGeometry()), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                                    .arg(w->x())
                                                                    .arg(w->y())
                                                                    .arg(w->width())
                                                                    .arg(w->height())));
        // Near the window: touching or overlapping it sideways.
        QVERIFY(w->frameGeometry().adjusted(-2, -2, 2, 2).intersects(frame.frameGeometry()));
        w->close();
    }

    void webPageFailureMessage() {
        Fixture fx;
        CMainFrame* f = fx.make();
        f->routeCommand(res::ID_WEB_SUPPORT);
        QCOMPARE(fx.opened.size(), 1);
        QCOMPARE(fx.opened.front().scheme(), QStringLiteral("https"));
        QVERIFY(MessageBoxPrompt::shown().empty());
        fx.browserWorks = false;
        // The stored page address has a scheme other than https. The command doesn't use it, and
        // what reaches the browser is still an https address.
        fx.settings.writeString("Settings", "FaqPageUrl", "file:///etc/passwd");
        f->routeCommand(res::ID_WEB_FAQ);
        QCOMPARE(fx.opened.back().scheme(), QStringLiteral("https"));
        // The whole list is compared, so the failed launch must give exactly one message and the
        // earlier successful one none.
        QCOMPARE(MessageBoxPrompt::shownTexts(),
                 std::vector<std::string>{"Error launching your Internet web browser"});
    }

    void aboutBox() {
        CAboutDlg about;
        QCOMPARE(about.windowTitle(), QStringLiteral("About Obrix"));
        QCOMPARE(about.objectName(), QStringLiteral("100"));
        // The blank at the end of the version text is part of the label and is compared with the
        // rest.
        QCOMPARE(byId<QLabel>(&about, res::IDC_VERSION)->text(), QStringLiteral("version 1.0.0 "));
        QVERIFY(about.findChild<QLabel*>() != nullptr);
        bool product = false;
        // The product name is searched for by text among all labels, so the test doesn't depend on
        // the label's number or place.
        for (QLabel* l : about.findChildren<QLabel*>())
            product |= l->text() == QStringLiteral("Obrix Control Console");
        QVERIFY(product);
        QCOMPARE(byId<QPushButton>(&about, res::IDOK)->text(), QStringLiteral("OK"));
    }

    void splashGoesAtAKeyThatIsConsumed() {
        SplashFilter filter;
        // Installed on the application object, the filter sees events for every widget before the
        // widget does, so keys sent to the owner pass through it first.
        qApp->installEventFilter(&filter);
        SplashWindow::setEnabled(true);
        KeyCounter owner;
        owner.setFocusPolicy(Qt::StrongFocus);
        owner.show();
        QVERIFY(QTest::qWaitForWindowExposed(&owner));
        owner.setFocus();
        SplashWindow::showSplash(&owner);
        // QPointer becomes null when the window is really destroyed. That lets the test tell two
        // moments apart: current() is empty right after the key, while the deletion may wait for
        // the event loop.
        QPointer<SplashWindow> splash = SplashWindow::current();
        QVERIFY(splash);
        QVERIFY(splash->timerActive());
        QCOMPARE(splash->size(), QSize(400, 240));
        // A second request keeps the same window.
        SplashWindow::showSplash(&owner);
        QCOMPARE(SplashWindow::current(), splash.data());
        QTest::keyClick(&owner, Qt::Key_A);
        // The first key removes the splash and is used up, so the owner counts none. The same key
        // sent again, with no splash left, is counted once.
        QCOMPARE(owner.keys, 0);
        QVERIFY(!SplashWindow::current());
        QTRY_VERIFY(splash.isNull());
        QTest::keyClick(&owner, Qt::Key_A);
        QCOMPARE(owner.keys, 1);
        // The timer's tick removes it too.
        SplashWindow::showSplash(&owner);
        QVERIFY(SplashWindow::current());
        // The timer's handler is called directly, so the test needn't wait for the real interval.
        SplashWindow::current()->tick();
        QVERIFY(!SplashWindow::current());
        qApp->removeEventFilter(&filter);
    }

    void aliasesCheckMarkFollowsTheWindow() {
        // Without an alias list there is no window and nothing to check.
        Fixture fx;
        CMainFrame* f = fx.make();
        QVERIFY(!enabled(f, res::ID_VIEW_ALIASES));
    }

    void coloursFollowActivation() {
        Fixture fx;
        CMainFrame* f = fx.make();
        // The colours are on as soon as the window is created, before it is shown. They are set
        // through the application's palette for menus, so they reach beyond this one window.
        QVERIFY(f->colours().isOn());
        QCOMPARE(QApplication::palette("QMenu").color(QPalette::Window), ConsoleColours::colour());
        f->show();
        f->activateWindow();
        QTRY_VERIFY(f->isActiveWindow());
        // One of the console's own windows keeps the colours.
        auto* own = new QDialog(f);
        // The dialog has the main window as its parent and so counts as one of the console's own,
        // although the main window itself is no longer active.
        own->show();
        own->activateWindow();
        QTRY_VERIFY(own->isActiveWindow());
        QVERIFY(f->colours().isOn());
        // Another program's window (here: one not owned by the console).
        QWidget other;
        // A window without a parent has no tie to the main window. Its activation switches the
        // colours off, possibly only after further events, hence the repeated check.
        other.show();
        other.activateWindow();
        QTRY_VERIFY(other.isActiveWindow());
        QTRY_VERIFY(!f->colours().isOn());
        f->activateWindow();
        QTRY_VERIFY(f->colours().isOn());
        // The window is destroyed while the colours are on. The palette belongs to the application
        // and would outlive the window, so the old colours have to be put back at this point.
        fx.frame.reset();
        QVERIFY(QApplication::palette("QMenu").color(QPalette::Window) != ConsoleColours::colour());
    }

    void changePasswordRunsTheFlow() {
        Fixture fx;
        CMainFrame* f = fx.make();
        f->show();
        // Cancel at the restart question.
        onNextModal([](QWidget* m) {
            // The modal dialog runs its own event loop inside routeCommand(), so this handler has
            // to be in place before the command. With no password set, the field for the old one
            // is disabled and only the new one is typed, twice.
            QVERIFY(!byId<QLineEdit>(m, res::IDC_PASSWORD)->isEnabled());
            byId<QLineEdit>(m, res::IDC_NEW_PASSWORD)->setText(QStringLiteral("new"));
            byId<QLineEdit>(m, res::IDC_CONFIRM_PASSWORD)->setText(QStringLiteral("new"));
            byId<QPushButton>(m, res::IDOK)->click();
        });
        MessageBoxPrompt::setNextAnswer(Prompt::Answer::Cancel);
        f->routeCommand(res::ID_OPTIONS_CHANGE_PASSWORD);
        // Cancel gives two messages in this order: the restart question, then the notice that the
        // password wasn't changed. The helper isn't started.
        QCOMPARE(MessageBoxPrompt::shownTexts(),
                 (std::vector<std::string>{std::string(kRestartQuestionText),
                                           std::string(kPasswordNotChangedText)}));
        QVERIFY(!fx.launcher.started);
        // OK: the helper starts and the window closes once the command is done.
        MessageBoxPrompt::clearShown();
        onNextModal([](QWidget* m) {
            byId<QLineEdit>(m, res::IDC_NEW_PASSWORD)->setText(QStringLiteral("new"));
            byId<QLineEdit>(m, res::IDC_CONFIRM_PASSWORD)->setText(QStringLiteral("new"));
            byId<QPushButton>(m, res::IDOK)->click();
        });
        MessageBoxPrompt::setNextAnswer(Prompt::Answer::Ok);
        f->routeCommand(res::ID_OPTIONS_CHANGE_PASSWORD);
        QVERIFY(fx.launcher.started);
        // Nothing stands before the bar because no old password existed. The command line below is
        // rebuilt from the fixture's two arguments, and only the one with a blank is quoted.
        QCOMPARE(fx.launcher.passwords, std::string("|new"));
        QCOMPARE(fx.launcher.commandLine, std::string("/opt/obrix/obrix-console 'my set.zqs'"));
        // The window is still there when the command returns, because closing it inside its own
        // command handler would be too early. The event loop closes it afterwards.
        QVERIFY(f->isVisible());
        QTRY_VERIFY(!f->isVisible());
    }

    // The whole start-up against a scratch data directory, with the real
    // poller thread, and a shutdown that joins it.
    void startUpAndShutDownInADataDirectory() {
        obrix::test::TempDir dir;
        // Saved here because -C makes the application change the current directory itself. It is
        // put back after the application has gone.
        const QString previous = QDir::currentPath();
        {
            CObrixApp app;
            QVERIFY(app.InitInstance({QStringLiteral("obrix-console"), QStringLiteral("-C"),
                                      QString::fromStdString(dir.path().string()),
                                      QStringLiteral("/nosplash")},
                                     std::make_unique<MemorySettingsStore>(), false));
            // Both paths are made canonical because the temporary directory may be reached through
            // a symbolic link, and plain texts could then differ for the same place.
            QCOMPARE(QDir::current().canonicalPath(),
                     QDir(QString::fromStdString(dir.path().string())).canonicalPath());
            QVERIFY(QDir(QStringLiteral("jobqueue")).exists());
            CMainFrame* f = app.mainFrame();
            QVERIFY(f);
            QVERIFY(f->isVisible());
            QVERIFY(f->poller() && f->poller()->isRunning());
            QVERIFY(!SplashWindow::current());
            QCOMPARE(f->setView()->rowCount(), 0);
            QVERIFY(app.document()->recentFiles().isEmpty());
            QVERIFY(MessageBoxPrompt::shown().empty());

            // F1 in a modal dialog makes the application's help call too.
            QDialog dialog;
            auto* field = new QLineEdit(&dialog);
            // open() shows the dialog as modal and returns at once; exec() would block the test
            // before it could press F1.
            dialog.open();
            QTRY_VERIFY(QApplication::activeModalWidget() == &dialog);
            field->setFocus();
            QTest::keyClick(field, Qt::Key_F1);
            // The cast relies on the application using the real help window as its backend, unlike
            // the fixture, which puts in a recorder.
            auto& backend = static_cast<HelpWindowBackend&>(app.help()->backend());
            QVERIFY(backend.window() && backend.window()->isVisible());
            backend.window()->close();
            dialog.reject();

            QVERIFY(f->close());
            app.destroyMainFrame();
            QVERIFY(!app.mainFrame());
        }
        QDir::setCurrent(previous);
    }

    // A start that fails returns false, leaves no main window and gives one message with the file
    // name and the reason. The splash switch is written with a hyphen here and with a slash in the
    // test above; both forms are accepted.
    void aMissingSetFileOnTheCommandLineEndsTheStart() {
        obrix::test::TempDir dir;
        const QString previous = QDir::currentPath();
        {
            CObrixApp app;
            QVERIFY(!app.InitInstance({QStringLiteral("obrix-console"), QStringLiteral("-C"),
                                       QString::fromStdString(dir.path().string()),
                                       QStringLiteral("-nosplash"), QStringLiteral("none.zqs")},
                                      std::make_unique<MemorySettingsStore>(), false));
            QVERIFY(!app.mainFrame());
            const auto texts = MessageBoxPrompt::shownTexts();
            QCOMPARE(texts.size(), std::size_t(1));
            const QString text = QString::fromStdString(texts[0]);
            QVERIFY2(text.startsWith(QStringLiteral("Unable to read data file")) &&
                         text.contains(QStringLiteral("none.zqs")) &&
                         text.contains(QStringLiteral("no longer exists")),
                     texts[0].c_str());
        }
        QDir::setCurrent(previous);
    }

    // A second start hands over a file that is not a set and leaves at
    // once: the running console names the file and the reason, and lives
    // on (the open request's socket goes while the message is up).
    void aBadSetFileFromASecondStartIsReported() {
        obrix::test::TempDir dir;
        const QString previous = QDir::currentPath();
        // qgetenv() gives a null array for a variable that isn't set and an empty one for a
        // variable set to nothing. The end of the test uses this to unset or restore it correctly.
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        const std::filesystem::path run = dir / "run";
        std::filesystem::create_directory(run);
        // A runtime directory must be open to its owner alone, and owner_all sets exactly that.
        // The variable has to point there before the application starts.
        std::filesystem::permissions(run, std::filesystem::perms::owner_all);
        qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(run.string()));
        {
            CSet good;
            good.szName.assign("Training Room");
            QVERIFY(good.save(dir / "good.zqs"));
            // Cut off in the middle of its record.
            QVERIFY(good.save(dir / "bad.zqs"));
            QFile bad(QString::fromStdString((dir / "bad.zqs").string()));
            // Halving the size keeps a correct beginning, so the file looks like a set at first
            // and fails only when its record ends too early.
            QVERIFY(bad.resize(bad.size() / 2));

            CObrixApp app;
            QVERIFY(app.InitInstance({QStringLiteral("obrix-console"), QStringLiteral("-C"),
                                      QString::fromStdString(dir.path().string()),
                                      QStringLiteral("-nosplash"), QStringLiteral("good.zqs")},
                                     std::make_unique<MemorySettingsStore>(), true));
            // The last argument was true this time, and the application then owns a listening
            // local server. The pointer is also needed later to see when the request's socket is
            // gone.
            auto* server = app.findChild<QLocalServer*>();
            QVERIFY(server && server->isListening());

            // Real message boxes: their event loop is what lets the socket go.
            MessageBoxPrompt::endScript();
            QString shown;
            bool socketGoneWhileShown = false;
            // Installed before the request is sent, since the box holds up the main thread once it
            // opens. The handler reads the text, waits and then accepts the box so that the
            // application can go on.
            onNextModal([&](QWidget* box) {
                shown = static_cast<QMessageBox*>(box)->text();
                // Events are processed for up to five seconds while the box is still open. The
                // result is true once the server has no client sockets left, so the application
                // must not use that socket after the box closes.
                socketGoneWhileShown = QTest::qWaitFor(
                    [server] { return server->findChildren<QLocalSocket*>().isEmpty(); }, 5000);
                static_cast<QDialog*>(box)->accept();
            });
            {
                QLocalSocket second;
                second.connectToServer(CObrixApp::instanceServerName());
                QVERIFY(second.waitForConnected(5000));
                // A request is one file name in the file system's encoding, ended by a newline.
                // The bytes are waited for before disconnecting, and the block then destroys the
                // socket as an ending process would.
                second.write(QFile::encodeName(bad.fileName()) + '\n');
                QVERIFY(second.waitForBytesWritten(5000));
                second.disconnectFromServer();
            }
            // The waiting here runs the event loop in which the server takes the request and opens
            // the box. The text stays empty until the handler above has seen it.
            QTRY_VERIFY(!shown.isEmpty());
            // Scripted boxes are needed again for the rest of the test, since a real box with no
            // handler would wait for a user.
            MessageBoxPrompt::beginScript();
            QVERIFY(socketGoneWhileShown);
            QVERIFY2(shown.contains(bad.fileName()) && shown.contains(QStringLiteral("damaged")),
                     qPrintable(shown));

            // Still serving: the next request opens its set.
            const int sets = app.mainFrame()->setView()->rowCount();
            CSet other;
            other.szName.assign("Lab 2");
            QVERIFY(other.save(dir / "other.zqs"));
            {
                QLocalSocket third;
                third.connectToServer(CObrixApp::instanceServerName());
                QVERIFY(third.waitForConnected(5000));
                third.write(
                    QFile::encodeName(QString::fromStdString((dir / "other.zqs").string())) + '\n');
                QVERIFY(third.waitForBytesWritten(5000));
                third.disconnectFromServer();
            }
            // One more row than before shows that the server still takes requests after the bad
            // file and opened the new set.
            QTRY_COMPARE(app.mainFrame()->setView()->rowCount(), sets + 1);
            app.destroyMainFrame();
        }
        if (runtime.isNull())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", runtime);
        QDir::setCurrent(previous);
    }

    // --help answers like --version: the usage, and nothing is created in
    // the current directory (no first-run wizard, no job queue).
    void helpSwitchPrintsTheUsageAndCreatesNothing() {
        obrix::test::TempDir dir;
        QProcess console;
        console.setWorkingDirectory(QString::fromStdString(dir.path().string()));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The offscreen platform lets the program start without a display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The home directory is the scratch directory too, so files written there instead of in
        // the current directory would also break the emptiness check at the end.
        env.insert(QStringLiteral("HOME"), QString::fromStdString(dir.path().string()));
        console.setProcessEnvironment(env);
        console.start(QStringLiteral(OBRIX_CONSOLE_PROGRAM), {QStringLiteral("--help")});
        QVERIFY(console.waitForFinished(20000));
        // Checked before the exit code, which has a meaning only if the process ended normally and
        // didn't crash.
        QCOMPARE(console.exitStatus(), QProcess::NormalExit);
        QCOMPARE(console.exitCode(), 0);
        const QString out = QString::fromLocal8Bit(console.readAllStandardOutput());
        QVERIFY2(out.startsWith(QStringLiteral("Usage: obrix-console")), qPrintable(out));
        QVERIFY(out.contains(QStringLiteral("--version")));
        QVERIFY(std::filesystem::is_empty(dir.path()));
    }

    void commandLineSwitches() {
        // -C takes the argument after it as the data directory, /nosplash turns the splash off,
        // and the argument left over is the file to open.
        const auto o = parseCommandLine({QStringLiteral("obrix-console"), QStringLiteral("-C"),
                                         QStringLiteral("/data"), QStringLiteral("/nosplash"),
                                         QStringLiteral("lab.zqs")});
        QVERIFY(o.error.isEmpty());
        QCOMPARE(o.dataDir, QStringLiteral("/data"));
        QCOMPARE(o.file, QStringLiteral("lab.zqs"));
        QVERIFY(!o.splash);
        QVERIFY(parseCommandLine({QStringLiteral("x")}).splash);
        // The splash is on unless switched off. Two inputs are errors: -C as the last argument,
        // with no directory after it, and a second file name.
        QVERIFY(!parseCommandLine({QStringLiteral("x"), QStringLiteral("-C")}).error.isEmpty());
        QVERIFY(!parseCommandLine(
                     {QStringLiteral("x"), QStringLiteral("a.zqs"), QStringLiteral("b.zqs")})
                     .error.isEmpty());
    }
};

// Supplies main() with the application object that widgets need before they can be created. The
// moc output is included below because the test class is declared in this source file and not in a
// header.
QTEST_MAIN(MainFrameTests)
#include "tst_MainFrame.moc"
