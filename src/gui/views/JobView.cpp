/*
 * Shows a job queue as one column of rows, each tied to its job by pointer, and turns menu
 * commands into queue operations. Since a job can leave the queue while its row remains, jobAt
 * checks the pointer against the queue under the queue lock before handing it out. FillRows
 * rebuilds the rows and saves the journal stamps; OnStatusChanged compares them to choose between
 * redrawing single rows and a full refresh. Commands that change jobs through their files take the
 * queue directory lock before the queue lock. The current item is shared with other observers by
 * broadcast.
 */
#include "views/JobView.h"

#include "app/WaitCursor.h"
#include "resources/TextConversion.h"

#include "app/MessageBoxPrompt.h"
#include "document/ZQDoc.h"
#include "model/Set.h"
#include "monitor/StatusPoller.h"
#include "queue/AddToQueue.h"
#include "queue/Job.h"
#include "queue/JobQueue.h"
#include "queue/JobViewCommands.h"
#include "queue/QueueDirectoryLock.h"
#include "resources/Pictures.h"
#include "resources/ResourceIds.h"
#include "setsheet/SetPropSheet.h"
#include "views/WakeCommand.h"
#include "views/ZVRowModel.h"

#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMouseEvent>

#include <algorithm>
#include <mutex>
#include <unordered_set>

namespace obrix {

namespace {

QString propertiesTitle(const std::string& name) {
    return QStringLiteral("Properties of %1").arg(fromRecordText(name));
}

struct MenuEntry {
    int id; // 0: separator
    const char* text;
};

// Popup 0 of menu 140.
constexpr MenuEntry kPopup[] = {
    {res::ID_EDIT_DELETE, "&Delete"},
    {res::ID_EDIT_RENAME, "Rena&me"},
    {0, nullptr},
    {res::ID_JOB_MOVE_UP, "Move &Up"},
    {res::ID_JOB_MOVE_DOWN, "Move Down"},
    {0, nullptr},
    {res::ID_JOB_HOLD, "&Hold"},
    {res::ID_JOB_RELEASE, "&Release"},
    {0, nullptr},
    {res::ID_EXECUTE_COMMAND, "E&xecute Command"},
    {res::ID_REBOOT, "Re&boot"},
    {res::ID_WAKE, "&Wake"},
    {0, nullptr},
    {res::ID_CLEAR_STATUS, "&Clear Status"},
    {res::ID_EDIT_PROPERTIES, "&Properties"},
};

} // namespace

CJobView::CJobView(ViewBroadcast* document, QWidget* parent) : CZVListView(document, parent) {
    setObjectName(QStringLiteral("JobView"));
    setColumns({QStringLiteral("Job Queue")});
    header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& selected) { onRowsSelected(selected); });

    m_menu = new QMenu(this);
    m_menu->setObjectName(res::idName(res::IDR_JOB_POPUP));
    for (const MenuEntry& e : kPopup) {
        if (!e.id) {
            m_menu->addSeparator();
            continue;
        }
        QAction* a = m_menu->addAction(QString::fromLatin1(e.text));
        // The object name carries the command id: updateMenuStates reads it back with toInt, so it
        // has to stay a plain number.
        a->setObjectName(res::idName(e.id));
        const int id = e.id;
        // The popup appears over this view only, which is then the active
        // view that the main window's routing would choose.
        connect(a, &QAction::triggered, this, [this, id] {
            // The state is asked for again at the click, because the queue or the selection may
            // have changed since the menu was opened.
            CommandState state;
            if (OnUpdateCommand(id, state) && state.enabled)
                OnCommand(id);
        });
    }
    connect(m_menu, &QMenu::aboutToShow, this, [this] { updateMenuStates(); });
}

CJobView::~CJobView() = default;

// A queue set on this view wins over the one of the process. The result can be null, so callers
// check it first.
CJobQueue* CJobView::jobQueue() const {
    return m_queue ? m_queue : processJobQueue();
}

Prompt& CJobView::prompt() const {
    if (m_prompt)
        return *m_prompt;
    return consolePrompt();
}

// Gives null without a queue, for a row without data, and for a job that has left the queue. The
// inner lock ends on return, so a caller that goes on to use the job must already hold the queue
// lock; this nesting needs a lock that the same thread can take twice.
CJob* CJobView::jobAt(int row) const {
    CJobQueue* queue = jobQueue();
    auto* job = static_cast<CJob*>(rowData(row));
    if (!queue || !job)
        return nullptr;
    auto lock = queue->lock();
    return queue->contains(job) ? job : nullptr;
}

namespace {

// A job whose file could not be read shows what is known of it and says so;
// its status bits are not the file's.
std::string jobRowText(const CJob& job) {
    if (job.contentComplete())
        return job.szDesc.str();
    // Without a description the file name stands in, so that the row can still be told from
    // others.
    return (job.szDesc.view().empty() ? job.szFile : job.szDesc.str()) +
           " (job file cannot be read)";
}

// An unreadable job is red whatever its status bits say; otherwise the status is recomputed at
// each call, which is why the job is not const here.
int jobRowImage(CJob& job) {
    return job.contentComplete() ? CJobView::jobImage(job.RecomputeStatus())
                                 : int(res::IMG_STACK_RED);
}

} // namespace

// Several bits can be set at once, and the order of the tests decides which one shows. A job with
// both JOB_HELD and JOB_FAILED is grey, and one with JOB_PROCESSING and JOB_COMPLETE is cyan. With
// none of the four bits the stack is white.
int CJobView::jobImage(std::uint8_t status) {
    if (status & JOB_HELD)
        return res::IMG_STACK_GREY;
    if (status & JOB_FAILED)
        return res::IMG_STACK_RED;
    if (status & JOB_PROCESSING)
        return res::IMG_STACK_CYAN;
    if (status & JOB_COMPLETE)
        return res::IMG_STACK_GREEN;
    return res::IMG_STACK_WHITE;
}

// The pointers come straight from the rows, in the order of selectedRows, without the queue check
// that jobAt makes.
std::vector<CJob*> CJobView::selectedJobs() const {
    std::vector<CJob*> jobs;
    for (int row : selectedRows())
        jobs.push_back(static_cast<CJob*>(rowData(row)));
    return jobs;
}

void CJobView::redrawSelectedRows() {
    for (int row : selectedRows())
        RedrawRow(row);
}

// Rows.

std::unique_ptr<CZVListItem> CJobView::CreateRowItem(int row) {
    CJobQueue* queue = jobQueue();
    if (!queue || row < 0 || row >= rowCount())
        return nullptr;
    // Held until the item is complete, so the job cannot leave the queue between the lookup and
    // the reading of its text and status.
    auto lock = queue->lock();
    CJob* job = jobAt(row);
    if (!job)
        return nullptr;
    auto item = std::make_unique<CZVListItem>();
    item->SetType(ITEM_JOB);
    item->SetData(job);
    item->SetImage(jobRowImage(*job));
    item->SetText(jobRowText(*job));
    return item;
}

// Validity depends on the pointer alone, not on the row number. The pointer is looked up in the
// queue before anything is read through it.
bool CJobView::IsRowValid(int, void* data) {
    CJobQueue* queue = jobQueue();
    if (!queue || !data)
        return false;
    auto lock = queue->lock();
    return queue->contains(static_cast<CJob*>(data));
}

// Works in three passes under one lock: drop a current item whose job is gone, remove rows whose
// jobs are gone, then add or update a row for each queued job.
void CJobView::FillRows(bool updateOnly) {
    CJobQueue* queue = jobQueue();
    if (!queue)
        return;
    auto lock = queue->lock();
    // The current item outlives the rows, so it could still point to a job that has left the
    // queue. It is cleared before the broadcast so that observers receive an empty item rather
    // than the old pointer.
    if (currentItem().IsType(ITEM_JOB) &&
        !queue->contains(static_cast<CJob*>(currentItem().GetData()))) {
        currentItem().Clear();
        broadcast(this, HINT_CURRENT, &currentItem());
        // The rows are still brought up to date, so that the list does not
        // stay empty or stale until the next change.
    }
    // Addresses are gathered once, so each row needs one hash lookup instead of a walk through the
    // queue. A row's pointer is compared but not followed, since its job may no longer exist.
    std::unordered_set<const void*> listed;
    for (CJob& job : *queue)
        listed.insert(&job);
    std::vector<int> gone;
    for (int row = 0; row < rowCount(); ++row)
        if (!rowData(row) || !listed.count(rowData(row)))
            gone.push_back(row);
    // The row numbers are collected first and removed in one call; removing inside the loop would
    // shift the rows still to be tested.
    rowModel()->removeRows(gone);
    for (CJob& job : *queue) {
        CZVListItem item;
        item.SetType(ITEM_JOB);
        item.SetData(&job);
        AddOrUpdateRow(item, updateOnly);
    }
    // Both stamps are taken under the lock that covered the filling, so a later change to the
    // queue cannot be mistaken for one already shown.
    m_journalStamp = queue->changes().stamp();
    m_orderStamp = queue->changes().orderStamp();
}

// Without a queue, or with a zero wParam, the base class handles the change. Otherwise the journal
// is used to redraw as few rows as possible.
void CJobView::OnStatusChanged(int wParam) {
    CJobQueue* queue = jobQueue();
    if (!queue || !wParam) {
        CZVListView::OnStatusChanged(wParam);
        return;
    }
    auto lock = queue->lock();
    const ChangeJournal& journal = queue->changes();
    // Jobs are few: the rows are checked against the queue's order as well,
    // so that a change nobody recorded still shows.
    bool sameOrder =
        journal.orderStamp() == m_orderStamp && std::size_t(rowCount()) == queue->size();
    int row = 0;
    // Rows and jobs are compared pairwise by address. Rows A, B, C against a queue A, C, B match
    // at the first step and differ at the second, which ends the loop and leads to a full refresh.
    // The equal sizes tested before keep the row number in range.
    for (const CJob& job : *queue) {
        if (!sameOrder)
            break;
        sameOrder = rowData(row++) == &job;
    }
    std::vector<const void*> changed;
    // When the order differs the journal is not asked at all. When it cannot list the changes
    // since the saved stamp, single redraws would miss some, so the whole list is refreshed.
    if (!sameOrder || !journal.changedSince(m_journalStamp, changed)) {
        Refresh(true);
        return;
    }
    m_journalStamp = journal.stamp();
    // A changed object may have no row here; FindRow then gives a negative number and the object
    // is passed over.
    for (const void* object : changed)
        if (const int row = FindRow(object); row >= 0)
            RedrawRow(row);
}

QString CJobView::GetCellText(int row, int column, void*) {
    if (column != 0)
        return {};
    CJobQueue* queue = jobQueue();
    if (!queue)
        return QStringLiteral("< working... >");
    // The check before this call ran under its own lock: the job may have
    // gone since, so it is looked up again.
    auto lock = queue->lock();
    // The text is built while the lock is held, because it is read from the job itself.
    if (CJob* job = jobAt(row))
        return fromRecordText(jobRowText(*job));
    return QStringLiteral("< working... >");
}

int CJobView::GetCellImage(int row, void*) {
    CJobQueue* queue = jobQueue();
    if (!queue)
        return res::IMG_STACK_WHITE;
    auto lock = queue->lock();
    if (CJob* job = jobAt(row))
        return jobRowImage(*job);
    // A job that has gone gets the neutral white stack, matching the placeholder text of
    // GetCellText.
    return res::IMG_STACK_WHITE;
}

void CJobView::OnUpdate(DocumentObserver* sender, int hint, const CZVViewItem* item) {
    // This hint ends here even when the item is null or not a job, so the base class does not see
    // it.
    if (hint == HINT_SET_ADDED) {
        // A set item is not a row of this view.
        if (item && item->IsType(ITEM_JOB))
            AddOrUpdateRow(*item, true);
        return;
    }
    CZVListView::OnUpdate(sender, hint, item);
}

void CJobView::onRowsSelected(const QItemSelection& selected) {
    int row = -1;
    // Only newly selected rows are passed in, and the lowest one on screen becomes current:
    // selecting rows 2 to 5 at once makes row 5 current. A change that merely deselects leaves row
    // at -1 and keeps the current item.
    for (const QModelIndex& i : selected.indexes())
        row = std::max(row, i.row());
    if (row == -1)
        return;
    auto item = CreateRowItem(row);
    if (!item)
        return;
    // The item is copied because the one made by CreateRowItem is destroyed at the end of this
    // method.
    currentItem().CopyFrom(*item);
    broadcast(this, HINT_CURRENT, &currentItem());
}

// Announces the current item again even if it is unchanged, since another view may have announced
// its own in the meantime.
void CJobView::OnSetFocus() {
    broadcast(this, HINT_CURRENT, &currentItem());
}

void CJobView::resizeEvent(QResizeEvent* event) {
    CZVListView::resizeEvent(event);
    header()->resizeSection(0, viewport()->width());
}

void CJobView::mouseDoubleClickEvent(QMouseEvent* event) {
    // A double click shows the job's properties instead of opening it.
    QTreeView::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton)
        Properties();
}

// Commands.

QMenu* CJobView::GetContextMenu() {
    // Callers get the menu with its states already right; the aboutToShow connection covers a menu
    // that is shown later. The view remains its owner.
    updateMenuStates();
    return m_menu;
}

void CJobView::updateMenuStates() {
    for (QAction* a : m_menu->actions()) {
        if (a->isSeparator())
            continue;
        CommandState state;
        // An action needs both a target that decides its state and an enabled state, so a command
        // nobody handles is greyed.
        a->setEnabled(OnUpdateCommand(a->objectName().toInt(), state) && state.enabled);
    }
}

void CJobView::UpdateDeleteCommand(CommandState& state) {
    state.enabled = GetSelectedRow() != -1;
}

bool CJobView::OnUpdateCommand(int id, CommandState& state) {
    CJobQueue* queue = jobQueue();
    switch (id) {
    case res::ID_JOB_MOVE_UP: {
        const auto rows = selectedRows();
        // The size is tested first because front() on an empty list is undefined. Exactly one row
        // may be selected, and row 0 has nowhere to go.
        state.enabled = rows.size() == 1 && rows.front() > 0;
        return true;
    }
    case res::ID_JOB_MOVE_DOWN: {
        const auto rows = selectedRows();
        // With four rows, row 2 passes (2 < 3) and row 3, the last, does not.
        state.enabled = rows.size() == 1 && rows.front() < rowCount() - 1;
        return true;
    }
    case res::ID_JOB_HOLD:
        // A null queue is caught before it is dereferenced, which leaves the command disabled.
        state.enabled = queue && CanHoldJobs(*queue, selectedJobs());
        return true;
    case res::ID_JOB_RELEASE:
        state.enabled = queue && CanReleaseJobs(*queue, selectedJobs());
        return true;
    case res::ID_CLEAR_STATUS:
    case res::ID_EDIT_PROPERTIES:
        state.enabled = GetSelectedRow() != -1;
        return true;
    case res::ID_WAKE:
        state.enabled = selectedRows().size() == 1;
        return true;
    default:
        return CZVListView::OnUpdateCommand(id, state);
    }
}

bool CJobView::OnCommand(int id) {
    switch (id) {
    case res::ID_JOB_MOVE_UP:
        MoveUp();
        return true;
    case res::ID_JOB_MOVE_DOWN:
        MoveDown();
        return true;
    case res::ID_JOB_HOLD:
        Hold();
        return true;
    case res::ID_JOB_RELEASE:
        Release();
        return true;
    case res::ID_CLEAR_STATUS:
        ClearStatus();
        return true;
    case res::ID_EDIT_PROPERTIES:
        Properties();
        return true;
    case res::ID_WAKE:
        Wake();
        return true;
    default:
        return CZVListView::OnCommand(id);
    }
}

void CJobView::DeleteSelected() {
    CJobQueue* queue = jobQueue();
    if (!queue || isEditingLabel() || GetSelectedRow() == -1)
        return;
    // Held from the question to the removal, so other threads that take this lock cannot change
    // the queue while the user is deciding. The same list of jobs is used for both.
    auto lock = queue->lock();
    const std::vector<CJob*> jobs = selectedJobs();
    const std::string question = RemoveJobsQuestion(*queue, jobs);
    // An empty question means there is nothing to ask about, and nothing is removed.
    if (question.empty())
        return;
    if (prompt().ask(question, Prompt::Buttons::YesNoCancel, Prompt::Icon::Question) !=
        Prompt::Answer::Yes)
        return;
    {
        WaitCursor wait;
        RemoveAskedJobs(*queue, jobs, prompt());
        DeleteSelectedRows();
    }
    // The current item may point to a job just removed, so it is emptied before the observers are
    // told that nothing is current.
    currentItem().Clear();
    broadcast(nullptr, HINT_CURRENT, nullptr);
}

void CJobView::Wake() {
    const auto rows = selectedRows();
    if (rows.size() != 1)
        return;
    // Every computer of the job.
    runWakeCommand(jobQueue(), jobAt(rows.front()), {}, m_wakeTransport, m_pause, prompt());
}

void CJobView::MoveUp() {
    move(true);
}
void CJobView::MoveDown() {
    move(false);
}

void CJobView::move(bool up) {
    CJobQueue* queue = jobQueue();
    const auto rows = selectedRows();
    if (!queue || rows.size() != 1)
        return;
    const int row = rows.front();
    // The limits of OnUpdateCommand are tested again, since MoveUp and MoveDown can be reached
    // without it.
    if (up ? row == 0 : row >= rowCount() - 1)
        return;
    WaitCursor wait;
    // The queue directory lock first, then the job queue lock.
    QueueDirectoryLock dirLock(queue->dataDir());
    auto lock = queue->lock();
    CJob* job = jobAt(row);
    if (!job)
        return;
    // The core rewrites the index without the job files; when it cannot,
    // the queue stays as it was and the user is told.
    if (!(up ? MoveJobUp(*queue, *job) : MoveJobDown(*queue, *job)))
        prompt().message(JobFileMessage(kFmtUnableToMoveJob, *job), Prompt::Icon::None);
    // The rows follow the queue order again; the job's row stays selected.
    setUpdatesEnabled(false);
    rowModel()->removeAll();
    FillRows(false);
    setUpdatesEnabled(true);
    // The job is found again by its pointer, because its row number has changed: a job moved up
    // from row 2 is now in row 1.
    CZVListItem item;
    item.SetType(ITEM_JOB);
    item.SetData(job);
    SelectItem(item);
}

void CJobView::Hold() {
    CJobQueue* queue = jobQueue();
    if (!queue)
        return;
    WaitCursor wait;
    // Same lock order as in move: directory first, then queue. Taking them the other way round in
    // one place could deadlock two threads.
    QueueDirectoryLock dirLock(queue->dataDir());
    auto lock = queue->lock();
    HoldJobs(*queue, selectedJobs(), prompt());
    redrawSelectedRows();
}

void CJobView::Release() {
    CJobQueue* queue = jobQueue();
    if (!queue)
        return;
    WaitCursor wait;
    QueueDirectoryLock dirLock(queue->dataDir());
    auto lock = queue->lock();
    ReleaseJobs(*queue, selectedJobs(), prompt());
    redrawSelectedRows();
}

void CJobView::ClearStatus() {
    CJobQueue* queue = jobQueue();
    if (!queue)
        return;
    {
        WaitCursor wait;
        QueueDirectoryLock dirLock(queue->dataDir());
        auto lock = queue->lock();
        ClearJobStatus(*queue, selectedJobs(), prompt());
        redrawSelectedRows();
    }
    // The inner block has ended by now, so the wait cursor and both locks taken here are released
    // before the observers refresh.
    broadcast(this, HINT_REFRESH, nullptr);
}

void CJobView::Properties() {
    CJobQueue* queue = jobQueue();
    if (!queue)
        return;
    auto lock = queue->lock();
    // The sheet shows one job, so a wider selection is first reduced to the focused row.
    const int row = SelectOnly(GetFocusedRow());
    CJob* job = jobAt(row);
    if (!job)
        return;
    const QString title = propertiesTitle(job->szDesc.str());
    // Read-only: nothing is written afterwards.
    if (m_propertiesSheet)
        m_propertiesSheet(this, job->set, queue->mutex(), title);
    else
        showSetProperties(this, job->set, queue->mutex(), true, title);
}

bool CJobView::OnEndLabelEdit(int row, const std::optional<QString>& text) {
    CZVListView::OnEndLabelEdit(row, text);
    CJobQueue* queue = jobQueue();
    if (!queue)
        return false;
    WaitCursor wait;
    QueueDirectoryLock dirLock(queue->dataDir());
    auto lock = queue->lock();
    CJob* job = jobAt(row);
    // Without text, or with an empty one, the description stays as it was.
    if (!job || !text || text->isEmpty())
        return false;
    const QByteArray bytes = text->toLatin1();
    // A description that is too long is refused with a message; the
    // editor keeps it for mending.
    if (bytes.size() > kMaxJobDescription)
        keepLabelEditorOn(row, *text);
    return RenameJob(*queue, *job, std::string_view(bytes.constData(), std::size_t(bytes.size())),
                     prompt());
}

// Dropping sets.

bool CJobView::CanDrop(const ZVItemList& items, int) {
    if (!currentItem().IsType(ITEM_SET) || items.empty() || !items.front())
        return false;
    return items.front()->IsType(ITEM_SET) || items.front()->IsType(ITEM_COMPUTER);
}

void CJobView::Drop(const ZVItemList& items, int) {
    CJobQueue* queue = jobQueue();
    if (!queue)
        return;
    // The job queue lock first, then the set collection lock.
    auto queueLock = queue->lock();
    // Declared outside the condition so that the lock, once taken, lasts to the end of the drop.
    // Without a collection it stays empty and locks nothing.
    std::unique_lock<std::recursive_mutex> setsLock;
    if (m_collection)
        setsLock = std::unique_lock(m_collection->setsLock());

    AddToQueueContext context{.queue = *queue,
                              .prompt = prompt(),
                              .poller = processStatusPoller(),
                              .saveSet = {},
                              .revalidate = m_imageCheck,
                              .reviewBaseImage = {}};
    if (m_collection) {
        CZQDoc* doc = m_collection;
        // Set only when there is a collection; otherwise saveSet stays an empty function.
        context.saveSet = [doc](CSet& set) { return doc->SaveSet(set, false); };
    }
    context.reviewBaseImage = [this](CSet& set) {
        if (m_reviewBaseImage)
            return m_reviewBaseImage(this, set);
        // The sheet needs a mutex in any case, so a local one stands in when there is no
        // collection. With a collection, its lock is already held by this thread, which a
        // recursive mutex allows it to take again.
        std::recursive_mutex own;
        std::recursive_mutex& lock = m_collection ? m_collection->setsLock() : own;
        return showSetProperties(this, set, lock, false, propertiesTitle(set.szName.str()),
                                 SetSheetPage::General);
    };
    for (const auto& item : items) {
        if (!item || !item->IsType(ITEM_SET) || !item->GetData())
            break;
        // The first failure ends the drop. If the second of three sets is refused, the first has
        // already been passed to the queue and is not taken back here, and the third is not tried.
        if (!AddSetToQueue(*static_cast<CSet*>(item->GetData()), context))
            break;
    }
}

} // namespace obrix
