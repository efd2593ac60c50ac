// The current-status dialog, the execute command dialog with its recent
// commands, and the computer properties dialog on its own.
#include "GuiTestUtil.h"
#include "support/TempDir.h"

#include "app/MessageBoxPrompt.h"
#include "app/StatusPollerControl.h"
#include "base/SettingsStore.h"
#include "dialogs/AliasStore.h"
#include "dialogs/ComputerPropertiesDlg.h"
#include "dialogs/CurrentStatusDlg.h"
#include "dialogs/RemoteCommandDlg.h"
#include "model/Set.h"
#include "queue/Job.h"
#include "queue/JobQueue.h"
#include "resources/ResourceIds.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

#include <map>

using namespace obrix;
using obrix::test::byId;
using obrix::test::onNextModal;

namespace {

// Keeps the registered receivers so that a test can notify like the poller.
class FakePoller final : public StatusPollerControl {
public:
    // No thread runs behind this fake. It reports itself as running, and notifications come only
    // when a test calls notifyAll.
    bool start() override { return true; }
    void stopAndJoin() override {}
    bool isRunning() const override { return true; }
    // emplace does not overwrite: a second registration for the same window returns false and
    // keeps the first receiver.
    bool registerWindow(const void* w, Notify n) override {
        return receivers.emplace(w, std::move(n)).second;
    }
    bool unregisterWindow(const void* w) override { return receivers.erase(w) > 0; }
    void forgetKnownFiles() override {}
    // Calls the receivers in the calling thread while walking the map. A receiver must not
    // unregister its own window from within the call, as erasing the current element would
    // invalidate the iterator.
    void notifyAll() {
        for (auto& [w, n] : receivers)
            n();
    }
    // Keyed by window address and left public, so tests can check how many dialogs are registered.
    std::map<const void*, Notify> receivers;
};

// A fixed list of aliases for the properties dialog. Loading succeeds at once, and the calls that
// would change the list do nothing.
class ListAliases final : public AliasStore {
public:
    explicit ListAliases(std::vector<std::string> texts) : m_texts(std::move(texts)) {}
    bool load() override { return true; }
    // An entry is the address of a string in m_texts. It stays valid because the vector is not
    // changed after construction. The const_cast is needed since an entry is a pointer to
    // non-const.
    std::vector<Entry> entries() const override {
        std::vector<Entry> out;
        for (const auto& t : m_texts)
            out.push_back(const_cast<std::string*>(&t));
        return out;
    }
    // Takes only what entries() returned. The null that add and find return must not be passed in,
    // as the pointer is dereferenced unchecked.
    std::string text(Entry e) const override { return *static_cast<std::string*>(e); }
    Entry add(const std::string&) override { return nullptr; }
    bool remove(Entry) override { return false; }
    void rename(Entry, const std::string&) override {}
    Entry find(const std::string&) const override { return nullptr; }

private:
    std::vector<std::string> m_texts;
};

// A queue with one job whose first computer is the master, and its report
// written to a status file in the queue directory.
struct Running {
    // Members are built from top to bottom and destroyed in reverse, so the directory exists
    // before the queue takes its path and is still there when the queue goes.
    test::TempDir dir;
    ScopedPromptScript script;
    CJobQueue queue{dir.path()};
    FakePoller poller;
    // job and master are borrowed pointers to objects reached through the queue. Once a test
    // removes the job, neither may be used.
    CJob* job = nullptr;
    CComputer* master = nullptr;

    Running() {
        CSet set;
        for (int i = 0; i < 2; ++i)
            set.lstComputers.append(std::make_unique<CComputer>());
        // byPercent decides which of the last two arguments counts. Partition 1 with 1400 is shown
        // as 1.4 GB, while partition 3 with 50 is shown as 50% of total drive space. The unused
        // one is passed as 0.
        auto add = [&](std::uint8_t num, bool byPercent, std::int16_t mb, std::uint16_t pct) {
            auto p = std::make_unique<CPartitionEntry>();
            p->nPartNum = num;
            p->bSystemID = 7;
            p->szType.assign("NTFS");
            p->bByPercent = byPercent;
            p->nNewSize = mb;
            p->nPercent = pct;
            set.imgBase.lstPartitions.append(p);
        };
        add(1, false, 1400, 0);
        add(2, false, 900, 0);
        add(3, true, 0, 50);
        auto j = std::make_unique<CJob>(set);
        // The pointer is taken before append, while j is sure to hold the job.
        job = j.get();
        queue.append(j);
        // Looked up in the job's set and not in the local one, which ends with this constructor.
        master = &job->set.lstComputers[0];
        master->status.bSlave = 0;
        master->status.fStatus = 7;
        // Differs from the 40 and 20 in the report below, so a test can tell from the number alone
        // whether the dialog shows the computer's own figure or the report's.
        master->status.pctComplete = 33;
        CMasterStatus& ms = master->masterStatus();
        // The two ids tie the report to this computer and this job.
        ms.uidMaster = master->uid;
        ms.uidJob = job->uid;
        ms.szPath = (dir / "jobqueue" / "master.zst").string();
        ms.nPart = 1;
        ms.pctPartComplete = 40;
        ms.pctTotComplete = 20;
        ms.nBcastSpeed = 7;
        // The report has to be on disk as well as in memory: without the file the dialog falls
        // back to the computer's own figure.
        QVERIFY(ms.writeFile(dir.path()));
    }
    // The dialog gets plain pointers into this fixture. Tests therefore declare the fixture first,
    // so that the dialog is destroyed before it.
    std::unique_ptr<CStatusDlg> dialog() {
        return std::make_unique<CStatusDlg>(master, &job->set, job, &queue, &poller,
                                            consolePrompt());
    }
};

QString labelText(QWidget* dlg, int id) {
    return byId<QLabel>(dlg, id)->text();
}
int barValue(QWidget* dlg, int id) {
    return byId<QProgressBar>(dlg, id)->value();
}

} // namespace

class StatusDialogTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void showsPartitionProgressAndThroughput() {
        Running r;
        // The dialog is filled as soon as it is built; this test neither shows it nor sends a
        // notification.
        auto dlg = r.dialog();
        QCOMPARE(dlg->windowTitle(), QStringLiteral("Current Obrix Status"));
        QCOMPARE(labelText(dlg.get(), res::IDC_STAT_PART_NUMBER), QStringLiteral("1"));
        QCOMPARE(labelText(dlg.get(), res::IDC_STAT_PART_TYPE), QStringLiteral("NTFS (0x07)"));
        QCOMPARE(labelText(dlg.get(), res::IDC_STAT_PART_SIZE), QStringLiteral("1.4 GB"));
        QCOMPARE(labelText(dlg.get(), res::IDC_STAT_PART_TEXT), QStringLiteral("40%"));
        QCOMPARE(barValue(dlg.get(), res::IDC_STAT_PART_BAR), 40);
        QCOMPARE(labelText(dlg.get(), res::IDC_STAT_TOTAL_TEXT), QStringLiteral("20%"));
        QCOMPARE(barValue(dlg.get(), res::IDC_STAT_TOTAL_BAR), 20);
        // Below 10 Mbps the bar shows ten times the figure.
        QCOMPARE(labelText(dlg.get(), res::IDC_STAT_SPEED_TEXT), QStringLiteral("7 Mbps"));
        QCOMPARE(barValue(dlg.get(), res::IDC_STAT_SPEED_BAR), 70);
        // isHidden tests the control's own flag. isVisible would be false for every control here,
        // because the dialog itself is not shown.
        QVERIFY(byId<QWidget>(dlg.get(), res::IDC_STAT_LIMIT_CHECK)->isHidden());
    }

    void followsThePollersNotifications_data() {
        QTest::addColumn<int>("part");
        QTest::addColumn<int>("speed");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("size");
        QTest::addColumn<int>("speedBar");
        // The rows cover the edges of both values. A speed of 10 is the first that the bar shows
        // unscaled, and 200 stops at 100 on the bar while the text keeps the full figure.
        // Partition 0 leaves number and size blank; 9 is not in the set, so its number appears
        // without a size.
        QTest::newRow("900 MB") << 2 << 45 << QStringLiteral("2") << QStringLiteral("900 MB") << 45;
        QTest::newRow("by percent")
            << 3 << 10 << QStringLiteral("3") << QStringLiteral("50% of total drive space") << 10;
        QTest::newRow("none") << 0 << 0 << QString() << QString() << 0;
        QTest::newRow("unknown") << 9 << 200 << QStringLiteral("9") << QString() << 100;
    }
    void followsThePollersNotifications() {
        QFETCH(int, part);
        QFETCH(int, speed);
        QFETCH(QString, number);
        QFETCH(QString, size);
        QFETCH(int, speedBar);
        Running r;
        auto dlg = r.dialog();
        // Building the dialog registers it with the poller, exactly once.
        QCOMPARE(r.poller.receivers.size(), std::size_t(1));
        {
            // The status is shared with the queue's other users, so it is changed under the
            // queue's lock. The scope ends before notifyAll, so the receiver does not run with
            // this lock held.
            auto lock = r.queue.lock();
            r.master->masterStatus().nPart = std::uint8_t(part);
            r.master->masterStatus().nBcastSpeed = std::uint16_t(speed);
        }
        r.poller.notifyAll();
        // Waits, since the update may come through the event loop after notifyAll has returned.
        // The dialog starts with number 1, which no row expects, so a match proves the update
        // arrived; the other controls can then be checked at once.
        QTRY_COMPARE(labelText(dlg.get(), res::IDC_STAT_PART_NUMBER), number);
        QCOMPARE(labelText(dlg.get(), res::IDC_STAT_PART_SIZE), size);
        QCOMPARE(barValue(dlg.get(), res::IDC_STAT_SPEED_BAR), speedBar);
        QCOMPARE(labelText(dlg.get(), res::IDC_STAT_SPEED_TEXT),
                 QStringLiteral("%1 Mbps").arg(speed));
    }

    void goneStatusFileShowsTheComputersOwnFigure() {
        Running r;
        // Removed before the dialog is built, so it has no earlier reading of the file to show.
        std::filesystem::remove(r.master->masterStatus().szPath);
        auto dlg = r.dialog();
        // The 33 is the computer's own pctComplete. It stands in for both the total and the
        // partition figure, although the report in memory still holds 20 and 40.
        QCOMPARE(labelText(dlg.get(), res::IDC_STAT_TOTAL_TEXT), QStringLiteral("33%"));
        QCOMPARE(labelText(dlg.get(), res::IDC_STAT_PART_TEXT), QStringLiteral("33%"));
        // There is no fallback for the speed: it drops to 0, not to the 7 still held in memory.
        QCOMPARE(labelText(dlg.get(), res::IDC_STAT_SPEED_TEXT), QStringLiteral("0 Mbps"));
    }

    void abortRewritesTheStatusFile() {
        Running r;
        auto dlg = r.dialog();
        auto* abort = byId<QPushButton>(dlg.get(), res::IDC_STAT_ABORT);
        // The answer has to be set before the click, because the question is asked and answered
        // while the click runs.
        MessageBoxPrompt::setNextAnswer(Prompt::Answer::No);
        abort->click();
        // A second object on the same path, so the checks see what was written to the file and not
        // the status held in memory.
        CMasterStatus onDisk(r.master->masterStatus().szPath);
        QVERIFY(onDisk.readFile());
        QCOMPARE(onDisk.bContinue, 1);
        MessageBoxPrompt::setNextAnswer(Prompt::Answer::Yes);
        abort->click();
        QCOMPARE(MessageBoxPrompt::shownTexts().back(), std::string("Abort the Imaging Process?"));
        // Read again, because onDisk still holds the values from before the second click.
        QVERIFY(onDisk.readFile());
        QCOMPARE(onDisk.bContinue, 0);
        QCOMPARE(dlg->windowTitle(), QStringLiteral("Current Obrix Status - Aborted"));
        QVERIFY(!abort->isEnabled());
        r.poller.notifyAll();
        QTRY_VERIFY(!abort->isEnabled());
    }

    void closingUnregistersAndAJobThatLeftIsNotRead() {
        Running r;
        {
            auto dlg = r.dialog();
            // show() runs the dialog modally and returns its result, so the click on OK must be
            // arranged first.
            onNextModal([](QWidget* modal) { byId<QPushButton>(modal, res::IDOK)->click(); });
            QCOMPARE(dlg->show(), int(QDialog::Accepted));
            // The dialog object still exists here: it is the end of show() that unregisters it,
            // not just the destructor.
            QVERIFY(r.poller.receivers.empty());
        }
        auto dlg = r.dialog();
        // The poller drops the job while the dialog is open.
        {
            auto lock = r.queue.lock();
            // From here on the dialog's pointers to the job, its set and the master can no longer
            // be relied on. The next update must notice that the job has left the queue and switch
            // Abort off without reading them.
            r.queue.remove(r.job);
        }
        r.poller.notifyAll();
        QTRY_VERIFY(!byId<QPushButton>(dlg.get(), res::IDC_STAT_ABORT)->isEnabled());
        CStatusDlg none(nullptr, nullptr, nullptr, nullptr, nullptr, consolePrompt());
        // With no computer to show, the dialog gives up at once. No handler is set here, so a
        // window that did open would have nobody to close it.
        QCOMPARE(none.show(), int(QDialog::Rejected));
    }

    void executeDialogKeepsTheRecentCommands() {
        MemorySettingsStore settings;
        // Seeds Cmd0 to Cmd2 with cmd0 to cmd2. The three dialogs below share this store, so each
        // starts from what the one before saved.
        for (int i = 0; i < 3; ++i)
            settings.writeString("ExecuteCommands", "Cmd" + std::to_string(i),
                                 "cmd" + std::to_string(i));
        {
            CExecuteCommandDlg dlg(settings);
            QCOMPARE(dlg.windowTitle(), QStringLiteral("Send Remote Execution Command"));
            QComboBox* combo = dlg.combo();
            QCOMPARE(combo->count(), 3);
            QCOMPARE(combo->currentText(), QStringLiteral("cmd0"));
            // Picks the last entry. Accepting moves it to the front and shifts the others down, so
            // cmd0, cmd1, cmd2 becomes cmd2, cmd0, cmd1, with no second copy of cmd2.
            combo->setCurrentIndex(2);
            dlg.accept();
            QCOMPARE(dlg.commandLine(), QStringLiteral("cmd2"));
        }
        QCOMPARE(settings.readString("ExecuteCommands", "Cmd0", ""), std::string("cmd2"));
        QCOMPARE(settings.readString("ExecuteCommands", "Cmd1", ""), std::string("cmd0"));
        QCOMPARE(settings.readString("ExecuteCommands", "Cmd2", ""), std::string("cmd1"));
        {
            // A typed command goes first; the list follows in its order.
            CExecuteCommandDlg dlg(settings);
            QCOMPARE(dlg.combo()->lineEdit()->maxLength(), 255);
            dlg.combo()->setEditText(QStringLiteral("new"));
            dlg.accept();
        }
        QCOMPARE(settings.readString("ExecuteCommands", "Cmd0", ""), std::string("new"));
        QCOMPARE(settings.readString("ExecuteCommands", "Cmd1", ""), std::string("cmd2"));
        // The new command makes the list one longer: new, cmd2, cmd0, cmd1. The last entry has
        // moved from Cmd2 to Cmd3 and is not dropped.
        QCOMPARE(settings.readString("ExecuteCommands", "Cmd3", ""), std::string("cmd1"));
        {
            CExecuteCommandDlg dlg(settings);
            dlg.combo()->setEditText(QStringLiteral("typed, then cancelled"));
            // Only accept saves. After reject the front entry is still the one from the previous
            // dialog.
            dlg.reject();
        }
        QCOMPARE(settings.readString("ExecuteCommands", "Cmd0", ""), std::string("new"));
    }

    // The 63-character fields are wide enough to read, and the user
    // information fields start and end where the fields above them do.
    void propertiesFieldsAreWideAndAligned() {
        CComputer computer;
        CComputerPropDlg dlg(computer, false, nullptr, consolePrompt());
        // The dialog has to be shown first, since the layout gives the fields their final places
        // and widths only then.
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        // Measured in average characters of the dialog's font and not in pixels, so the check
        // holds for other fonts and screen scales.
        const int wanted = dlg.fontMetrics().averageCharWidth() * 40;
        // x() counts from a widget's own parent. Mapping to the dialog makes fields comparable
        // even if they sit in different group boxes.
        auto left = [&dlg](int id) { return byId<QLineEdit>(&dlg, id)->mapTo(&dlg, QPoint()).x(); };
        auto width = [&dlg](int id) { return byId<QLineEdit>(&dlg, id)->width(); };
        for (int id : {res::IDC_COMP_HOSTNAME, res::IDC_COMP_USER, res::IDC_COMP_COMPANY,
                       res::IDC_COMP_PRODUCT_ID}) {
            QVERIFY(width(id) >= wanted);
            QCOMPARE(left(id), left(res::IDC_COMP_NAME));
            QCOMPARE(width(id), width(res::IDC_COMP_NAME));
        }
        // The limit in the other direction: wide fields must not stretch the dialog to 120 average
        // characters or more.
        QVERIFY(dlg.width() < wanted * 3);
    }

    void propertiesKeepAnAliasNoLongerListed() {
        ScopedPromptScript script;
        ListAliases aliases({"Desk", "Booth"});
        CComputer c;
        c.szName.assign("PC1");
        // An alias that is not in the list above, as if it had been deleted after the computer got
        // it.
        c.szAlias.assign("Gone");
        {
            CComputerPropDlg dlg(c, false, &aliases, consolePrompt());
            auto* combo = byId<QComboBox>(&dlg, res::IDC_COMP_ALIAS);
            // Two listed aliases plus the computer's own make 3. Without the extra entry the combo
            // could not show Gone, and accepting could lose it.
            QCOMPARE(combo->count(), 3);
            QCOMPARE(combo->currentText(), QStringLiteral("Gone"));
            QCOMPARE(byId<QLineEdit>(&dlg, res::IDC_COMP_NAME)->maxLength(), 15);
            dlg.accept();
        }
        QCOMPARE(c.szAlias.str(), std::string("Gone"));
        c.szAlias.clear();
        {
            CComputerPropDlg dlg(c, false, &aliases, consolePrompt());
            // With no alias nothing is selected. Falling back to the first entry would give the
            // computer the alias Desk on accept, which the last check rules out.
            QCOMPARE(byId<QComboBox>(&dlg, res::IDC_COMP_ALIAS)->currentIndex(), -1);
            dlg.accept();
        }
        QVERIFY(c.szAlias.empty());
    }
};

QTEST_MAIN(StatusDialogTests)
#include "tst_StatusDialogs.moc"
