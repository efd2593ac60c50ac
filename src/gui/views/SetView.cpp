/*
 * Shows the open sets as rows and runs the commands on them: save, close, delete, rename,
 * properties and adding to the job queue. A row holds only the address of its CSet, so the code
 * looks that address up in the collection before using it. Selecting a row copies it into
 * currentItem() and broadcasts HINT_CURRENT, which tells the other views which set to show;
 * closing and deleting end by announcing whatever is selected then. The collection's setsLock()
 * guards the sets and has to be recursive, because methods that hold it call others that take it
 * again.
 */
#include "views/SetView.h"

#include "app/WaitCursor.h"
#include "resources/TextConversion.h"

#include "app/MessageBoxPrompt.h"
#include "base/Prompt.h"
#include "document/ZQDoc.h"
#include "model/Set.h"
#include "monitor/StatusPoller.h"
#include "queue/AddToQueue.h"
#include "queue/JobQueue.h"
#include "resources/Pictures.h"
#include "resources/ResourceIds.h"
#include "setsheet/SetPropSheet.h"
#include "views/ZVRowModel.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMouseEvent>

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace obrix {

namespace {

QString S(const char* text) {
    return QString::fromLatin1(text);
}

// The current directory as it was, put back when the scope ends: the file
// dialogs of a save may move it, and the data directory is the current one.
class KeepDirectory {
public:
    // Assigned in the body because m_ec is declared after m_dir and would not be constructed yet
    // in an initializer for m_dir.
    KeepDirectory() { m_dir = std::filesystem::current_path(m_ec); }
    ~KeepDirectory() {
        std::error_code ec;
        // If the starting directory could not be read, m_ec is set and nothing is restored. The
        // error_code overloads keep the destructor from throwing on a failed change of directory.
        if (!m_ec && std::filesystem::current_path(ec) != m_dir)
            std::filesystem::current_path(m_dir, ec);
    }
    KeepDirectory(const KeepDirectory&) = delete;
    KeepDirectory& operator=(const KeepDirectory&) = delete;

private:
    std::filesystem::path m_dir;
    std::error_code m_ec;
};

// The inserted text is not scanned again, so a percent sign in a set's name stays as typed: a name
// of 50%s in "delete '%s'?" gives "delete '50%s'?".
std::string formatted(const char* format, std::string_view arg) {
    return QString::fromLatin1(format).replace(S("%s"), fromRecordText(arg)).toStdString();
}

} // namespace

CSetView::CSetView(ViewBroadcast* document, QWidget* parent) : CZVListView(document, parent) {
    setObjectName(QStringLiteral("SetView"));
    setColumns({QStringLiteral("Sets")});
    header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { broadcastSelection(); });
    // Only the interval is set here. setCollection starts the timer if the view is already
    // visible, otherwise showEvent does.
    m_firstRunTimer.setInterval(1000);
    connect(&m_firstRunTimer, &QTimer::timeout, this, &CSetView::firstRunTick);
}

CSetView::~CSetView() = default;

void CSetView::setCollection(CZQDoc* collection) {
    m_collection = collection;
    // A job queue that failed to load is taken as the sign of a first run, which makes
    // firstRunTick offer a new set.
    m_firstRun = collection && collection->queueLoadFailed();
    if (m_firstRun && isVisible())
        m_firstRunTimer.start();
}

Prompt& CSetView::prompt() const {
    return m_services.prompt ? *m_services.prompt : consolePrompt();
}

// The set of a row while it is still open, or none.
CSet* CSetView::setOfRow(int row) const {
    // Returns null for a row out of range as well as for a set that has left the collection, so
    // callers need a single check. The lock taken below ends with this call; callers that go on
    // using the set hold setsLock() themselves.
    if (row < 0 || row >= rowCount())
        return nullptr;
    auto* set = static_cast<CSet*>(rowData(row));
    // Without a collection (tools, tests) the rows are taken as they are.
    if (!m_collection)
        return set;
    std::lock_guard lock(m_collection->setsLock());
    return m_collection->sets().contains(set) ? set : nullptr;
}

std::unique_ptr<CZVListItem> CSetView::CreateRowItem(int row) {
    CSet* set = setOfRow(row);
    if (!set)
        return nullptr;
    auto item = std::make_unique<CZVListItem>();
    item->SetType(ITEM_SET);
    item->SetData(set);
    // Starts out owning nothing, since without a collection there is no mutex to lock.
    std::unique_lock<std::recursive_mutex> lock;
    if (m_collection)
        lock = std::unique_lock(m_collection->setsLock());
    item->SetText(set->szName.str());
    item->SetImage(res::IMG_STACK_WHITE);
    return item;
}

// The items carry just type and address. Name and icon are fetched through CreateRowItem when a
// cell is asked for, so a renamed set needs a repaint and not a refill.
void CSetView::FillRows(bool updateOnly) {
    if (!m_collection)
        return;
    std::lock_guard lock(m_collection->setsLock());
    for (CSet& set : m_collection->sets()) {
        CZVListItem item;
        item.SetType(ITEM_SET);
        item.SetData(&set);
        AddOrUpdateRow(item, updateOnly);
    }
}

bool CSetView::IsRowValid(int, void* data) {
    if (!m_collection)
        return true;
    std::lock_guard lock(m_collection->setsLock());
    return m_collection->sets().contains(static_cast<CSet*>(data));
}

QString CSetView::GetCellText(int row, int column, void*) {
    if (column != 0)
        return {};
    auto item = CreateRowItem(row);
    // No item means the row's set is no longer open, and the placeholder stands in until the row
    // goes.
    if (!item)
        return S("< working... >");
    return fromRecordText(item->GetText());
}

int CSetView::GetCellImage(int row, void*) {
    auto item = CreateRowItem(row);
    return item ? item->GetImage() : res::IMG_STACK_WHITE;
}

void CSetView::OnUpdate(DocumentObserver*, int hint, const CZVViewItem* item) {
    // The set list follows nobody: it only takes up sets that join.
    if (hint != HINT_SET_ADDED || !item)
        return;
    // The new set becomes current before its row is selected. The broadcast at the end is needed
    // even though selecting can broadcast too: if the row was already selected, no
    // selectionChanged signal is raised.
    currentItem().CopyFrom(*item);
    if (FindRow(item->GetData()) == -1)
        InsertRow(*item);
    SelectItem(*item);
    broadcast(this, HINT_CURRENT, &currentItem());
}

void CSetView::OnSetFocus() {
    broadcast(this, HINT_CURRENT, &currentItem());
}

void CSetView::OnStatusChanged(int) {
    // The rows show no queue data: the poller's changes leave them alone.
}

void CSetView::broadcastSelection() {
    // An empty selection leaves currentItem() as it was. Code that takes away the current set must
    // therefore call clearCurrent or announceSelection.
    const int row = GetSelectedRow();
    if (row == -1)
        return;
    // Held to the end of the method, so the set stays in the collection while its file name is
    // read and the observers handle the broadcast.
    std::unique_lock<std::recursive_mutex> lock;
    if (m_collection)
        lock = std::unique_lock(m_collection->setsLock());
    auto item = CreateRowItem(row);
    if (!item)
        return;
    auto* set = static_cast<CSet*>(item->GetData());
    // The document names the selected set; a set with a file also goes to
    // the recent-file list.
    if (m_collection && !set->szFile.empty())
        m_collection->saveDocument(set->szFile);
    currentItem().CopyFrom(*item);
    broadcast(this, HINT_CURRENT, &currentItem());
}

void CSetView::clearCurrent() {
    // Observers get a null item here, in contrast to the address of currentItem() that they get
    // when a set is current.
    currentItem().Clear();
    broadcast(this, HINT_CURRENT, nullptr);
}

void CSetView::resizeEvent(QResizeEvent* event) {
    CZVListView::resizeEvent(event);
    header()->resizeSection(0, viewport()->width());
}

void CSetView::showEvent(QShowEvent* event) {
    CZVListView::showEvent(event);
    // Starting a running timer would begin its interval afresh, so showing the view repeatedly
    // could put off the tick.
    if (m_firstRun && !m_firstRunTimer.isActive())
        m_firstRunTimer.start();
}

void CSetView::mouseDoubleClickEvent(QMouseEvent* event) {
    QTreeView::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton && indexAt(event->position().toPoint()).isValid())
        commandProperties();
}

// Commands.

bool CSetView::OnCommand(int id) {
    // The result tells the caller whether the command was taken, not whether it succeeded: a save
    // that fails or is cancelled still returns true.
    switch (id) {
    case res::ID_FILE_CLOSE:
        commandClose();
        return true;
    case res::ID_FILE_SAVE:
        commandSave(false);
        return true;
    case res::ID_FILE_SAVE_AS:
        commandSave(true);
        return true;
    case res::ID_FILE_SAVE_ALL:
        commandSaveAll();
        return true;
    case res::ID_ADD_TO_JOB_QUEUE:
        commandAddToQueue();
        return true;
    case res::ID_EDIT_PROPERTIES:
        commandProperties();
        return true;
    default:
        return CZVListView::OnCommand(id);
    }
}

bool CSetView::OnUpdateCommand(int id, CommandState& state) {
    switch (id) {
    // Delete gets its enable rule here but has no case in OnCommand, so running it is left to
    // CZVListView. Returning true means that this view knows the command, and runMenuCommand
    // relies on that to decide whether to look further.
    case res::ID_EDIT_DELETE:
    case res::ID_EDIT_PROPERTIES:
    case res::ID_ADD_TO_JOB_QUEUE:
    case res::ID_FILE_CLOSE:
    case res::ID_FILE_SAVE:
    case res::ID_FILE_SAVE_AS:
        state.enabled = GetSelectedRow() != -1;
        return true;
    // Save All works on the rows and not on the selection, so one row is enough to enable it.
    case res::ID_FILE_SAVE_ALL:
        state.enabled = rowCount() > 0;
        return true;
    default:
        return CZVListView::OnUpdateCommand(id, state);
    }
}

QMenu* CSetView::GetContextMenu() {
    // The menu is built on the first call and owned by the view; later calls only refresh the
    // enabled states below. An id of 0 in the table stands for a separator.
    if (!m_menu) {
        m_menu = new QMenu(S("Set Popup"), this);
        m_menu->setObjectName(res::idName(res::IDR_SET_POPUP));
        const std::pair<int, const char*> entries[] = {
            {res::ID_FILE_NEW_SET, "&New"},
            {res::ID_EDIT_DELETE, "&Delete"},
            {res::ID_EDIT_RENAME, "Rena&me"},
            {0, nullptr},
            {res::ID_FILE_SAVE, "&Save"},
            {res::ID_FILE_SAVE_AS, "Save &As..."},
            {res::ID_FILE_CLOSE, "&Close"},
            {0, nullptr},
            {res::ID_ADD_TO_JOB_QUEUE, "Add to &Job Queue"},
            {res::ID_EDIT_PROPERTIES, "&Properties"},
        };
        for (const auto& [id, text] : entries) {
            if (id == 0) {
                m_menu->addSeparator();
                continue;
            }
            QAction* a = m_menu->addAction(S(text));
            a->setObjectName(res::idName(id));
            // A plain copy, because a structured binding cannot be captured by a lambda before
            // C++20.
            const int command = id;
            connect(a, &QAction::triggered, this, [this, command] { runMenuCommand(command); });
        }
    }
    // The same enable rules as the main menu's.
    for (QAction* a : m_menu->actions()) {
        if (a->isSeparator())
            continue;
        const int id = a->objectName().toInt();
        CommandState state;
        if (OnUpdateCommand(id, state))
            a->setEnabled(state.enabled);
        else
            a->setEnabled(id == res::ID_FILE_NEW_SET && m_collection);
    }
    return m_menu;
}

// A popup command goes the way of the main window's routing: this view,
// then the document.
void CSetView::runMenuCommand(int id) {
    CommandState state;
    // The state is asked for again at the moment of the click, as the selection may have changed
    // since the menu was filled. A command that this view knows but has disabled stops here and is
    // not passed on.
    if (OnUpdateCommand(id, state)) {
        if (state.enabled)
            OnCommand(id);
        return;
    }
    if (id == res::ID_FILE_NEW_SET) {
        if (m_services.newSetCommand)
            m_services.newSetCommand();
        else if (m_collection)
            m_collection->commandNewSet();
    }
}

void CSetView::notifyPoller() {
    if (CStatusPoller* poller = processStatusPoller())
        poller->NotifyWindows();
}

bool CSetView::saveRow(int row, bool chooseName) {
    // Callers have checked m_collection, which is used below without a test. A row whose set is
    // gone counts as not saved.
    auto item = CreateRowItem(row);
    if (!item)
        return false;
    KeepDirectory keep;
    std::lock_guard lock(m_collection->setsLock());
    auto* set = static_cast<CSet*>(item->GetData());
    // Read before SaveSet, which receives the set itself and may change it. With chooseName, or
    // with no file yet, a false result can simply mean that the user cancelled the dialog, so no
    // error is shown.
    const bool hadFile = !set->szFile.empty();
    const bool saved = m_collection->SaveSet(*set, chooseName);
    if (saved)
        notifyPoller();
    else if (!chooseName && hadFile)
        // No dialog was shown, so this was the write itself: say so rather
        // than leave the user believing the set is on disk.
        prompt().message(kMsgErrorSavingSetFile, Prompt::Icon::Error);
    return saved;
}

bool CSetView::commandSave(bool chooseName) {
    const int row = GetSelectedRow();
    if (row == -1 || !m_collection)
        return false;
    return saveRow(row, chooseName);
}

bool CSetView::commandSaveAll() {
    if (!m_collection)
        return false;
    // One failure does not stop the loop: the remaining rows are still saved, and the result is
    // true only if each save succeeded. An empty list gives true.
    bool all = true;
    for (int row = 0; row < rowCount(); ++row)
        if (!saveRow(row, false))
            all = false;
    return all;
}

void CSetView::commandClose() {
    if (!m_collection)
        return;
    m_collection->newDocument();
    bool closedAny = false;
    // Removing a row shifts those below it, so the selected row is looked up anew on each turn
    // instead of walking a list of indexes. Cancel or a failed save ends the loop with that set
    // still open, while sets closed on earlier turns stay closed.
    for (;;) {
        const int row = GetSelectedRow();
        if (row == -1)
            break;
        CSet* set = setOfRow(row);
        if (set) {
            std::unique_lock lock(m_collection->setsLock());
            if (set->bModified) {
                const auto answer =
                    prompt().ask(formatted(kFmtSaveChanges, set->szName.view()),
                                 Prompt::Buttons::YesNoCancel, Prompt::Icon::Question);
                if (answer == Prompt::Answer::Cancel)
                    break;
                if (answer == Prompt::Answer::Yes && !m_collection->SaveSet(*set, false)) {
                    prompt().message(kMsgErrorSavingSetFile, Prompt::Icon::Error);
                    break;
                }
            }
            // From here on `set` serves only as an address to compare with the current item and
            // must not be followed.
            m_collection->sets().remove(set);
        }
        rowModel()->removeRowAt(row);
        closedAny = true;
        // No view may show the closed set's computers while a later
        // question keeps the event loop running.
        if (currentItem().GetData() == set)
            clearCurrent();
    }
    // Nothing was closed, so the current item still holds and needs no new broadcast.
    if (!closedAny)
        return;
    {
        std::lock_guard lock(m_collection->setsLock());
        if (m_collection->sets().empty())
            m_collection->newDocument();
    }
    announceSelection();
}

void CSetView::DeleteSelected() {
    if (isEditingLabel() || !m_collection)
        return;
    const std::vector<int> rows = selectedRows();
    if (rows.empty())
        return;
    // Several sets are confirmed once, before anything is removed; a single one is confirmed
    // inside the loop, where its name can be read under the lock.
    if (rows.size() > 1 &&
        prompt().ask("Are you sure you want to delete the selected sets?",
                     Prompt::Buttons::YesNoCancel, Prompt::Icon::Question) != Prompt::Answer::Yes)
        return;
    // The rows stay in the view until DeleteSelectedRows after the loop, which keeps the collected
    // indexes valid while the sets go.
    for (int row : rows) {
        CSet* set = setOfRow(row);
        if (!set)
            continue;
        std::string file;
        {
            std::lock_guard lock(m_collection->setsLock());
            if (rows.size() == 1) {
                // A set without a name is shown by its file, so that the question does not quote
                // an empty string.
                const std::string_view shown =
                    set->szName.empty() ? std::string_view(set->szFile) : set->szName.view();
                if (prompt().ask(formatted("Are you sure you want to delete '%s'?", shown),
                                 Prompt::Buttons::YesNoCancel,
                                 Prompt::Icon::Question) != Prompt::Answer::Yes)
                    return;
            }
            // Copied while the set is still in the collection, because the path is needed after
            // the removal.
            file = set->szFile;
            m_collection->sets().remove(set);
        }
        if (currentItem().GetData() == set)
            clearCurrent();
        std::error_code ec;
        // A file that is already gone is no error: with exists() false, the removal is not tried.
        if (!file.empty() && std::filesystem::exists(file, ec) &&
            !std::filesystem::remove(file, ec)) {
            prompt().message("Error deleting set file", Prompt::Icon::None);
            return;
        }
    }
    DeleteSelectedRows();
    announceSelection();
}

void CSetView::announceSelection() {
    // The row left selected is the current set, so that the computer list
    // shows what the selection says; with none selected nothing is current.
    if (GetSelectedRow() != -1 && CreateRowItem(GetSelectedRow()))
        broadcastSelection();
    else
        clearCurrent();
}

bool CSetView::OnEndLabelEdit(int row, const std::optional<QString>& text) {
    if (!m_collection || !text)
        return false;
    std::lock_guard lock(m_collection->setsLock());
    CSet* set = setOfRow(row);
    if (!set)
        return false;
    // The editor is kept open with the rejected text before the message appears, so the user can
    // shorten the name instead of typing it again. An absent text has returned above and changes
    // nothing.
    if (text->size() > kMaxSetNameLength) {
        keepLabelEditorOn(row, *text);
        prompt().message(
            QString::asprintf("Error: Maximum set name length is %d characters", kMaxSetNameLength)
                .toStdString(),
            Prompt::Icon::Exclamation);
        return false;
    }
    set->szName.assign(text->toLatin1().toStdString());
    // Marks the set as changed, which makes commandClose ask about saving it. The rename itself
    // writes no file.
    set->bModified = 1;
    broadcast(this, HINT_REFRESH, nullptr);
    viewport()->update();
    return true;
}

void CSetView::commandProperties() {
    if (!m_collection)
        return;
    // Held while the sheet is open, and the same mutex is handed to the sheet. The recursive type
    // lets CreateRowItem take it again below.
    std::lock_guard lock(m_collection->setsLock());
    // Works on the focused row, which becomes the only selected one, so the sheet and the
    // selection agree.
    const int row = SelectOnly(GetFocusedRow());
    auto item = CreateRowItem(row);
    if (!item || !item->IsType(ITEM_SET))
        return;
    auto* set = static_cast<CSet*>(item->GetData());
    if (openPropertySheet(*set, false)) {
        RedrawRow(row);
        broadcast(this, HINT_REFRESH, nullptr);
    }
}

// Needs a collection, since its lock is passed on; both callers make sure of that. True leads
// commandProperties to redraw the row, and in adding to the queue it is the answer of the
// base-image review, which shows the General page alone.
bool CSetView::openPropertySheet(CSet& set, bool generalOnly) {
    const QString title = S("Properties of %1").arg(fromRecordText(set.szName.view()));
    if (m_services.propertySheet)
        return m_services.propertySheet(window(), set, m_collection->setsLock(), title,
                                        generalOnly);
    return showSetProperties(window(), set, m_collection->setsLock(), false, title,
                             generalOnly ? SetSheetPage::General : SetSheetPage::All);
}

bool CSetView::commandAddToQueue() {
    if (!m_collection)
        return false;
    CJobQueue* queue = m_services.queue ? m_services.queue : processJobQueue();
    if (!queue)
        return false;
    // Kept until AddSetToQueue returns, so the set cannot be taken out under this lock elsewhere
    // while it is being queued. The callbacks run within that call, which is why they may capture
    // the document and this view by plain pointer.
    std::lock_guard lock(m_collection->setsLock());
    CSet* set = setOfRow(GetSelectedRow());
    if (!set)
        return false;
    CZQDoc* doc = m_collection;
    AddToQueueContext context{*queue, prompt(), processStatusPoller(), {}, {}, {}};
    context.saveSet = [doc](CSet& s) { return doc->SaveSet(s, false); };
    context.reviewBaseImage = [this](CSet& s) { return openPropertySheet(s, true); };
    WaitCursor wait;
    return AddSetToQueue(*set, context);
}

void CSetView::firstRunTick() {
    if (!m_firstRun || !m_collection) {
        m_firstRunTimer.stop();
        return;
    }
    {
        // While sets are open the timer keeps ticking and the offer waits. The block releases the
        // lock before the new-set command runs.
        std::lock_guard lock(m_collection->setsLock());
        if (!m_collection->sets().empty())
            return;
    }
    window()->repaint();
    // Cleared, and the timer stopped, before the command: if that command runs an event loop of
    // its own, another tick must not start it a second time.
    m_firstRun = false;
    m_firstRunTimer.stop();
    if (m_services.newSetCommand)
        m_services.newSetCommand();
    else
        m_collection->commandNewSet();
}

} // namespace obrix
