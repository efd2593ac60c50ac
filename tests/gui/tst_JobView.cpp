// The job queue view over a queue in a temporary data directory, with jobs
// made by the core's add-to-queue operation.
#include "GuiTestUtil.h"

#include "core/queue/QueueTestData.h"
#include "monitor/MasterStatus.h"
#include "queue/AddToQueue.h"
#include "queue/JobQueue.h"
#include "queue/JobViewCommands.h"
#include "remote/RemoteTransport.h"
#include "remote/WakeOnLan.h"
#include "resources/Pictures.h"
#include "resources/ResourceIds.h"
#include "support/ScriptedPrompt.h"
#include "support/TempDir.h"
#include "views/JobView.h"
#include "views/ViewBroadcast.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QStatusBar>
#include <QtTest>

#include <filesystem>

using namespace obrix;
using namespace obrix::test;
using Answer = Prompt::Answer;
using Icon = Prompt::Icon;

namespace {

// Records what the document broadcasts to the other views.
struct Recorder final : DocumentObserver {
    // One recorded update. The item's type and data are copied, not the pointer to the item,
    // because a caller may pass an item that lives only for the call.
    struct Seen {
        DocumentObserver* sender;
        int hint;
        int type; // -1: no item
        void* data;
    };
    std::vector<Seen> seen;
    // onUpdate gets no sender: the broadcast tells it apart by skipping it.
    void onUpdate(DocumentObserver* sender, int hint, const ViewItem* item) override {
        // An update without an item is recorded as type -1 with null data. The tests look for this
        // when the current item has been cleared.
        seen.push_back({sender, hint, item ? int(item->type) : -1, item ? item->data : nullptr});
    }
};

// A data directory with an image file, a queue, and the view in a frame.
struct Env {
    // The order of these members matters, as they are destroyed from the last to the first. The
    // frame goes first and takes the view with it, while the broadcast, the prompt and the queue
    // it uses still exist. The directory goes last.
    TempDir dir;
    ScopedCurrentDir cd{dir.path()};
    CJobQueue queue{dir.path()};
    ScriptedPrompt prompt;
    LocalViewBroadcast doc;
    Recorder recorder;
    // Owns the sets handed out by makeSet. The sets are on the heap, so references to them stay
    // valid when the vector grows.
    std::vector<std::unique_ptr<CSet>> sets;
    QMainWindow frame;
    // Not owned here: once it is the central widget, the frame deletes it.
    CJobView* view = nullptr;

    // The view gets its queue, prompt and image check before it is attached and shown, so no
    // update or paint reaches it half set up.
    Env() {
        dir.write("base.img", "image");
        view = new CJobView(&doc);
        view->setJobQueue(&queue);
        view->setPrompt(&prompt);
        // Takes any image as valid. base.img holds just the word "image", which no real check of
        // an image would have to accept.
        view->setImageCheck([](CImageRef&) { return true; });
        doc.attach(&recorder);
        doc.attach(view);
        frame.setCentralWidget(view);
        frame.resize(400, 300);
        frame.show();
        // Focus arrives with the window's activation; let it settle first.
        if (QTest::qWaitForWindowActive(&frame))
            view->setFocus();
        // Delivers what showing and focusing left in the event queue, so that it does not turn up
        // later among the updates a test records.
        QCoreApplication::processEvents();
    }
    // The recorder is declared after the broadcast and so destroyed before it. Detaching it first
    // keeps the broadcast from holding a pointer to a dead observer.
    ~Env() { doc.detach(&recorder); }

    // Makes a set with two computers and saves it in the temporary directory. With imagePresent
    // false the set names gone.img, a file that is not written here, so its image is missing.
    CSet& makeSet(const std::string& name, bool imagePresent = true) {
        auto set = plainSet(2, name);
        set->imgBase.szPath.assign((dir / (imagePresent ? "base.img" : "gone.img")).string());
        set->szFile = (dir / (name + ".zqs")).string();
        set->save();
        sets.push_back(std::move(set));
        return *sets.back();
    }
    // Adds through the real operation and returns the new job, which is appended and therefore
    // last, or null if the set was refused. The view is not told; its rows change at the next
    // OnStatusChanged.
    CJob* addJob(const std::string& setName) {
        // There is no poller, and the callbacks for saving the set and reviewing the image are
        // left empty. Revalidation says yes, so the image's content plays no part.
        AddToQueueContext context{.queue = queue,
                                  .prompt = prompt,
                                  .poller = nullptr,
                                  .saveSet = {},
                                  .revalidate = [](CImageRef&) { return true; },
                                  .reviewBaseImage = {}};
        if (!AddSetToQueue(makeSet(setName), context))
            return nullptr;
        return queue.at(queue.size() - 1);
    }
    // Three jobs, shown.
    void threeJobs() {
        // The jobs are described as "Job 1 (Set: A)" to "Job 3 (Set: C)", which the tests rely on.
        // A failed QVERIFY leaves only this helper and not the test that called it.
        for (const char* name : {"A", "B", "C"})
            QVERIFY(addJob(name));
        view->OnStatusChanged(1);
    }
    // Goes through the model as painting does. This is not a mere read: asking for a row whose job
    // has left the queue makes the view drop that row later.
    QString text(int row) const { return view->model()->index(row, 0).data().toString(); }
    // The open label editor (a closed one lingers until deleted).
    QLineEdit* visibleEditor() const {
        // Looks at visibility because a closed editor can still be a child of the view, and
        // findChildren would return it as well.
        for (QLineEdit* e : view->findChildren<QLineEdit*>())
            if (e->isVisible())
                return e;
        return nullptr;
    }
    QPoint center(int row) const { return view->visualRect(view->model()->index(row, 0)).center(); }
    // Sends a real click to the viewport, whose coordinates visualRect uses. With Control the row
    // is added to the selection instead of replacing it.
    void click(int row, Qt::KeyboardModifiers mods = {}) {
        QTest::mouseClick(view->viewport(), Qt::LeftButton, mods, center(row));
    }
    // True only if the view both handles the command and enables it. A false result does not tell
    // a disabled command from one the view does not know.
    bool enabled(int id) {
        CommandState state;
        return view->OnUpdateCommand(id, state) && state.enabled;
    }
    // The bytes of the index file, so that tests can check the order on disk apart from the one in
    // memory.
    std::string index() const { return readBytes(dir / "jobqueue" / "jobqueue.zqd"); }
    // Reads the job file into a new object to show what was really written. The data directory is
    // set before reading, as the file name comes from a job of that directory.
    std::unique_ptr<CJob> reread(const CJob* job) const {
        auto copy = std::make_unique<CJob>();
        copy->dataDir = dir.path();
        copy->ReadJobFile(job->szFile);
        return copy;
    }
};

// A view item for a set, with the set as its data. The set is not copied, so it must outlive the
// item.
ViewItem setItem(CSet& set) {
    return ViewItem(ITEM_SET, &set, set.szName.str());
}

} // namespace

// Each test makes its own Env and with it a new directory, queue and view, so the tests do not
// depend on their order.
class JobViewTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rowsFollowTheQueueInOrder() {
        Env env;
        QCOMPARE(env.view->rowCount(), 0); // filled at the first update only
        env.threeJobs();
        QCOMPARE(env.view->rowCount(), 3);
        QCOMPARE(env.text(0), QStringLiteral("Job 1 (Set: A)"));
        QCOMPARE(env.text(2), QStringLiteral("Job 3 (Set: C)"));
        QCOMPARE(env.view->model()->headerData(0, Qt::Horizontal).toString(),
                 QStringLiteral("Job Queue"));
        // The single column is as wide as the viewport.
        QCOMPARE(env.view->header()->sectionSize(0), env.view->viewport()->width());

        // A job the poller took out of the queue goes at the next update,
        // and one it found is appended; no message.
        env.queue.remove(env.queue.at(1));
        QVERIFY(env.addJob("D"));
        env.view->OnStatusChanged(1);
        QCOMPARE(env.view->rowCount(), 3);
        QCOMPARE(env.text(1), QStringLiteral("Job 3 (Set: C)"));
        // Job 3 is still listed, so the new job is numbered 4.
        QCOMPARE(env.text(2), QStringLiteral("Job 4 (Set: D)"));
        QVERIFY(env.prompt.shown.empty());

        // A set item broadcast as added is not a row here.
        ViewItem added = setItem(*env.sets.front());
        // A null sender means that no observer is passed over, so the view does get this update
        // and has to ignore it itself.
        env.doc.UpdateAllViews(nullptr, HINT_SET_ADDED, &added);
        QCOMPARE(env.view->rowCount(), 3);
    }

    void statusChangesRedrawOnlyTheJournalsJobs() {
        Env env;
        env.threeJobs();
        // Created after the rows have been filled, so that just the signals of the coming update
        // are counted.
        QSignalSpy redrawn(env.view->model(), &QAbstractItemModel::dataChanged);
        {
            // The queue is changed under its lock, and the block ends before the view updates.
            // Recording the job in the changes is what tells the view to redraw it; the new
            // description alone would not.
            auto lock = env.queue.lock();
            env.queue.at(2)->szDesc.assign("Renamed by the master");
            env.queue.changes().record(env.queue.at(2));
        }
        env.view->OnStatusChanged(1);
        // One signal for three rows: the two jobs that were not recorded are not redrawn. The
        // first argument of dataChanged is the top left index, which gives the row.
        QCOMPARE(redrawn.size(), 1);
        QCOMPARE(redrawn.front().front().value<QModelIndex>().row(), 2);
        QCOMPARE(env.text(2), QStringLiteral("Renamed by the master"));
        // A job that left the queue, recorded or not, loses its row.
        const CJob* first = env.queue.at(0);
        {
            auto lock = env.queue.lock();
            // After this the pointer serves only as a key for FindRow; the test does not read the
            // job through it again.
            QVERIFY(env.queue.remove(first));
        }
        env.view->OnStatusChanged(1);
        QCOMPARE(env.view->rowCount(), 2);
        QCOMPARE(env.view->FindRow(first), -1);
        // The two jobs left have moved up, so the former third job is now at index 1 in the queue
        // and in the view alike.
        QCOMPARE(env.view->FindRow(env.queue.at(1)), 1);
    }
    void aRowWhoseJobWentDisappearsWhenPainted() {
        Env env;
        env.threeJobs();
        env.click(1);
        CJob* job = env.queue.at(1);
        QCOMPARE(env.view->currentItem().GetData(), static_cast<void*>(job));
        // Forgets the updates caused by the click, so that the one counted below can only come
        // from the row's disappearance.
        env.recorder.seen.clear();
        // The view gets no OnStatusChanged after this, so its row still refers to a job that the
        // queue no longer has.
        env.queue.remove(job);
        // Painting the row finds its job gone; the row goes with a queued call.
        QCOMPARE(env.text(1), QString());
        QTRY_COMPARE(env.view->rowCount(), 2);
        QCOMPARE(env.text(1), QStringLiteral("Job 3 (Set: C)"));
        // The lost job was also the current item. The view must clear it and tell the other views
        // once, with no item, or they would go on pointing at a job that is gone.
        QVERIFY(env.view->currentItem().GetData() == nullptr);
        QCOMPARE(env.recorder.seen.size(), std::size_t(1));
        QCOMPARE(env.recorder.seen[0].hint, HINT_CURRENT);
        QCOMPARE(env.recorder.seen[0].type, -1);
    }

    void aJobWhoseFileCannotBeReadIsMarked() {
        Env env;
        env.threeJobs();
        const std::string file = env.queue.at(1)->szFile;
        // The path is taken before the index is loaded again, while the job is known to be intact.
        const auto native = *env.queue.at(1)->nativeFile();
        // Keeps the first 120 bytes, so the file exists and starts correctly but ends too early.
        writeBytes(native, readBytes(native).substr(0, 120)); // cut short
        // Loading succeeds in spite of the damaged file: such a job stays in the queue and is
        // marked, rather than making the whole index fail or vanishing from it.
        QVERIFY(env.queue.LoadIndex(true));
        env.view->OnStatusChanged(1);
        QCOMPARE(env.view->rowCount(), 3);
        // Fetched anew after loading instead of keeping an earlier pointer, since a reload may
        // replace the job objects.
        CJob* cut = env.queue.at(1);
        QVERIFY(!cut->contentComplete());
        QVERIFY2(env.text(1).endsWith(QStringLiteral(" (job file cannot be read)")),
                 qPrintable(env.text(1)));
        QCOMPARE(env.view->GetCellImage(1, cut), int(res::IMG_STACK_RED));
        // The readable jobs around it are as before.
        QVERIFY(!env.text(0).contains(QStringLiteral("cannot be read")));
        QCOMPARE(env.view->GetCellImage(0, env.queue.at(0)), int(res::IMG_STACK_WHITE));
        // Renaming it is refused and leaves its file alone.
        const std::string before = readBytes(native);
        env.prompt.shown.clear();
        // The refusal shows up in three places: the false result, the file left byte for byte as
        // it was, and one message to the user.
        QVERIFY(!RenameJob(env.queue, *cut, "New name", env.prompt));
        QCOMPARE(readBytes(native), before);
        QCOMPARE(env.prompt.shown.size(), std::size_t(1));
    }

    void iconsFollowTheStatus() {
        Env env;
        env.threeJobs();
        CJob* job = env.queue.at(0);
        // The states of the job's two entries, whether the job is held, and the picture that must
        // follow from them.
        struct Case {
            std::uint8_t first, second;
            bool held;
            int image;
        };
        // A hold decides over the entries: 6 and 6 is green, but grey when held. Without a hold a
        // single 0xFF is enough for red, even beside a finished 6, and 6 with 3 is cyan because
        // the second entry has not got as far.
        const Case cases[] = {
            {0, 0, false, res::IMG_STACK_WHITE},     {6, 3, false, res::IMG_STACK_CYAN},
            {6, 6, false, res::IMG_STACK_GREEN},     {6, 0xFF, false, res::IMG_STACK_RED},
            {0xFF, 0xFF, true, res::IMG_STACK_GREY}, {6, 6, true, res::IMG_STACK_GREY},
        };
        for (const Case& c : cases) {
            // The states are set directly, with no update sent to the view. The picture must
            // therefore come from the job as it is now and not from a value kept since the last
            // redraw.
            job->lstEntries.at(0)->fStatus = c.first;
            job->lstEntries.at(1)->fStatus = c.second;
            job->fStatus = JOB_READY | (c.held ? JOB_HELD : 0);
            const QByteArray row = QStringLiteral("entries %1 and %2%3")
                                       .arg(c.first)
                                       .arg(c.second)
                                       .arg(c.held ? QStringLiteral(", held") : QString())
                                       .toUtf8();
            // Recomputed each time the icon is asked for.
            const int image = env.view->GetCellImage(0, job);
            QVERIFY2(image == c.image, row + ": image " + QByteArray::number(image) +
                                           ", expected " + QByteArray::number(c.image));
            // Icons that share their data have the same cache key, so this shows that the row uses
            // this very picture of the image list and not just a similar one.
            const auto icon =
                env.view->model()->index(0, 0).data(Qt::DecorationRole).value<QIcon>();
            QVERIFY2(icon.cacheKey() == env.view->imageList()[c.image].cacheKey(),
                     row + ": the row's icon is not that image's");
        }

        // After Clear Status a failed job is white again, a held one grey.
        for (bool held : {false, true}) {
            // One failed entry is enough to enable Clear Status. In the first round the second
            // entry still has the 6 from the last case above.
            job->lstEntries.at(0)->fStatus = 0xFF;
            job->fStatus = JOB_READY | (held ? JOB_HELD : 0);
            // As the master and a hold left the file: Clear Status resets
            // the file as it is.
            QVERIFY(job->WriteJobFile());
            // The command works on the selection, so the row has to be selected before its state
            // is asked for.
            env.view->SelectOnly(0);
            QVERIFY(env.enabled(res::ID_CLEAR_STATUS));
            // Emptied before the command, so that the last record below comes from the command and
            // not from the selection.
            env.recorder.seen.clear();
            QVERIFY(env.view->OnCommand(res::ID_CLEAR_STATUS));
            QVERIFY2(env.view->GetCellImage(0, job) ==
                         (held ? int(res::IMG_STACK_GREY) : int(res::IMG_STACK_WHITE)),
                     held ? "held job after Clear Status" : "failed job after Clear Status");
            // The reset must reach the job file too; the icon above shows only the job in memory.
            QCOMPARE(env.reread(job)->lstEntries.at(0)->fStatus, std::uint8_t(0));
            QCOMPARE(env.recorder.seen.back().hint, HINT_REFRESH);
            QCOMPARE(env.recorder.seen.back().sender, static_cast<DocumentObserver*>(env.view));
        }
    }

    void selectingAJobMakesItCurrentEverywhere() {
        Env env;
        env.threeJobs();
        env.recorder.seen.clear();
        env.click(2);
        QVERIFY(!env.recorder.seen.empty());
        // The last record is used because one click may cause more than one update; what counts is
        // what the other views are left with.
        const auto& last = env.recorder.seen.back();
        QCOMPARE(last.hint, HINT_CURRENT);
        QCOMPARE(last.type, int(ITEM_JOB));
        QCOMPARE(last.data, static_cast<void*>(env.queue.at(2)));
        QCOMPARE(last.sender, static_cast<DocumentObserver*>(env.view));
    }

    void moveEnableRulesAndMoving() {
        Env env;
        env.threeJobs();
        // The first row cannot move up and the last cannot move down. With two rows selected
        // neither command is offered, although row 1 alone could move both ways.
        env.click(0);
        QVERIFY(!env.enabled(res::ID_JOB_MOVE_UP));
        QVERIFY(env.enabled(res::ID_JOB_MOVE_DOWN));
        env.click(2);
        QVERIFY(env.enabled(res::ID_JOB_MOVE_UP));
        QVERIFY(!env.enabled(res::ID_JOB_MOVE_DOWN));
        env.click(1, Qt::ControlModifier);
        QVERIFY(!env.enabled(res::ID_JOB_MOVE_UP));
        QVERIFY(!env.enabled(res::ID_JOB_MOVE_DOWN));

        // The test follows the job by its pointer, as its index changes with each move. Its file
        // is read now to show later that moving does not touch it.
        CJob* b = env.queue.at(1);
        const std::string fileBefore = readBytes(*b->nativeFile());
        env.click(1);
        QVERIFY(env.view->OnCommand(res::ID_JOB_MOVE_UP));
        QCOMPARE(env.queue.indexOf(b), 0);
        QCOMPARE(env.text(0), QStringLiteral("Job 2 (Set: B)"));
        // The selection goes with the job and does not stay at the old position, so the command
        // can be repeated on the same job.
        QCOMPARE(env.view->selectedRows(), std::vector<int>{0});
        // rfind from position 0 tests whether the index begins with this job's line. The order of
        // the queue is kept in the index file alone, one file name to a line ended by CR LF.
        QVERIFY(env.index().rfind(b->szFile + "\r\n", 0) == 0);
        QCOMPARE(readBytes(*b->nativeFile()), fileBefore);

        // From index 0 to 1 and then to 2, with no new click in between, because the selection
        // follows the job.
        QVERIFY(env.view->OnCommand(res::ID_JOB_MOVE_DOWN));
        QVERIFY(env.view->OnCommand(res::ID_JOB_MOVE_DOWN));
        QCOMPARE(env.queue.indexOf(b), 2);
        QCOMPARE(env.view->selectedRows(), std::vector<int>{2});
        QCOMPARE(env.text(2), QStringLiteral("Job 2 (Set: B)"));

        // An index that cannot be rewritten (made read-only): the queue
        // stays as it was and the user is told.
        const auto index = env.queue.dataDir() / "jobqueue" / "jobqueue.zqd";
        // Replaces the permissions, so that nobody keeps the right to write.
        std::filesystem::permissions(index, std::filesystem::perms::owner_read |
                                                std::filesystem::perms::group_read |
                                                std::filesystem::perms::others_read);
        env.prompt.shown.clear();
        // The command still returns true: it was handled, even though the move failed. The failure
        // is seen in the unchanged order and in the message.
        QVERIFY(env.view->OnCommand(res::ID_JOB_MOVE_UP));
        QCOMPARE(env.queue.indexOf(b), 2);
        QCOMPARE(env.prompt.texts(),
                 std::vector<std::string>{"Unable to move job '" + b->szFile + "'"});
        QCOMPARE(env.text(2), QStringLiteral("Job 2 (Set: B)"));
    }

    void holdAndRelease() {
        Env env;
        env.threeJobs();
        CJob* a = env.queue.at(0);
        CJob* b = env.queue.at(1);
        env.click(0);
        QVERIFY(env.enabled(res::ID_JOB_HOLD));
        QVERIFY(!env.enabled(res::ID_JOB_RELEASE));
        QVERIFY(env.view->OnCommand(res::ID_JOB_HOLD));
        // The hold is checked in the job file first and then in the picture, so both disk and view
        // are covered.
        QVERIFY(env.reread(a)->fStatus & JOB_HELD);
        QCOMPARE(env.view->GetCellImage(0, a), int(res::IMG_STACK_GREY));

        // One held and one not: both apply, and Hold holds both.
        env.click(1, Qt::ControlModifier);
        QVERIFY(env.enabled(res::ID_JOB_HOLD));
        QVERIFY(env.enabled(res::ID_JOB_RELEASE));
        // The job already held stays held; the command does not toggle. Afterwards no selected job
        // is left to hold, so Hold is off.
        QVERIFY(env.view->OnCommand(res::ID_JOB_HOLD));
        QVERIFY(b->fStatus & JOB_HELD);
        QVERIFY(!env.enabled(res::ID_JOB_HOLD));

        // A release whose file cannot be written keeps the job held.
        const auto file = *b->nativeFile();
        // Puts a directory in place of the job file, with another one inside so that it is not
        // empty. The file can then be neither opened for writing nor easily replaced, which makes
        // saving job b fail.
        std::filesystem::remove(file);
        std::filesystem::create_directories(file / "x");
        // Both jobs are selected and each is released on its own: a succeeds although b fails, and
        // the one message is about b. For b the flag in memory must go back to held, to agree with
        // what could not be saved.
        QVERIFY(env.view->OnCommand(res::ID_JOB_RELEASE));
        QVERIFY(!(a->fStatus & JOB_HELD));
        QVERIFY(b->fStatus & JOB_HELD);
        QCOMPARE(env.prompt.texts(),
                 std::vector<std::string>{"Unable to release job '" + b->szFile + "'"});
        QCOMPARE(env.prompt.shown[0].icon, Icon::None);
    }

    void removal() {
        Env env;
        env.threeJobs();
        CJob* b = env.queue.at(1);
        // Path and name are copied now, because the job must not be used once it has been removed.
        const auto fileB = *b->nativeFile();
        const std::string nameB = b->szFile;
        env.click(1);
        QVERIFY(env.enabled(res::ID_EDIT_DELETE));

        // No: nothing happens.
        env.prompt.answer(Answer::No);
        QTest::keyClick(env.view, Qt::Key_Delete);
        QCOMPARE(env.prompt.texts(),
                 std::vector<std::string>{
                     "Are you sure you want to remove 'Job 2 (Set: B)' from the job queue?"});
        QCOMPARE(env.prompt.shown[0].icon, Icon::Question);
        QCOMPARE(env.view->rowCount(), 3);

        env.prompt.answer(Answer::Yes);
        env.recorder.seen.clear();
        // After Yes the job must be gone from the view, the queue, the disk and the index file,
        // and each of the four is checked.
        QTest::keyClick(env.view, Qt::Key_Delete);
        QCOMPARE(env.view->rowCount(), 2);
        QCOMPARE(env.queue.size(), std::size_t(2));
        QVERIFY(!std::filesystem::exists(fileB));
        const std::string index = env.index();
        // The index has one line for each job, so two line ends mean two jobs.
        QCOMPARE(std::count(index.begin(), index.end(), '\n'), 2);
        QVERIFY(index.find(nameB) == std::string::npos);
        // The removed job was the current item, so the view clears it and announces that nothing
        // is current.
        QVERIFY(env.view->currentItem().GetData() == nullptr);
        QCOMPARE(env.recorder.seen.back().hint, HINT_CURRENT);
        QCOMPARE(env.recorder.seen.back().type, -1);

        // Two rows: the question is about the selected items.
        env.click(0);
        // Control adds the second row to the selection. With more than one row the question no
        // longer names a job.
        env.click(1, Qt::ControlModifier);
        env.prompt.answer(Answer::Cancel);
        QVERIFY(env.view->OnCommand(res::ID_EDIT_DELETE));
        // The earlier questions are still in the list, so only the last one is compared. Cancel,
        // like No, leaves both jobs in the queue.
        QCOMPARE(env.prompt.texts().back(),
                 std::string("Are you sure you want to remove these selected items from the job "
                             "queue?"));
        QCOMPARE(env.queue.size(), std::size_t(2));
    }

    void renaming() {
        Env env;
        env.threeJobs();
        CJob* a = env.queue.at(0);
        struct Case {
            QString text;
            bool stored;
        };
        // 79 characters is the longest description that is stored, 80 is one too many, and an
        // empty text leaves the old description in place.
        const Case cases[] = {{QString(79, QLatin1Char('d')), true},
                              {QString(80, QLatin1Char('e')), false},
                              {QString(), false}};
        for (const Case& c : cases) {
            env.prompt.shown.clear();
            // From the second round on this is the text stored by the first, 79 times "d", so a
            // refused text must leave that one intact.
            const std::string before = a->szDesc.str();
            env.view->SelectOnly(0);
            QVERIFY(env.enabled(res::ID_EDIT_RENAME));
            QVERIFY(env.view->OnCommand(res::ID_EDIT_RENAME));
            QLineEdit* editor = env.visibleEditor();
            QVERIFY(editor);
            editor->setText(c.text);
            QTest::keyClick(editor, Qt::Key_Return);
            if (c.text.size() == 80) {
                // Refused: the editor opens again on the text, on its row.
                QTRY_VERIFY(!env.prompt.shown.empty());
                QTRY_VERIFY(env.view->isEditingLabel());
                // Looked up again, because the editor that has reopened need not be the widget
                // that was closed.
                editor = env.visibleEditor();
                QVERIFY(editor);
                QCOMPARE(editor->text(), c.text);
                QCOMPARE(env.view->selectedRows(), std::vector<int>{0});
                // Leaves the reopened editor without another attempt to store the text. Otherwise
                // the wait below would run out, and the next round would start with an editor
                // still open.
                QTest::keyClick(editor, Qt::Key_Escape);
            }
            QTRY_VERIFY(!env.view->isEditingLabel());
            if (c.stored) {
                QCOMPARE(QString::fromStdString(a->szDesc.str()), c.text);
                // The new description has to be in the job file as well as in memory.
                QCOMPARE(QString::fromStdString(env.reread(a)->szDesc.str()), c.text);
                QVERIFY(env.prompt.shown.empty());
            } else {
                QCOMPARE(a->szDesc.str(), before);
            }
            if (c.text.size() == 80) {
                // Exactly one message: neither reopening the editor nor Escape adds a second.
                QCOMPARE(env.prompt.texts(),
                         std::vector<std::string>{
                             "Error: Maximum job description length is 79 characters"});
                QCOMPARE(env.prompt.shown[0].icon, Icon::Exclamation);
            }
        }
    }

    void popupAndProperties() {
        Env env;
        env.threeJobs();
        env.click(1);
        QMenu* menu = env.view->GetContextMenu();
        QVERIFY(menu);
        QStringList texts;
        // Separators become "-", so the whole menu can be compared in one go: its commands, their
        // mnemonics, their order and their grouping.
        for (QAction* a : menu->actions())
            texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
        QCOMPARE(texts, QString::fromLatin1("&Delete|Rena&me|-|Move &Up|Move Down|-|&Hold|"
                                            "&Release|-|E&xecute Command|Re&boot|&Wake|-|"
                                            "&Clear Status|&Properties")
                            .split(QLatin1Char('|')));
        // The actions are found by an object name made from the command ID, so the checks below do
        // not depend on the menu texts.
        auto action = [menu](int id) { return menu->findChild<QAction*>(res::idName(id)); };
        // Row 1 is the middle one of three, so it can move up. The job is not held, so there is
        // nothing to release.
        QVERIFY(action(res::ID_JOB_MOVE_UP)->isEnabled());
        QVERIFY(!action(res::ID_JOB_RELEASE)->isEnabled());
        QVERIFY(!action(res::ID_REBOOT)->isEnabled());
        QVERIFY(!action(res::ID_EXECUTE_COMMAND)->isEnabled());

        // Wake: every computer of the selected job, paced like a reboot.
        struct Packets final : RemoteTransport {
            std::vector<NetworkNumber> to;
            // Records the destination first and then reports success, by returning the full
            // length, only if the packet has the size of a magic packet. A packet of another size
            // would count as a failed send and change the message below.
            std::ptrdiff_t send(const NetworkNumber& n, std::span<const std::uint8_t> d) override {
                to.push_back(n);
                return d.size() == wake_on_lan::kPacketSize ? std::ptrdiff_t(d.size()) : -1;
            }
        } packets;
        int pauses = 0;
        // The pause is counted instead of waited for, which keeps the test quick and makes the
        // pacing visible.
        env.view->setWakeTransport(&packets, [&pauses](std::chrono::milliseconds) { ++pauses; });
        {
            // Only the first of the job's two computers gets a network number and a node address.
            // The second must be left out and reported, which gives one sent and one without an
            // address.
            auto lock = env.queue.lock();
            CJob* job = env.queue.at(1);
            job->lstEntries[0].netAddr = {127, 0, 0, 255};
            job->lstEntries[0].nodeAddr = {0x02, 0, 0, 0, 0, 1};
        }
        QVERIFY(action(res::ID_WAKE)->isEnabled());
        action(res::ID_WAKE)->trigger();
        const std::vector<NetworkNumber> expected{NetworkNumber{127, 0, 0, 255}};
        QCOMPARE(packets.to, expected);
        // Pauses lie between packets, so a single packet needs none.
        QCOMPARE(pauses, 0);
        QCOMPARE(env.prompt.texts().size(), std::size_t(1));
        // Only the beginning is compared; what follows it in the message is left open.
        QVERIFY(env.prompt.texts()[0].starts_with("Magic packets were sent to 1 computer.\n1 "
                                                  "computer has no recorded node address"));
        // Emptied so that the check at the end of the test shows that opening the properties
        // brought up no message.
        env.prompt.shown.clear();

        // Properties from the popup and by double click: the job's set copy,
        // read-only, under the job queue lock.
        std::vector<QString> titles;
        CSet* shown = nullptr;
        // Notes what the view would show instead of opening a window, which would block the test
        // until it was closed. The lock is compared by address: it has to be the queue's own mutex
        // and not just some mutex.
        env.view->setPropertiesSheet(
            [&](QWidget*, CSet& set, std::recursive_mutex& lock, const QString& title) {
                titles.push_back(title);
                shown = &set;
                QCOMPARE(&lock, &env.queue.mutex());
            });
        action(res::ID_EDIT_PROPERTIES)->trigger();
        QCOMPARE(titles, std::vector<QString>{QStringLiteral("Properties of Job 2 (Set: B)")});
        // The sheet gets the copy of the set inside the job itself, compared by address, and not
        // the set the job was made from.
        QCOMPARE(shown, &env.queue.at(1)->set);
        // Row 1 is still selected here. The double click must first select row 2 and then show
        // that job, not the one selected before.
        QTest::mouseDClick(env.view->viewport(), Qt::LeftButton, {}, env.center(2));
        QCOMPARE(titles.back(), QStringLiteral("Properties of Job 3 (Set: C)"));
        QCOMPARE(env.view->selectedRows(), std::vector<int>{2});
        QVERIFY(env.prompt.shown.empty());
    }

    void droppingSets() {
        Env env;
        // The queue is still empty; this is the view's first update, so rows are kept up to date
        // from here on.
        env.view->OnStatusChanged(1);
        CSet& a = env.makeSet("A");
        // This set names an image that does not exist, which stops the drop further down.
        CSet& b = env.makeSet("B", false);
        CSet& c = env.makeSet("C");
        // Builds the list a drag would carry from pairs of type and data. The data pointers are
        // passed on as they are; the items do not own the sets.
        auto items = [](std::initializer_list<std::pair<int, void*>> list) {
            ZVItemList out;
            for (auto [type, data] : list) {
                auto item = std::make_unique<CZVListItem>();
                item->SetType(std::uint8_t(type));
                item->SetData(data);
                out.push_back(std::move(item));
            }
            return out;
        };
        // Only while a set is current, and only sets or computers.
        QVERIFY(!env.view->CanDrop(items({{ITEM_SET, &a}}), -1));
        // Tells the view that set A is current. The drop refused just before is then accepted,
        // with the same item at the same place.
        ViewItem current = setItem(a);
        env.doc.UpdateAllViews(nullptr, HINT_CURRENT, &current);
        // All three items have the same data, so it is the type that decides. A place of -1 and
        // row 0 are both accepted for the allowed types.
        QVERIFY(env.view->CanDrop(items({{ITEM_SET, &a}}), -1));
        QVERIFY(env.view->CanDrop(items({{ITEM_COMPUTER, &a}}), 0));
        QVERIFY(!env.view->CanDrop(items({{ITEM_JOB, &a}}), -1));

        // Three sets in drop order; the second's image is missing and the
        // review is declined, so the third is not tried.
        env.prompt.answer(Answer::No);
        // Set A is queued, B stops at the notice about its image, and C would have been fine but
        // is not reached. Hence one job and one message.
        env.view->Drop(items({{ITEM_SET, &a}, {ITEM_SET, &b}, {ITEM_SET, &c}}), -1);
        QCOMPARE(env.queue.size(), std::size_t(1));
        QCOMPARE(env.queue.at(0)->szDesc.str(), std::string("Job 1 (Set: A)"));
        QCOMPARE(env.prompt.texts(), std::vector<std::string>{kNoticeInvalidImage});
        env.view->OnStatusChanged(1);
        QCOMPARE(env.view->rowCount(), 1);

        // Only set C is added to the one job already there. The computer item is not queued, and
        // neither is set A behind it.
        env.view->Drop(items({{ITEM_SET, &c}, {ITEM_COMPUTER, &a}, {ITEM_SET, &a}}), -1);
        QCOMPARE(env.queue.size(), std::size_t(2));
        QCOMPARE(env.queue.at(1)->set.szName.str(), std::string("C"));
        // The new job has an entry for each of the two computers that makeSet gives a set.
        QCOMPARE(env.queue.at(1)->lstEntries.size(), std::size_t(2));
    }

    void focusShowsTheCountAndBroadcastsTheCurrentItem() {
        Env env;
        env.threeJobs();
        QWidget other;
        // Moves the focus away from the view, so that the selection is made while the view is not
        // the focused widget.
        env.frame.setFocus();
        env.view->SelectOnly(1);
        // Emptied after the selection, which sends an update of its own. What is recorded from
        // here on comes from the focus.
        env.recorder.seen.clear();
        // The view has to lose the focus before it can gain it again; setting it on a widget that
        // already has it would cause no event.
        env.view->clearFocus();
        env.view->setFocus();
        // Waits for the broadcast, since the focus may arrive only through the event loop. The
        // message in the status bar is checked after it.
        QTRY_VERIFY(!env.recorder.seen.empty());
        QCOMPARE(env.frame.statusBar()->currentMessage(), QStringLiteral("1 of 3 selected"));
        QCOMPARE(env.recorder.seen.back().hint, HINT_CURRENT);
        QCOMPARE(env.recorder.seen.back().data, static_cast<void*>(env.queue.at(1)));
    }
};

QTEST_MAIN(JobViewTests)
#include "tst_JobView.moc"
