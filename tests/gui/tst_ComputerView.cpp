// The computer list: its two modes, texts and icons, sorting, editing, the
// alias, status and remote commands, and dragging.
#include "GuiTestUtil.h"
#include "support/TempDir.h"

#include "aliases/AliasList.h"
#include "app/MessageBoxPrompt.h"
#include "base/SettingsStore.h"
#include "dialogs/ComputerPropertiesDlg.h"
#include "dialogs/CoreAliasStore.h"
#include "document/ZQDoc.h"
#include "monitor/MasterStatus.h"
#include "queue/Job.h"
#include "queue/JobQueue.h"
#include "remote/PasswordArea.h"
#include "remote/PasswordChange.h"
#include "remote/RemoteTransport.h"
#include "remote/WakeOnLan.h"
#include "resources/Pictures.h"
#include "resources/ResourceIds.h"
#include "views/ViewBroadcast.h"
#include "views/ZQListView.h"

#include "remote/ConsolePassword.h"
#include "remote/RemoteAuth.h"
#include "remote/RemoteProcedures.h"
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <memory>

using namespace obrix;
using obrix::test::byId;
using obrix::test::onNextModal;

namespace {

// Holds its own copy of the bytes, because the span given to send only views the caller's buffer
// and a test looks at the datagram after the command has returned.
struct Sent {
    NetworkNumber network;
    std::vector<std::uint8_t> datagram;
};

class RecordingTransport final : public RemoteTransport {
public:
    // Nothing goes onto the network. Returning the full size reports the datagram as sent whole,
    // so the calling code follows its success path; a failed or short send is not simulated.
    std::ptrdiff_t send(const NetworkNumber& network,
                        std::span<const std::uint8_t> datagram) override {
        sent.push_back({network, {datagram.begin(), datagram.end()}});
        return std::ptrdiff_t(datagram.size());
    }
    std::vector<Sent> sent;
};

// A drop target that keeps what it was given.
class RecordingTarget final : public CZVListView {
public:
    explicit RecordingTarget(ViewBroadcast* doc) : CZVListView(doc) {}
    // The row argument is ignored. Data is read as a CSet only after IsType has confirmed
    // ITEM_SET, since GetData carries no type of its own.
    void Drop(const ZVItemList& items, int) override {
        for (const auto& item : items) {
            types.push_back(item->GetType());
            if (item->IsType(ITEM_SET)) {
                auto* set = static_cast<CSet*>(item->GetData());
                for (const CComputer& c : set->lstComputers) {
                    names.push_back(c.szName.str());
                    // Kept for comparing identity. The target does not own these computers, so
                    // tests should compare the addresses and not read through them once the drop
                    // is over.
                    copies.push_back(&c);
                }
            }
        }
    }
    std::vector<std::uint8_t> types;
    std::vector<std::string> names;
    std::vector<const CComputer*> copies;
};

// One document with one open set, a queue in a temporary data directory and
// the computer list over both.
struct World {
    // Member order matters, because members are destroyed in reverse. The view comes after
    // everything its services point to, so it goes first; the queue works in dir, so dir is
    // declared first and outlives it. The same order lets doc be built from settings.
    test::TempDir dir;
    MemorySettingsStore settings;
    ScopedPromptScript script;
    CZQDoc doc{settings, consolePrompt()};
    LocalViewBroadcast views;
    CJobQueue queue{dir.path()};
    CAliasList aliasList{dir / "alias.zqd"};
    CoreAliasStore aliases{aliasList};
    RecordingTransport transport;
    RecordingTransport wakeTransport;
    std::vector<std::chrono::milliseconds> pauses;
    // Behind a pointer so that the constructor can create it after the set is filled, and so that
    // a test can destroy it early while the settings are still there to be read.
    std::unique_ptr<CZQListView> view;
    // Not owned: the document's set list holds the set, and this pointer is good for as long as
    // the set stays in it.
    CSet* set = nullptr;

    using PasswordSource = std::function<std::unique_ptr<ConsolePassword>()>;
    // The names array limits computers to 0 through 5. A test that needs more, or other names,
    // starts from this and appends its own computers before it shows the set or adds a job.
    explicit World(
        int computers = 3, PasswordSource password = [] {
            return std::make_unique<AreaConsolePassword>(PasswordArea(noPasswordPattern()));
        }) {
        auto s = std::make_unique<CSet>();
        s->szName.assign("Lab");
        // With 2 the third column shows the computers' own addresses, which lets tests read them
        // straight from the rows.
        s->fTcpIp = 2;
        // Taken before append, which receives the unique_ptr itself; s is not used after that
        // call.
        set = s.get();
        doc.sets().append(s);
        const char* names[] = {"PC1", "PC2", "PC3", "PC4", "PC5"};
        for (int i = 0; i < computers; ++i) {
            auto c = std::make_unique<CComputer>();
            c->szName.assign(names[i]);
            c->netAddr = IpAddress{{10, 0, 0, std::uint8_t(10 + i)}};
            set->lstComputers.append(c);
        }
        // Gives tests a known start: a later value of 1 then comes from the action under test and
        // not from filling the set.
        set->bModified = 0;
        view = std::make_unique<CZQListView>(&views);
        views.attach(view.get());
        ComputerViewServices cs;
        cs.collection = &doc;
        cs.queue = &queue;
        cs.settings = &settings;
        cs.prompt = &consolePrompt();
        cs.aliases = &aliases;
        cs.consolePassword = password;
        cs.transport = &transport;
        cs.wakeTransport = &wakeTransport;
        // Records the wait instead of sleeping, so tests stay fast and can check how often the
        // code paused. The lambda captures this and the services hold addresses of members, so a
        // World must stay where it was built.
        cs.pause = [this](std::chrono::milliseconds d) { pauses.push_back(d); };
        view->setServices(std::move(cs));
        view->resize(600, 300);
        // The view has to be on screen: tests click on header sections by position and check that
        // the inline editor is visible.
        view->show();
    }

    void showSet() { showItem(ITEM_SET, set); }
    // Changes the displayed item through the broadcast instead of calling the view directly, so
    // the view's own handling of HINT_CURRENT is exercised too. The item lives on the stack and is
    // valid for the duration of the call.
    void showItem(std::uint8_t type, void* data) {
        CZVViewItem item;
        item.SetType(type);
        item.SetData(data);
        const ViewItem plain = item.toViewItem();
        views.UpdateAllViews(nullptr, HINT_CURRENT, &plain);
    }
    // The job is built from the set as it is now and has its own computers in job->set. Changes to
    // w.set must therefore come before this call, and job tests edit job->set instead.
    // BuildEntries fills lstEntries, where the remote command tests put the addresses.
    CJob* addJob() {
        auto job = std::make_unique<CJob>(*set);
        job->BuildEntries();
        // Relative to the data directory, so a second CJob needs the same dataDir to read the file
        // back. The name is fixed, so two jobs added to one World would share it.
        job->szFile = "jobqueue\\0000ABCD.zqj";
        CJob* j = job.get();
        queue.append(job);
        return j;
    }
    // Reads the display text. A cell without a value gives an empty string, so blank cells can be
    // compared with QString().
    QString text(int row, int column) {
        return view->model()->index(row, column).data().toString();
    }
    // Replaces the selection by whole rows and makes the first listed row the current one. Rows
    // are positions at the time of the call, so after a sort the same number may mean another
    // computer.
    void select(std::initializer_list<int> rows) {
        view->clearSelection();
        for (int r : rows)
            view->selectionModel()->select(view->model()->index(r, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // An empty list has no first row to read. NoUpdate moves the current index without
        // altering the selection just made.
        if (rows.size())
            view->selectionModel()->setCurrentIndex(view->model()->index(*rows.begin(), 0),
                                                    QItemSelectionModel::NoUpdate);
    }
    // True needs both: the view knows the command and has enabled it. False therefore does not
    // tell an unknown command from a disabled one.
    bool enabled(int id) {
        CommandState s;
        return view->OnUpdateCommand(id, s) && s.enabled;
    }
};

} // namespace

// Each test that needs a view builds its own World, so sets, queue and settings do not carry over.
// The shown message texts are reached through static functions, which is why several tests clear
// them just before the action they check. A slot ending in _data supplies the rows for the slot of
// the same name, which then runs once for each row.
class ComputerViewTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void addressColumnFollowsTheTcpIpChoice_data() {
        QTest::addColumn<int>("choice");
        QTest::addColumn<bool>("zero");
        QTest::addColumn<QString>("shown");
        QTest::newRow("DHCP") << 1 << false << QStringLiteral("<DHCP>");
        QTest::newRow("unchanged") << 0 << false << QString();
        QTest::newRow("range") << 2 << false << QStringLiteral("10.0.0.10");
        QTest::newRow("range, no address") << 2 << true << QStringLiteral("< Unspecified ! >");
        // The prompt bit makes the byte a different value: addresses show.
        QTest::newRow("DHCP with prompt") << 0x11 << false << QStringLiteral("10.0.0.10");
    }
    void addressColumnFollowsTheTcpIpChoice() {
        QFETCH(int, choice);
        QFETCH(bool, zero);
        QFETCH(QString, shown);
        World w;
        // Choice and address are set before the set is shown, so the test covers what the first
        // display makes of them and needs no refresh.
        w.set->fTcpIp = std::uint8_t(choice);
        if (zero)
            w.set->lstComputers[0].netAddr = {};
        w.showSet();
        QCOMPARE(w.view->rowCount(), 3);
        QCOMPARE(w.view->model()->headerData(2, Qt::Horizontal).toString(),
                 QStringLiteral("IP Address"));
        QCOMPARE(w.text(0, 0), QStringLiteral("PC1"));
        QCOMPARE(w.text(0, 2), shown);
    }

    void jobModeShowsStatusColumnAndIcons() {
        World w(5);
        CJob* job = w.addJob();
        // Pairs of fStatus and bSlave. The four rows with bSlave 1 expect a white, green, red and
        // cyan computer for 0, 6, 0xFF and 3; the last, with bSlave 0 and status 7, expects the
        // cyan master picture.
        const std::pair<std::uint8_t, std::int32_t> states[] = {
            {0, 1}, {6, 1}, {0xFF, 1}, {3, 1}, {7, 0}};
        for (int i = 0; i < 5; ++i) {
            job->set.lstComputers[i].status.fStatus = states[i].first;
            job->set.lstComputers[i].status.bSlave = states[i].second;
        }
        // The column shows szStatus and not a text derived from the code, so the word has to be
        // written here even though fStatus is already 6.
        job->set.lstComputers[1].status.szStatus.assign("Finished");
        w.showItem(ITEM_JOB, job);
        QCOMPARE(w.view->model()->headerData(2, Qt::Horizontal).toString(),
                 QStringLiteral("Status"));
        QCOMPARE(w.text(1, 2), QStringLiteral("Finished"));
        const int expected[] = {res::IMG_COMPUTER_WHITE, res::IMG_COMPUTER_GREEN,
                                res::IMG_COMPUTER_RED, res::IMG_COMPUTER_CYAN,
                                res::IMG_MASTER_CYAN};
        for (int i = 0; i < 5; ++i)
            QCOMPARE(w.view->GetCellImage(i, w.view->rowData(i)), expected[i]);
        // A job that leaves the queue empties the list.
        w.queue.remove(job);
        // The view was still showing the removed job. An empty list proves that Refresh notices
        // the job is gone instead of rebuilding rows from a stale pointer, and the test itself
        // does not touch job again.
        w.view->Refresh(false);
        QCOMPARE(w.view->rowCount(), 0);
    }

    // Names sort as people read them: digit runs by their value, case
    // ignored.
    void namesSortNaturally() {
        World w(5);
        const char* names[] = {"PC10", "pc2", "PC1", "LAB-3-PC20", "LAB-3-PC3"};
        for (int i = 0; i < 5; ++i)
            w.set->lstComputers[i].szName.assign(names[i]);
        w.showSet();
        QStringList shown;
        for (int r = 0; r < w.view->rowCount(); ++r)
            shown << w.text(r, 0);
        // Plain text order would put PC10 before pc2 and LAB-3-PC20 before LAB-3-PC3. By value 3
        // comes before 20, and 1, 2, 10 follow one another whatever the case of the letters.
        QCOMPARE(shown, QStringList({QStringLiteral("LAB-3-PC3"), QStringLiteral("LAB-3-PC20"),
                                     QStringLiteral("PC1"), QStringLiteral("pc2"),
                                     QStringLiteral("PC10")}));
    }

    // A job's computers: their own progress in a column, a summary of the
    // states, and a filter over name, alias and status.
    void jobProgressSummaryAndFilter() {
        World w(5);
        CJob* job = w.addJob();
        struct State {
            std::uint8_t code;
            std::uint8_t percent;
            const char* text;
        };
        // In the summary 6 counts as finished, 3 as receiving, 0xFF as failed and 0 as waiting, so
        // these rows give 1, 2, 1 and 1. The percentages differ so that a mixed-up row would show.
        const State states[] = {{6, 100, "Finished"},
                                {3, 45, "Receiving partition 1 of 2"},
                                {3, 90, "Receiving partition 2 of 2"},
                                {0xFF, 10, "Failed: disk too small"},
                                {0, 0, ""}};
        for (int i = 0; i < 5; ++i) {
            CStatus& st = job->set.lstComputers[i].status;
            st.fStatus = states[i].code;
            st.pctComplete = states[i].percent;
            st.szStatus.assign(states[i].text);
        }
        w.showItem(ITEM_JOB, job);
        QCOMPARE(w.view->model()->headerData(3, Qt::Horizontal).toString(), QStringLiteral("Done"));
        QCOMPARE(w.text(1, 3), QStringLiteral("45 %"));
        // A failed computer's reason in full, also where the column cuts it.
        QCOMPARE(w.view->model()->index(3, 2).data(Qt::ToolTipRole).toString(),
                 QStringLiteral("Failed: disk too small"));
        // A computer that has not started has a blank progress cell, not "0 %".
        QCOMPARE(w.text(4, 3), QString());
        QCOMPARE(w.view->jobSummary(),
                 QStringLiteral("1 finished \u00b7 2 receiving \u00b7 1 failed \u00b7 1 waiting"));
        // The master sends: it is not counted.
        job->set.lstComputers[2].status.bSlave = 0;
        // Nothing was refreshed after the flag changed, so the summary has to be worked out from
        // the job's present data at each call. Row 2 drops out and receiving goes from 2 to 1,
        // while the other counts stay.
        QCOMPARE(w.view->jobSummary(),
                 QStringLiteral("1 finished \u00b7 1 receiving \u00b7 1 failed \u00b7 1 waiting"));
        job->set.lstComputers[2].status.bSlave = 1;

        w.view->setFilterText(QStringLiteral("receiving"));
        QCOMPARE(w.view->shownRowCount(), 2);
        // Filtered rows are hidden, not removed from the model. Row numbers keep their meaning
        // while a filter is active, and rowCount still covers the whole job.
        QVERIFY(w.view->isRowHidden(0, {}) && !w.view->isRowHidden(1, {}));
        // Matches row 3 by its name, PC4, in spite of the lower case; the filter before it matched
        // the status text.
        w.view->setFilterText(QStringLiteral("pc4"));
        QCOMPARE(w.view->shownRowCount(), 1);
        QVERIFY(!w.view->isRowHidden(3, {}));
        // The filter holds when the poller changes the rows.
        w.view->OnStatusChanged(0);
        QCOMPARE(w.view->shownRowCount(), 1);
        w.view->setFilterText(QString());
        QCOMPARE(w.view->shownRowCount(), 5);
        // A set shows no summary.
        w.showSet();
        QCOMPARE(w.view->jobSummary(), QString());
    }

    // The status blocks carry no throughput of their own: every computer the
    // master sends to shows the job's, from the master's report, and the
    // summary the time the rest of the image takes at it.
    void jobThroughputAndTimeLeft() {
        World w(4);
        CJob* job = w.addJob();
        // The image path in the set is relative, and the file is created under this directory, so
        // both have to agree for the size to be found.
        job->dataDir = w.dir.path();
        job->set.imgBase.szPath.assign("images\\base.img");
        std::filesystem::create_directories(w.dir / "images");
        { std::ofstream image(w.dir / "images" / "base.img", std::ios::binary); }
        // Sets the size without writing the data: 100,000,000 bytes, a figure that makes the time
        // left easy to work out. The stream above is closed by its own block before the file is
        // resized.
        std::filesystem::resize_file(w.dir / "images" / "base.img", 100'000'000);
        // One row for each case: the master serving, a computer receiving, one finished and one
        // not started. Only the first two are to show a throughput.
        const std::uint8_t codes[] = {status_code::kMasterServing, 3, 6, 0};
        for (int i = 0; i < 4; ++i) {
            job->set.lstComputers[i].status.fStatus = codes[i];
            job->set.lstComputers[i].status.bSlave = i == 0 ? 0 : 1;
        }
        // A reference into the job, so later edits to report change what the view reads without
        // another call.
        CMasterStatus& report = job->set.lstComputers[0].masterStatus();
        // The report carries its own copy of the status. Changing report.status later leaves the
        // status in the computer list as it was.
        report.status = job->set.lstComputers[0].status;
        report.nBcastSpeed = 80;
        // Half of 100,000,000 bytes leaves 50,000,000, which is 400,000,000 bits. At 80 Mbps that
        // takes 5 seconds, and at the 40 Mbps set further down it takes 10.
        report.pctTotComplete = 50;
        w.showItem(ITEM_JOB, job);
        QCOMPARE(w.view->model()->headerData(4, Qt::Horizontal).toString(),
                 QStringLiteral("Throughput"));
        QCOMPARE(w.text(0, 4), QStringLiteral("80 Mbps"));
        QCOMPARE(w.text(1, 4), QStringLiteral("80 Mbps"));
        QCOMPARE(w.text(2, 4), QString()); // finished
        QCOMPARE(w.text(3, 4), QString()); // not started
        // 50 MB left at 80 Mbps.
        QCOMPARE(w.view->jobSummary(),
                 QStringLiteral("1 finished \u00b7 1 receiving \u00b7 0 failed "
                                "\u00b7 1 waiting \u00b7 80 Mbps \u00b7 5 s left"));
        // The next report: every receiving row follows, not only the master's.
        report.nBcastSpeed = 40;
        // The test records no change in the queue's journal before this call, yet the receiving
        // row has to pick up the master's new figure.
        w.view->OnStatusChanged(0);
        QCOMPARE(w.text(1, 4), QStringLiteral("40 Mbps"));
        QVERIFY(w.view->jobSummary().endsWith(QStringLiteral("40 Mbps \u00b7 10 s left")));
        // Without the image file the figure stays and the time goes.
        std::filesystem::remove(w.dir / "images" / "base.img");
        // The file is looked up again for each summary: once it is gone the time disappears at the
        // next call, with no refresh in between.
        QVERIFY(w.view->jobSummary().endsWith(QStringLiteral("\u00b7 40 Mbps")));
        // The master done sending: no figure.
        report.status.fStatus = status_code::kFinished;
        // Only the report's status was changed here, so it is the report that decides whether a
        // figure is shown. The counts remain, and the line ends with them.
        QVERIFY(w.view->jobSummary().endsWith(QStringLiteral("1 waiting")));
    }

    void timeLeftText_data() {
        QTest::addColumn<qulonglong>("bytes");
        QTest::addColumn<int>("percent");
        QTest::addColumn<int>("mbps");
        QTest::addColumn<QString>("text");
        // An empty text means that no time can be given. Zero bytes, zero throughput and 100
        // percent each lead to it, and the zero throughput must not end up as a divisor.
        QTest::newRow("no size") << 0ull << 10 << 100 << QString();
        QTest::newRow("no throughput") << 1'000'000'000ull << 10 << 0 << QString();
        QTest::newRow("all sent") << 1'000'000'000ull << 100 << 100 << QString();
        // 1000 bytes at 100 Mbps take 80 microseconds, yet the text says 1 second rather than 0
        // while something is still to be sent.
        QTest::newRow("under a second") << 1000ull << 0 << 100 << QStringLiteral("1 s left");
        // 1,000,000,000 bytes are 8,000,000,000 bits; at 100,000,000 bits a second that is 80
        // seconds, or 1 min 20 s.
        QTest::newRow("minutes") << 1'000'000'000ull << 0 << 100
                                 << QStringLiteral("1 min 20 s left");
        // Ten percent is done, so 90,000,000,000 bytes or 720,000,000,000 bits remain: 7200
        // seconds at 100 Mbps. From an hour upwards the text gives hours and minutes without
        // seconds, and keeps the zero minutes.
        QTest::newRow("hours") << 100'000'000'000ull << 10 << 100
                               << QStringLiteral("2 h 0 min left");
        // 16,000,000,000,000 bits at 1,000,000 a second are 16,000,000 seconds: 4444 hours and
        // 1600 seconds over. Those are 26 full minutes, and the remaining 40 seconds are dropped,
        // not rounded up. The bit count is far beyond 32 bits, so the arithmetic has to be done in
        // a wider type.
        QTest::newRow("2 TB at 1 Mbps")
            << 2'000'000'000'000ull << 0 << 1 << QStringLiteral("4444 h 26 min left");
    }
    void timeLeftText() {
        QFETCH(qulonglong, bytes);
        QFETCH(int, percent);
        QFETCH(int, mbps);
        QFETCH(QString, text);
        QCOMPARE(CZQListView::timeLeftText(bytes, percent, mbps), text);
    }

    void aliasHeaderSortsTheSetItself() {
        World w(4);
        const char* aliases[] = {"desk", "Booth", "desk", ""};
        for (int i = 0; i < 4; ++i)
            w.set->lstComputers[i].szAlias.assign(aliases[i]);
        w.set->lstComputers[2].szName.assign("PA0"); // ties on alias go by name
        w.showSet();
        // A real click on the second header section, five pixels in from its left edge, so the
        // header's own signal path is tested and not just the sort function.
        QTest::mouseClick(w.view->header()->viewport(), Qt::LeftButton, {},
                          QPoint(w.view->header()->sectionViewportPosition(1) + 5, 5));
        std::vector<std::string> order;
        for (const CComputer& c : w.set->lstComputers)
            order.push_back(c.szName.str());
        // The empty alias comes first, then Booth before desk without regard to case, then the two
        // desks by name: PA0 before PC1.
        QCOMPARE(order, (std::vector<std::string>{"PC4", "PC2", "PA0", "PC1"}));
        QCOMPARE(w.text(0, 0), QStringLiteral("PC4"));
        // The order of the set's own list has changed, but sorting does not count as an edit.
        QCOMPARE(w.set->bModified, 0u);
    }

    void renameStoresUpperCaseAndRefusesLongNames() {
        World w;
        w.showSet();
        w.select({1});
        // Opens the editor by command, types the text and confirms with Return. The checks inside
        // return from the lambda only, so the caller goes on and has to test the outcome itself.
        const auto rename = [&](const QString& text) {
            QVERIFY(w.view->OnCommand(res::ID_EDIT_RENAME));
            auto* editor = w.view->findChild<QLineEdit*>();
            QVERIFY(editor);
            editor->setText(text);
            QTest::keyClick(editor, Qt::Key_Return);
        };
        // Bound to the computer, not to its row. Once it is called ABC it sorts ahead of PC1,
        // which is why the checks below ask for the selected row instead of using row 1 again.
        const CComputer& pc2 = w.set->lstComputers[1];
        rename(QStringLiteral("abc"));
        // Committing and closing the editor may wait for the event loop, so the condition is
        // polled. An immediate check could still see the editor open.
        QTRY_VERIFY(!w.view->isEditingLabel());
        QCOMPARE(pc2.szName.str(), std::string("ABC"));
        QCOMPARE(w.set->bModified, 1u);
        MessageBoxPrompt::clearShown();
        // 16 characters, one more than the limit of 15. The accepted name further down has exactly
        // 15, so both sides of the limit are covered.
        rename(QStringLiteral("ABCDEFGHIJKLMNOP"));
        QTRY_VERIFY(!MessageBoxPrompt::shownTexts().empty());
        QCOMPARE(pc2.szName.str(), std::string("ABC"));
        QCOMPARE(MessageBoxPrompt::shownTexts(),
                 std::vector<std::string>{"Error: Maximum computer name length is 15 characters"});
        // The editor opens again on the refused text, on the same row.
        QTRY_VERIFY(w.view->isEditingLabel());
        auto* again = w.view->findChild<QLineEdit*>();
        QVERIFY(again && again->isVisible());
        QCOMPARE(again->text(), QStringLiteral("ABCDEFGHIJKLMNOP"));
        QCOMPARE(w.view->selectedRows().size(), std::size_t(1));
        // The cell still shows the stored name while the editor holds the refused one: nothing
        // reaches the computer until a name is accepted.
        QCOMPARE(w.text(w.view->selectedRows()[0], 0), QStringLiteral("ABC"));
        again->setText(QStringLiteral("ABCDEFGHIJKLMNO"));
        QTest::keyClick(again, Qt::Key_Return);
        QTRY_VERIFY(!w.view->isEditingLabel());
        QCOMPARE(pc2.szName.str(), std::string("ABCDEFGHIJKLMNO"));
        // No editing in job mode.
        w.showItem(ITEM_JOB, w.addJob());
        w.select({0});
        QVERIFY(!w.enabled(res::ID_EDIT_RENAME));
        QVERIFY(!w.view->OnBeginLabelEdit(0));
    }

    void deleteAsksAndRemovesOnlyOnYes() {
        World w;
        w.showSet();
        w.select({0, 2});
        // The answer has to be in place before the call, because the question is asked and
        // answered inside it.
        MessageBoxPrompt::setNextAnswer(Prompt::Answer::No);
        w.view->DeleteSelected();
        QCOMPARE(w.set->lstComputers.size(), std::size_t(3));
        MessageBoxPrompt::setNextAnswer(Prompt::Answer::Yes);
        // The same two rows are still selected after the refusal, so the Delete key asks about
        // them again. Going through the key also covers its link to the delete command.
        QTest::keyClick(w.view.get(), Qt::Key_Delete);
        QCOMPARE(w.set->lstComputers.size(), std::size_t(1));
        QCOMPARE(w.set->lstComputers[0].szName.str(), std::string("PC2"));
        QCOMPARE(w.view->rowCount(), 1);
        QCOMPARE(w.set->bModified, 1u);
        QCOMPARE(MessageBoxPrompt::shownTexts().back(),
                 std::string("Are you sure you want to delete these selected items?"));
    }

    void newComputerAppendsAndSelectsIt() {
        World w;
        w.showSet();
        // The addresses of the computers already there. Sorting can put the new one anywhere, so
        // it is recognised as the address missing from this list and not by its position.
        std::vector<const CComputer*> before;
        for (const CComputer& c : w.set->lstComputers)
            before.push_back(&c);
        QVERIFY(w.enabled(res::ID_NEW_COMPUTER));
        w.view->OnCommand(res::ID_NEW_COMPUTER);
        QCOMPARE(w.set->lstComputers.size(), std::size_t(4));
        QCOMPARE(w.view->rowCount(), 4);
        // The new computer is selected at its sorted place, and the rows
        // follow the set's order.
        const CComputer* added = nullptr;
        for (const CComputer& c : w.set->lstComputers)
            if (std::find(before.begin(), before.end(), &c) == before.end())
                added = &c;
        QVERIFY(added);
        QCOMPARE(w.view->GetSelectedRow(), w.view->FindRow(added));
        QCOMPARE(w.view->selectedCount(), 1);
        // Row r must stand for the set's computer r. Adding sorts the set as well as the rows, and
        // code that goes from a row to a list position relies on the two staying in step.
        for (int r = 0; r < 4; ++r)
            QCOMPARE(w.view->rowData(r),
                     static_cast<void*>(w.set->lstComputers.at(std::size_t(r))));
        QCOMPARE(w.set->lstComputers.size(), std::size_t(4));
        // With no item displayed there is no set to add to, so the command is disabled and the
        // rows are gone.
        w.showItem(ITEM_NONE, nullptr);
        QVERIFY(!w.enabled(res::ID_NEW_COMPUTER));
        QCOMPARE(w.view->rowCount(), 0);
    }

    void aliasPopupListsUpTo25Aliases() {
        // The two sides of the limit: 25 aliases are all offered, while 26 leave the popup with no
        // alias entries at all, not with the first 25.
        for (int count : {25, 26}) {
            World w;
            // Numbers from 100 up have three digits throughout, so sorting by text and by number
            // gives the same order and the third alias is Desk102.
            for (int i = 0; i < count; ++i)
                QVERIFY(w.aliasList.add("Desk" + std::to_string(100 + i)));
            w.showSet();
            w.select({1});
            QMenu* menu = w.view->GetContextMenu();
            QVERIFY(menu);
            QCOMPARE(menu->objectName(), res::idName(res::IDR_COMPUTER_SET_POPUP));
            const auto entries = menu->findChildren<QAction*>();
            int aliasEntries = 0;
            for (QAction* a : entries) {
                // An action's object name holds its command id as decimal digits. A name that is
                // not a number gives 0 and is not counted.
                const int id = a->objectName().toInt();
                if (id >= res::ID_ALIAS_FIRST && id <= res::ID_ALIAS_LAST)
                    ++aliasEntries;
            }
            QCOMPARE(aliasEntries, count == 25 ? 25 : 0);
            if (count == 25) {
                QVERIFY(menu->findChild<QAction*>(res::idName(res::ID_ALIAS_FIRST + 24)));
                // The third entry belongs to ID_ALIAS_FIRST + 2, so triggering it must give
                // Desk102 to the selected computer, PC2.
                menu->findChild<QAction*>(res::idName(res::ID_ALIAS_FIRST + 2))->trigger();
                QCOMPARE(w.set->lstComputers[1].szAlias.str(), std::string("Desk102"));
                QCOMPARE(w.set->bModified, 1u);
            }
        }
    }

    void autoAndClearAliasCommands() {
        World w(4);
        for (const char* a : {"A", "B", "C", "D", "E", "F"})
            w.aliasList.add(a);
        w.set->lstComputers[0].szAlias.assign("C");
        w.set->lstComputers[2].szAlias.assign("A");
        w.showSet();
        w.select({0});
        // Fills every computer without an alias, not just the selected one. C and A are in use, so
        // PC2 gets B, the first free alias, and PC4 gets D, the next one; PC1 and PC3 keep theirs.
        w.view->OnCommand(res::ID_ALIAS_AUTO);
        QCOMPARE(w.set->lstComputers[1].szAlias.str(), std::string("B"));
        QCOMPARE(w.set->lstComputers[3].szAlias.str(), std::string("D"));
        w.select({0, 3});
        // Assigning the aliases may have marked the set already. Clearing the mark makes the check
        // at the end speak for ID_ALIAS_CLEAR alone.
        w.set->bModified = 0;
        w.view->OnCommand(res::ID_ALIAS_CLEAR);
        QVERIFY(w.set->lstComputers[0].szAlias.empty());
        QVERIFY(w.set->lstComputers[3].szAlias.empty());
        QCOMPARE(w.set->lstComputers[1].szAlias.str(), std::string("B"));
        QCOMPARE(w.set->bModified, 1u);
    }

    void droppedAliasIsAssignedAndSaved() {
        World w;
        // The set needs a file of its own, because a dropped alias is written to disk at once and
        // the test reads it back from there.
        w.set->szFile = (w.dir / "lab.zqs").string();
        w.showSet();
        ZVItemList items;
        items.push_back(std::make_unique<CZVListItem>());
        items[0]->SetType(ITEM_ALIAS);
        items[0]->SetText("Room 7");
        // Row -1 stands for no row: an alias needs a computer to land on, so a drop on empty space
        // is refused.
        QVERIFY(!w.view->CanDrop(items, -1));
        QVERIFY(w.view->CanDrop(items, 2));
        w.view->Drop(items, 2);
        QCOMPARE(w.set->lstComputers[2].szAlias.str(), std::string("Room 7"));
        // A fresh set loaded from the file shows what was really stored, independent of the one in
        // memory.
        CSet stored;
        QVERIFY(stored.load(w.dir / "lab.zqs"));
        QCOMPARE(stored.lstComputers[2].szAlias.str(), std::string("Room 7"));
        // Nothing but aliases, and only in set mode.
        items[0]->SetType(ITEM_COMPUTER);
        QVERIFY(!w.view->CanDrop(items, 2));
        items[0]->SetType(ITEM_ALIAS);
        w.showItem(ITEM_JOB, w.addJob());
        QVERIFY(!w.view->CanDrop(items, 0));
    }

    void dragOutOfASetDeliversTheSelectedComputers() {
        World w;
        w.showSet();
        RecordingTarget target(&w.views);
        w.select({0, 2});
        // Hands the selection straight to the target without any mouse movement, and the target's
        // Drop has run by the time this returns. Both computers travel in one ITEM_SET item, not
        // in one item apiece.
        w.view->DropOnList(&target);
        QCOMPARE(target.types, std::vector<std::uint8_t>{ITEM_SET});
        QCOMPARE(target.names, (std::vector<std::string>{"PC1", "PC3"}));
        // Copies: the set keeps its own computers.
        QVERIFY(target.copies[0] != &w.set->lstComputers[0]);
        QCOMPARE(w.set->lstComputers.size(), std::size_t(3));
    }

    void propertiesAreReadOnlyInJobMode() {
        World w;
        w.showItem(ITEM_JOB, w.addJob());
        w.select({0});
        // Starts as false and becomes true only inside the dialog callback, so the test also fails
        // if the dialog does not open.
        bool allDisabled = false;
        QString title;
        // Has to be arranged before the command, since the command does not return while the modal
        // dialog is open. The callback must close the dialog, or the test would hang there.
        onNextModal([&](QWidget* modal) {
            title = modal->windowTitle();
            allDisabled = true;
            for (int id : {res::IDC_COMP_ALIAS, res::IDC_COMP_NAME, res::IDC_COMP_ADDRESS,
                           res::IDC_COMP_HOSTNAME, res::IDC_COMP_USER, res::IDC_COMP_COMPANY,
                           res::IDC_COMP_PRODUCT_ID}) {
                auto* control = byId<QWidget>(modal, id);
                // A control that cannot be found counts as a failure too, so a missing field does
                // not pass for a disabled one.
                allDisabled = allDisabled && control && !control->isEnabled();
            }
            byId<QPushButton>(modal, res::IDCANCEL)->click();
        });
        w.view->OnCommand(res::ID_EDIT_PROPERTIES);
        QVERIFY(allDisabled);
        QCOMPARE(title, QStringLiteral("Properties of PC1"));
    }

    void propertiesCheckTheAddressAndWriteBack() {
        World w;
        w.showSet();
        w.select({1});
        std::vector<std::string> messages;
        bool stayedOpen = false;
        onNextModal([&](QWidget* modal) {
            auto* address = byId<QLineEdit>(modal, res::IDC_COMP_ADDRESS);
            QCOMPARE(address->text(), QStringLiteral("10.0.0.11"));
            // Three parts instead of four: this gives the message about the dotted-decimal format.
            address->setText(QStringLiteral("1.2.3"));
            byId<QPushButton>(modal, res::IDOK)->click();
            // Well formed, but with 255 as its last part, so it gets past the format check and is
            // refused by the range check.
            address->setText(QStringLiteral("10.0.0.255"));
            byId<QPushButton>(modal, res::IDOK)->click();
            // Read while the callback runs, after two refused attempts: OK must leave the dialog
            // open until the input is accepted.
            stayedOpen = modal->isVisible();
            messages = MessageBoxPrompt::shownTexts();
            // An empty field is allowed and is stored as the zero address.
            address->setText(QStringLiteral(""));
            // Typed as keys and not set as text, so the x is added to the existing PC2 and goes
            // through the field's key handling. The stored name is PC2X in upper case.
            QTest::keyClicks(byId<QLineEdit>(modal, res::IDC_COMP_NAME), QStringLiteral("x"));
            byId<QLineEdit>(modal, res::IDC_COMP_COMPANY)->setText(QStringLiteral("Acme"));
            byId<QPushButton>(modal, res::IDOK)->click();
        });
        w.view->OnCommand(res::ID_EDIT_PROPERTIES);
        QVERIFY(stayedOpen);
        QCOMPARE(messages,
                 (std::vector<std::string>{"Please enter a dotted-decimal format IP address",
                                           "TCP/IP address out of allowed range"}));
        const CComputer& c = w.set->lstComputers[1];
        QVERIFY(c.netAddr.isZero());
        QCOMPARE(c.szName.str(), std::string("PC2X"));
        QCOMPARE(c.szCompany.str(), std::string("Acme"));
        QCOMPARE(w.set->bModified, 1u);
    }

    void clearStatusResetsComputersAndEntries() {
        World w;
        CJob* job = w.addJob();
        for (CComputer& c : job->set.lstComputers) {
            c.status.fStatus = 6;
            c.status.bSlave = 0;
        }
        // A job's entries carry their own status, master flag and address beside those of the
        // computers. Clear Status must reset both, so both are filled with values that differ from
        // the cleared ones.
        for (CJobIndex& e : job->lstEntries) {
            e.fStatus = 6;
            e.bMaster = 1;
            e.netAddr = {10, 0, 0, 255};
        }
        // As the master left the file: Clear Status resets it as it is.
        QVERIFY(job->WriteJobFile());
        w.showItem(ITEM_JOB, job);
        w.select({0, 2});
        QVERIFY(w.enabled(res::ID_CLEAR_STATUS));
        w.view->OnCommand(res::ID_CLEAR_STATUS);
        QCOMPARE(job->set.lstComputers[0].status, CStatus());
        // PC2 was not selected and keeps its status, in memory here and in the file further down.
        QCOMPARE(job->set.lstComputers[1].status.fStatus, std::uint8_t(6));
        CJob stored;
        // The job's file name is relative, so the second job needs the same data directory before
        // it can read the file.
        stored.dataDir = w.dir.path();
        QVERIFY(stored.ReadJobFile(job->szFile));
        // Looked up by uid, which ties an entry to its computer without relying on the order in
        // the file.
        const CJobIndex* cleared = stored.findEntry(job->set.lstComputers[2].uid);
        QVERIFY(cleared);
        QCOMPARE(cleared->fStatus, std::uint8_t(0));
        QCOMPARE(cleared->bMaster, std::uint8_t(0));
        // A cleared address is four 0xFF bytes, not zeros. The remote commands take this value to
        // mean that no address is recorded.
        QCOMPARE(cleared->netAddr, (std::array<std::uint8_t, 4>{0xFF, 0xFF, 0xFF, 0xFF}));
        QCOMPARE(stored.findEntry(job->set.lstComputers[1].uid)->fStatus, std::uint8_t(6));
    }

    void currentStatusOnlyForOneRunningMaster_data() {
        QTest::addColumn<int>("bSlave");
        QTest::addColumn<int>("fStatus");
        QTest::addColumn<bool>("both");
        QTest::addColumn<bool>("enabled");
        // The command needs three things together: bSlave 0, an odd fStatus and a single selected
        // row. This row meets them all, and each of the others breaks exactly one, for example 6
        // in place of 7.
        QTest::newRow("master, odd") << 0 << 7 << false << true;
        QTest::newRow("master, even") << 0 << 6 << false << false;
        QTest::newRow("client, odd") << 1 << 7 << false << false;
        QTest::newRow("two selected") << 0 << 7 << true << false;
    }
    void currentStatusOnlyForOneRunningMaster() {
        QFETCH(int, bSlave);
        QFETCH(int, fStatus);
        QFETCH(bool, both);
        QFETCH(bool, enabled);
        World w;
        CJob* job = w.addJob();
        for (CComputer& c : job->set.lstComputers) {
            c.status.bSlave = bSlave;
            c.status.fStatus = std::uint8_t(fStatus);
        }
        w.showItem(ITEM_JOB, job);
        if (both)
            w.select({0, 1});
        else
            w.select({0});
        QCOMPARE(w.enabled(res::ID_CURRENT_STATUS), enabled);
    }

    void rebootGoesToTheRecordedAddresses() {
        World w;
        CJob* job = w.addJob();
        for (std::size_t i = 0; i < job->lstEntries.size(); ++i) {
            // All entries share one network address, which is why two chosen computers end up in
            // one datagram and not in two.
            job->lstEntries[i].netAddr = {127, 0, 0, 255};
            // The last byte is the entry's index, so the datagram shows which computers were
            // chosen.
            job->lstEntries[i].nodeAddr = {0, 1, 2, 3, 4, std::uint8_t(i)};
        }
        w.showItem(ITEM_JOB, job);
        w.select({0, 2});
        QVERIFY(w.enabled(res::ID_REBOOT));
        w.view->OnCommand(res::ID_REBOOT);
        QCOMPARE(w.transport.sent.size(), std::size_t(1));
        const auto& d = w.transport.sent[0].datagram;
        QCOMPARE(d.size(), std::size_t(303));
        QCOMPARE(int(d[0]), 0xF0);
        // Byte 2 is the number of computers. Their six-byte node addresses follow from offset 3,
        // so the last byte of the first is at 8 and that of the second at 14: 0 and 2, the indexes
        // of the selected rows.
        QCOMPARE(int(d[2]), 2);
        QCOMPARE(int(d[3 + 5]), 0);
        QCOMPARE(int(d[9 + 5]), 2);
        // Nothing in set mode.
        w.showSet();
        QVERIFY(!w.enabled(res::ID_REBOOT));
    }

    void computersWithoutAddressAreSkippedAndCounted() {
        World w;
        CJob* job = w.addJob();
        for (std::size_t i = 0; i < job->lstEntries.size(); ++i) {
            job->lstEntries[i].netAddr = {127, 0, 0, 255};
            job->lstEntries[i].nodeAddr = {0, 1, 2, 3, 4, std::uint8_t(i)};
        }
        // The two forms of a missing address, all 0xFF and all zero. Both computers are left out,
        // so of the three selected one goes into the datagram and the message counts two.
        job->lstEntries[0].netAddr = {0xFF, 0xFF, 0xFF, 0xFF};
        job->lstEntries[2].netAddr = {0, 0, 0, 0};
        w.showItem(ITEM_JOB, job);
        w.select({0, 1, 2});
        MessageBoxPrompt::clearShown();
        w.view->OnCommand(res::ID_REBOOT);
        QCOMPARE(w.transport.sent.size(), std::size_t(1));
        QCOMPARE(int(w.transport.sent[0].datagram[2]), 1);
        QCOMPARE(MessageBoxPrompt::shownTexts(), std::vector<std::string>{remoteSkippedText(2)});
    }

    // Wake: a magic packet to each chosen computer's recorded node address on
    // its network's broadcast address, ten at a time; the message counts the
    // packets and names the computers without an address.
    void wakeSendsMagicPacketsToTheRecordedNodes() {
        World w(5);
        // Added before the job is made, because the job takes its computers from the set at that
        // moment. With the first five this gives 13.
        for (int i = 6; i <= 13; ++i) {
            auto c = std::make_unique<CComputer>();
            c->szName.assign("PC" + std::to_string(i));
            w.set->lstComputers.append(c);
        }
        CJob* job = w.addJob();
        for (std::size_t i = 0; i < job->lstEntries.size(); ++i) {
            job->lstEntries[i].netAddr = {127, 0, 0, 255};
            // The last byte is the index plus one, so it differs for each computer and is not zero
            // even for the first.
            job->lstEntries[i].nodeAddr = {0x02, 0, 0, 0, 0, std::uint8_t(i + 1)};
        }
        job->lstEntries[1].netAddr = {0xFF, 0xFF, 0xFF, 0xFF}; // cleared: no address
        job->lstEntries[2].nodeAddr = {};                      // no node address
        w.showItem(ITEM_JOB, job);
        QCOMPARE(w.view->rowCount(), 13);

        // Nothing selected: every computer of the job, from the popup.
        w.view->clearSelection();
        QMenu* menu = w.view->GetContextMenu();
        QAction* wake = menu->findChild<QAction*>(res::idName(res::ID_WAKE));
        QVERIFY(wake && wake->isEnabled());
        QCOMPARE(wake->text(), QStringLiteral("&Wake"));
        MessageBoxPrompt::clearShown();
        wake->trigger();
        // 13 computers less PC2 and PC3. The packets go through the transport meant for waking,
        // and the one for the other commands must stay unused.
        QCOMPARE(w.wakeTransport.sent.size(), std::size_t(11));
        QVERIFY(w.transport.sent.empty());
        for (const Sent& sent : w.wakeTransport.sent) {
            QCOMPARE(sent.network, (NetworkNumber{127, 0, 0, 255}));
            // Six 0xFF bytes and then sixteen copies of the six-byte node address: 6 + 16 * 6 =
            // 102. The loop below compares copies 2 to 16 with the first.
            QCOMPARE(sent.datagram.size(), std::size_t(102));
            for (int b = 0; b < 6; ++b)
                QCOMPARE(int(sent.datagram[std::size_t(b)]), 0xFF);
            for (int k = 1; k < 16; ++k)
                QVERIFY(std::equal(sent.datagram.begin() + 6, sent.datagram.begin() + 12,
                                   sent.datagram.begin() + 6 + 6 * k));
        }
        // Eleven packets make a group of ten and a group of one, so there is one pause, between
        // them, and none after the last.
        QCOMPARE(w.pauses, std::vector<std::chrono::milliseconds>{wake_on_lan::kPause});
        QCOMPARE(MessageBoxPrompt::shownTexts(),
                 std::vector<std::string>{"Magic packets were sent to 11 computers.\n"
                                          "2 computers have no recorded node address and were "
                                          "not woken: PC2, PC3"});

        // The selection only: the row's own computer.
        w.wakeTransport.sent.clear();
        MessageBoxPrompt::clearShown();
        w.select({4});
        // The computer's uid leads to its entry, so the check holds even if rows and entries are
        // in a different order.
        const Uid chosen = w.view->rowComputer(4)->uid;
        w.view->OnCommand(res::ID_WAKE);
        QCOMPARE(w.wakeTransport.sent.size(), std::size_t(1));
        // Byte 11 is the last byte of the first copy of the node address, 6 + 5, and that is the
        // byte that differs between the computers.
        QCOMPARE(int(w.wakeTransport.sent[0].datagram[11]),
                 int(job->findEntry(chosen)->nodeAddr[5]));
        QCOMPARE(MessageBoxPrompt::shownTexts(),
                 std::vector<std::string>{"Magic packets were sent to 1 computer."});

        // Only the unaddressed one: nothing sent, and said so.
        w.wakeTransport.sent.clear();
        MessageBoxPrompt::clearShown();
        w.select({1});
        w.view->OnCommand(res::ID_WAKE);
        QVERIFY(w.wakeTransport.sent.empty());
        QCOMPARE(MessageBoxPrompt::shownTexts(),
                 std::vector<std::string>{"No magic packet was sent.\n1 computer has no recorded "
                                          "node address and was not woken: PC2"});
        w.showSet();
        QVERIFY(!w.enabled(res::ID_WAKE));
    }

    void executeAsksPasswordThenCommand() {
        // A fixed seed gives the same key pair on every run, so the public key taken here belongs
        // to the private key sealed under the password.
        std::array<std::uint8_t, kSigningSeedSize> seed{};
        seed.fill(0x3C);
        const PublicKey consoleKey = SigningKey::fromSeed(seed).publicKey();
        auto sealed = sealConsoleKey(SigningKey::fromSeed(seed), "Secret", kCheapestPasswordCost);
        QVERIFY(sealed);
        // The lambda refers to sealed and is called later by the view, so sealed has to be
        // declared before the World and outlive it.
        World w(3, [&] { return std::make_unique<SealedConsolePassword>(*sealed); });
        CJob* job = w.addJob();
        for (std::size_t i = 0; i < job->lstEntries.size(); ++i) {
            job->lstEntries[i].netAddr = {127, 0, 0, 255};
            job->lstEntries[i].nodeAddr = {0, 1, 2, 3, 4, std::uint8_t(i)};
        }
        w.showItem(ITEM_JOB, job);
        w.select({1});
        // Cancelling the password sends nothing and opens no command dialog.
        QString first;
        onNextModal([&](QWidget* modal) {
            first = modal->objectName();
            byId<QPushButton>(modal, res::IDCANCEL)->click();
        });
        w.view->OnCommand(res::ID_EXECUTE_COMMAND);
        QCOMPARE(first, res::idName(res::IDD_PASSWORD));
        QVERIFY(w.transport.sent.empty());
        // A cancelled password must not leave an entry in the list of earlier commands either.
        QVERIFY(!w.settings.readString("ExecuteCommands", "Cmd0"));

        onNextModal([&](QWidget* modal) {
            byId<QLineEdit>(modal, res::IDC_PASSWORD)->setText(QStringLiteral("Secret"));
            // Arranged before OK is pressed on the password dialog. That click leads on to the
            // command dialog, and setting this up afterwards would be too late to catch it.
            onNextModal([&](QWidget* command) {
                QCOMPARE(command->objectName(), res::idName(res::IDD_EXECUTE_COMMAND));
                auto* combo = byId<QComboBox>(command, res::IDC_EXECUTE_COMMAND);
                combo->setEditText(QStringLiteral("shutdown -r now"));
                byId<QPushButton>(command, res::IDOK)->click();
            });
            byId<QPushButton>(modal, res::IDOK)->click();
        });
        w.view->OnCommand(res::ID_EXECUTE_COMMAND);
        QCOMPARE(w.transport.sent.size(), std::size_t(1));
        const auto& d = w.transport.sent[0].datagram;
        // With a password set, the datagram carries the trailer signed with
        // the key the password unseals.
        QCOMPARE(d.size(), std::size_t(859 + remote_auth::kTrailerSize));
        // The verifier is given nothing but the public key, so acceptance shows that the password
        // really unsealed the matching private key.
        RemoteVerifierOptions options;
        options.consoleKey = consoleKey;
        RemoteRequestVerifier verifier(options);
        QVERIFY(verifier.verify(d, std::chrono::system_clock::now()).accepted());
        QCOMPARE(int(d[0]), 0xF1);
        // The command text starts at offset 603 and is read up to its terminating zero byte.
        QCOMPARE(std::string(reinterpret_cast<const char*>(&d[603])),
                 std::string("shutdown -r now"));
        QCOMPARE(w.settings.readString("ExecuteCommands", "Cmd0", ""),
                 std::string("shutdown -r now"));
    }

    void statusChangesRedrawOnlyTheJournalsRows() {
        World w(5);
        CJob* job = w.addJob();
        w.showItem(ITEM_JOB, job);
        w.select({3});
        // The spies are created once the job is on display; created earlier, they would also count
        // the signals from filling the list.
        QSignalSpy redrawn(w.view->model(), &QAbstractItemModel::dataChanged);
        QSignalSpy reset(w.view->model(), &QAbstractItemModel::modelReset);
        CComputer* second = w.view->rowComputer(1);
        {
            // The text and its journal entry are written under one lock, so nobody who takes the
            // lock can see one without the other. The block releases it before the view is told.
            auto lock = w.queue.lock();
            second->status.szStatus.assign("Sending");
            w.queue.changes().record(second);
        }
        w.view->OnStatusChanged(1);
        QCOMPARE(redrawn.size(), 1);
        QCOMPARE(redrawn.front().front().value<QModelIndex>().row(), 1);
        // A model reset would drop the selection and the scroll position, so a status change has
        // to get by with redrawing rows.
        QCOMPARE(reset.size(), 0);
        QCOMPARE(w.text(1, 2), QStringLiteral("Sending"));
        QCOMPARE(w.view->selectedRows(), std::vector<int>{3});

        // When the journal no longer reaches back, every row is brought up
        // to date, recorded or not.
        w.view->rowComputer(4)->status.szStatus.assign("Finished");
        int other = 0;
        // 65,537 entries for an address that is no computer. They push the position the view last
        // read out of the journal without naming any row to redraw.
        for (int i = 0; i < (1 << 16) + 1; ++i)
            w.queue.changes().record(&other);
        w.view->OnStatusChanged(1);
        QCOMPARE(w.text(4, 2), QStringLiteral("Finished"));
        QCOMPARE(w.view->selectedRows(), std::vector<int>{3});

        // A set's computers show no queue data: nothing is redrawn.
        w.showSet();
        redrawn.clear();
        w.queue.changes().record(w.view->rowComputer(0));
        w.view->OnStatusChanged(1);
        QCOMPARE(redrawn.size(), 0);
    }
    void rowsMoveWhenTheirSortedStatusChanges() {
        World w(0);
        // 40 computers, statuses S00..S39 in order, so that the status sort
        // keeps the list as it is.
        for (int i = 0; i < 40; ++i) {
            auto c = std::make_unique<CComputer>();
            c->szName.assign("PC" + std::to_string(100 + i));
            // The texts run from S10 to S49, all with two digits, so they are already in sorted
            // order and the click on the status header moves nothing.
            c->status.szStatus.assign("S" + std::to_string(10 + i));
            w.set->lstComputers.append(c);
        }
        CJob* job = w.addJob();
        w.showItem(ITEM_JOB, job);
        QTest::mouseClick(w.view->header()->viewport(), Qt::LeftButton, {},
                          QPoint(w.view->header()->sectionViewportPosition(2) + 5, 5));
        auto& list = job->set.lstComputers;
        // Rows are turned into pointers first, then all texts are changed and recorded under one
        // lock. The row numbers therefore mean the places before the change, and the view sees the
        // changes as one batch.
        const auto change = [&](std::initializer_list<std::pair<int, const char*>> rows) {
            std::vector<CComputer*> computers;
            for (const auto& [row, text] : rows)
                computers.push_back(w.view->rowComputer(row));
            auto lock = w.queue.lock();
            std::size_t i = 0;
            for (const auto& [row, text] : rows) {
                computers[i]->status.szStatus.assign(text);
                w.queue.changes().record(computers[i++]);
            }
        };
        // Checks two rules: row r stands for the list's computer r, and no status key is smaller
        // than the one before it. Equal keys pass, so the order among ties is left open.
        const auto sortedAndMirrored = [&] {
            for (int r = 0; r < w.view->rowCount(); ++r) {
                if (w.view->rowData(r) != &list[std::size_t(r)])
                    return false;
                if (r > 0 && CZQListView::sortKey(CZQListView::FIELD_STATUS, list[r]) <
                                 CZQListView::sortKey(CZQListView::FIELD_STATUS, list[r - 1]))
                    return false;
            }
            return true;
        };
        QVERIFY(sortedAndMirrored());
        // One row: it moves, and its selection goes with it.
        CComputer* moved = w.view->rowComputer(1);
        w.select({1});
        // Z sorts after all the S texts, so the computer goes from row 1 to the last of the 40
        // rows, 39.
        change({{1, "Z"}});
        w.view->OnStatusChanged(1);
        QCOMPARE(w.view->FindRow(moved), 39);
        QCOMPARE(w.view->selectedRows(), std::vector<int>{39});
        QVERIFY(sortedAndMirrored());
        // A few rows, whose new places depend on one another.
        change({{0, "S305"}, {5, "S30"}, {20, "A"}, {30, "S3"}});
        w.view->OnStatusChanged(1);
        QVERIFY(sortedAndMirrored());
        QCOMPARE(w.view->selectedRows(), std::vector<int>{w.view->FindRow(moved)});
        // Many rows: sorted again whole, selection kept.
        std::vector<std::pair<int, std::string>> many;
        // Every even row, 20 of the 40, with texts falling from T99 to T61, so the changed rows
        // end up in reverse order. The computer with Z is at row 39, an odd one, and keeps its
        // text for the last check.
        for (int r = 0; r < 40; r += 2)
            many.emplace_back(r, "T" + std::to_string(99 - r));
        {
            auto lock = w.queue.lock();
            std::vector<CComputer*> computers;
            for (const auto& m : many)
                computers.push_back(w.view->rowComputer(m.first));
            for (std::size_t i = 0; i < many.size(); ++i) {
                computers[i]->status.szStatus.assign(many[i].second);
                w.queue.changes().record(computers[i]);
            }
        }
        w.view->OnStatusChanged(1);
        QVERIFY(sortedAndMirrored());
        QCOMPARE(w.view->selectedRows(), std::vector<int>{w.view->FindRow(moved)});
        QCOMPARE(w.text(w.view->FindRow(moved), 2), QStringLiteral("Z"));
    }
    void renamedComputerMovesToItsSortedPlace() {
        World w(4);
        w.showSet();
        CComputer* first = w.view->rowComputer(0);
        QCOMPARE(first->szName.str(), std::string("PC1"));
        MessageBoxPrompt::clearShown();
        // Goes through the model as a finished edit would, without opening an editor; the name is
        // still put into upper case.
        w.view->model()->setData(w.view->model()->index(0, 0), QStringLiteral("zz"), Qt::EditRole);
        QCOMPARE(first->szName.str(), std::string("ZZ"));
        // The move to the new place may come only after the edit has returned, so the test polls
        // for it. ZZ sorts behind PC2, PC3 and PC4, which makes it row 3.
        QTRY_COMPARE(w.view->FindRow(first), 3);
        QCOMPARE(w.set->lstComputers.indexOf(first), std::ptrdiff_t(3));
    }
    void deletingAScatteredSelectionOfALargeSet() {
        World w(0);
        for (int i = 0; i < 3000; ++i) {
            auto c = std::make_unique<CComputer>();
            c->szName.assign("PC" + std::to_string(10000 + i));
            w.set->lstComputers.append(c);
        }
        w.showSet();
        QItemSelection every;
        std::vector<const CComputer*> gone;
        // Every third row from 0 to 2997: 1000 separate pieces with two surviving rows between
        // them, so the deletion cannot be handled as one block.
        for (int r = 0; r < 3000; r += 3) {
            // Covers all three columns, so the row counts as selected whole.
            every.select(w.view->model()->index(r, 0), w.view->model()->index(r, 2));
            gone.push_back(w.view->rowComputer(r));
        }
        w.view->selectionModel()->select(every, QItemSelectionModel::ClearAndSelect);
        MessageBoxPrompt::setNextAnswer(Prompt::Answer::Yes);
        w.view->DeleteSelected();
        QCOMPARE(w.set->lstComputers.size(), std::size_t(2000));
        QCOMPARE(w.view->rowCount(), 2000);
        // These computers are no longer in the set, so their addresses serve as search keys and
        // must not be read through.
        for (const CComputer* c : gone)
            QCOMPARE(w.view->FindRow(c), -1);
        // Checks both directions, row to computer and computer to row. After so many removals a
        // lookup that was not renumbered would show up here.
        for (int r = 0; r < 2000; ++r) {
            QCOMPARE(w.view->rowData(r), static_cast<void*>(&w.set->lstComputers[std::size_t(r)]));
            QCOMPARE(w.view->FindRow(w.view->rowData(r)), r);
        }
        QCOMPARE(w.text(0, 0), QStringLiteral("PC10001"));
        // The rows still follow the sort afterwards.
        w.view->Refresh(true);
        QCOMPARE(w.view->rowCount(), 2000);
        // PC12999 was row 2999, which is not a multiple of 3, so it survives and is last, as
        // PC10001 is first now that PC10000 is gone.
        QCOMPARE(w.text(1999, 0), QStringLiteral("PC12999"));
    }
    void columnWidthsComeFromAndGoToTheSettings() {
        auto w = std::make_unique<World>();
        w->settings.writeInt("Settings\\Columns\\SetView", "Alias", 77);
        // The constructor has already handed over the services once, before this width was
        // written. Handing them over again makes the view read the settings anew.
        w->view->setServices(w->view->services());
        QCOMPARE(w->view->header()->sectionSize(1), 77);
        // The defaults come from the font: a 15-character automatic name
        // and its icon fit in the first column, an address in the last.
        const QFontMetrics fm = w->view->fontMetrics();
        const int nameWidth = w->view->header()->sectionSize(0);
        // The 16 is the room for the icon beside the name. Fifteen zeros are measured as well,
        // since either text may be the wider one depending on the font.
        QVERIFY(nameWidth >= fm.horizontalAdvance(QStringLiteral("COMPUTER0000001")) + 16);
        QVERIFY(nameWidth >= fm.horizontalAdvance(QString(15, QLatin1Char('0'))) + 16);
        const int addressDefault = w->view->setModeColumns().columns[2].defaultWidth;
        QVERIFY(addressDefault >= fm.horizontalAdvance(QStringLiteral("< Unspecified ! >")));
        const int statusDefault = w->view->jobModeColumns().columns[2].defaultWidth;
        w->view->header()->resizeSection(0, 99);
        // The stretched last column grows with the view; that width is not
        // stored, the user's widths are.
        w->view->resize(1600, 300);
        // The layout may need the event loop to catch up. The margin of 600 makes sure the column
        // has really been stretched, so that the check of the stored width means something.
        QTRY_VERIFY(w->view->header()->sectionSize(2) > addressDefault + 600);
        // Destroying the view writes the widths. The settings belong to the World and are still
        // there to be read.
        w->view.reset();
        QCOMPARE(w->settings.readInt("Settings\\Columns\\SetView", "Computer Name", 0), 99);
        QCOMPARE(w->settings.readInt("Settings\\Columns\\SetView", "Alias", 0), 77);
        // The stretched column is stored with its default width; otherwise the width of a large
        // window would come back as if the user had chosen it.
        QCOMPARE(w->settings.readInt("Settings\\Columns\\SetView", "IP Address", 0),
                 addressDefault);
        // The widths for job mode are stored too, although no job was displayed in this test.
        QCOMPARE(w->settings.readInt("Settings\\Columns\\JobView", "Status", 0), statusDefault);
    }
};

// Supplies main with an application object, which widgets need. The moc file has to be included
// here because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(ComputerViewTests)
#include "tst_ComputerView.moc"
