#include "views/ZQListView.h"

#include "resources/TextConversion.h"

#include "aliases/AliasList.h"
#include "app/MessageBoxPrompt.h"
#include "app/StatusPollerControl.h"
#include "base/SettingsKeys.h"
#include "base/SettingsStore.h"
#include "dialogs/AliasDialog.h"
#include "dialogs/ComputerPropertiesDlg.h"
#include "dialogs/CoreAliasStore.h"
#include "dialogs/CurrentStatusDlg.h"
#include "dialogs/PasswordDialogs.h"
#include "dialogs/RemoteCommandDlg.h"
#include "document/ZQDoc.h"
#include "model/ComputerListTexts.h"
#include "model/Set.h"
#include "queue/Job.h"
#include "queue/JobQueue.h"
#include "remote/JobTargets.h"
#include "remote/PasswordArea.h"
#include "remote/RemoteProcedures.h"
#include "remote/RemoteTransport.h"
#include "resources/Pictures.h"
#include "resources/ResourceIds.h"
#include "views/ZVRowModel.h"

#include <QApplication>
#include <QHeaderView>
#include <QMenu>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace obrix {

namespace {

constexpr int kMaxComputerName = 15;
constexpr int kMaxPopupAliases = 25;

int compareNoCase(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const int ca = std::tolower(static_cast<unsigned char>(a[i]));
        const int cb = std::tolower(static_cast<unsigned char>(b[i]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int compareAddress(const IpAddress& a, const IpAddress& b) {
    return std::memcmp(a.bytes.data(), b.bytes.data(), a.bytes.size());
}

// The sort keys of a field, first to last.
int compareBy(int field, const CComputer& a, const CComputer& b) {
    const int name = compareNoCase(a.szName.view(), b.szName.view());
    const int alias = compareNoCase(a.szAlias.view(), b.szAlias.view());
    const int addr = compareAddress(a.netAddr, b.netAddr);
    switch (field) {
    case CZQListView::FIELD_NAME:
        return name ? name : alias ? alias : addr;
    case CZQListView::FIELD_ALIAS:
        return alias ? alias : name ? name : addr;
    case CZQListView::FIELD_ADDRESS:
        return addr ? addr : name ? name : alias;
    case CZQListView::FIELD_STATUS: {
        const int st = compareNoCase(a.status.szStatus.view(), b.status.szStatus.view());
        return st ? st : name ? name : alias;
    }
    default:
        return 0;
    }
}

QString addressText(const CSet& set, const CComputer& c) {
    // The choice byte is compared whole: with the prompt bit set a DHCP set
    // shows addresses.
    if (set.fTcpIp == 1)
        return QStringLiteral("<DHCP>");
    if (set.fTcpIp == 0)
        return {};
    if (c.netAddr.isZero())
        return QStringLiteral("< Unspecified ! >");
    const auto& b = c.netAddr.bytes;
    return QStringLiteral("%1.%2.%3.%4").arg(b[0]).arg(b[1]).arg(b[2]).arg(b[3]);
}

QString columnSection(const QString& setName) {
    return fromRecordText(settings::kSectionColumns) + QLatin1Char('\\') + setName;
}

// The wait cursor stays up during a remote request but not over its dialogs.
class CursorFreePassword final : public PasswordCheck {
public:
    explicit CursorFreePassword(PasswordCheck& inner) : m_inner(inner) {}
    bool ask() override {
        QApplication::restoreOverrideCursor();
        const bool ok = m_inner.ask();
        QApplication::setOverrideCursor(Qt::WaitCursor);
        return ok;
    }
    std::optional<RemoteAuthKey> remoteKey() const override { return m_inner.remoteKey(); }

private:
    PasswordCheck& m_inner;
};

class CursorFreeCommandLine final : public CommandLinePrompt {
public:
    explicit CursorFreeCommandLine(CommandLinePrompt& inner) : m_inner(inner) {}
    std::optional<std::string> chooseCommandLine() override {
        QApplication::restoreOverrideCursor();
        auto line = m_inner.chooseCommandLine();
        QApplication::setOverrideCursor(Qt::WaitCursor);
        return line;
    }

private:
    CommandLinePrompt& m_inner;
};

} // namespace

// Computer list.

CZQListView::CZQListView(ViewBroadcast* document, QWidget* parent)
    : CZVListView(document, parent) {
    setObjectName(QStringLiteral("ComputerView"));
    m_setColumns = {QStringLiteral("SetView"),
                    {{QStringLiteral("Computer Name"), 120, 120, FIELD_NAME},
                     {QStringLiteral("Alias"), 120, 120, FIELD_ALIAS},
                     {QStringLiteral("IP Address"), 250, 250, FIELD_ADDRESS}}};
    m_jobColumns = {QStringLiteral("JobView"),
                    {{QStringLiteral("Computer Name"), 120, 120, FIELD_NAME},
                     {QStringLiteral("Alias"), 120, 120, FIELD_ALIAS},
                     {QStringLiteral("Status"), 250, 250, FIELD_STATUS}}};
    m_active = &m_setColumns;
    chooseColumnSet();
}

CZQListView::~CZQListView() {
    takeWidthsFromControl();
    if (m_created)
        storeColumnWidths();
    delete m_contextMenu.data();
}

void CZQListView::setServices(ComputerViewServices services) {
    m_services = std::move(services);
    loadColumnWidths();
}

// Column sets.

void CZQListView::loadColumnWidths() {
    for (ColumnSet* set : {&m_setColumns, &m_jobColumns})
        for (Column& c : set->columns) {
            const int stored = m_services.settings
                                   ? m_services.settings->readInt(
                                         columnSection(set->name).toStdString(),
                                         c.title.toStdString(), 0)
                                   : 0;
            c.width = stored > 0 ? stored : c.defaultWidth;
        }
    m_created = true;
    if (m_active)
        for (int i = 0; i < m_active->columns.size(); ++i)
            header()->resizeSection(i, m_active->columns[i].width);
}

void CZQListView::storeColumnWidths() {
    if (!m_services.settings)
        return;
    for (const ColumnSet* set : {&m_setColumns, &m_jobColumns})
        for (const Column& c : set->columns)
            m_services.settings->writeInt(columnSection(set->name).toStdString(),
                                          c.title.toStdString(), c.width);
}

void CZQListView::takeWidthsFromControl() {
    if (!m_active || rowModel()->columns().size() != m_active->columns.size())
        return;
    for (int i = 0; i < m_active->columns.size(); ++i)
        m_active->columns[i].width = header()->sectionSize(i);
}

void CZQListView::chooseColumnSet() {
    takeWidthsFromControl();
    m_active = isJobMode() ? &m_jobColumns : &m_setColumns;
    QStringList titles;
    QVector<int> widths;
    for (const Column& c : m_active->columns) {
        titles << c.title.left(63);
        widths << c.width;
    }
    CZVListView::setColumns(titles, widths);
}

// Modes and locks.

bool CZQListView::isSetMode() const { return currentItem().IsType(ITEM_SET); }
bool CZQListView::isJobMode() const { return currentItem().IsType(ITEM_JOB); }

std::unique_lock<std::recursive_mutex> CZQListView::lockSets() {
    if (!m_services.collection)
        return {};
    return std::unique_lock(m_services.collection->setsLock());
}

std::unique_lock<std::recursive_mutex> CZQListView::lockQueue() {
    CJobQueue* q = m_services.queue ? m_services.queue : processJobQueue();
    if (!q)
        return {};
    return std::unique_lock(q->mutex());
}

CZQListView::Locks CZQListView::lockBoth() {
    // The set collection lock always comes before the job queue lock.
    auto sets = lockSets();
    auto queue = lockQueue();
    return {std::move(sets), std::move(queue)};
}

CSet* CZQListView::shownSet() {
    if (isSetMode()) {
        auto* set = static_cast<CSet*>(currentItem().GetData());
        if (set && m_services.collection && m_services.collection->sets().contains(set))
            return set;
        return nullptr;
    }
    if (CJob* job = shownJob())
        return &job->set;
    return nullptr;
}

CJob* CZQListView::shownJob() {
    if (!isJobMode())
        return nullptr;
    CJobQueue* q = m_services.queue ? m_services.queue : processJobQueue();
    auto* job = static_cast<CJob*>(currentItem().GetData());
    return job && q && q->contains(job) ? job : nullptr;
}

std::vector<CComputer*> CZQListView::selectedComputers() {
    std::vector<CComputer*> out;
    CSet* set = shownSet();
    if (!set)
        return out;
    for (int row : selectedRows())
        if (CComputer* c = rowComputer(row); c && set->lstComputers.contains(c))
            out.push_back(c);
    return out;
}

void CZQListView::markChanged() {
    if (!isSetMode())
        return;
    if (CSet* set = shownSet())
        set->bModified = 1;
}

// Rows.

std::unique_ptr<CZVListItem> CZQListView::CreateRowItem(int row) {
    if (row < 0 || row >= rowCount())
        return nullptr;
    auto locks = lockBoth();
    CComputer* c = rowComputer(row);
    CSet* set = shownSet();
    if (!c || !set || !set->lstComputers.contains(c))
        return nullptr;
    auto item = std::make_unique<CZVListItem>();
    item->SetType(ITEM_COMPUTER);
    item->SetData(c);
    item->SetText(c->szName.str());
    return item;
}

bool CZQListView::IsRowValid(int, void* data) {
    auto locks = lockBoth();
    CSet* set = shownSet();
    return set && set->lstComputers.contains(static_cast<CComputer*>(data));
}

void CZQListView::sortComputers(CSet& set) {
    if (!m_active || sortColumn() < 0 || sortColumn() >= m_active->columns.size())
        return;
    const int field = m_active->columns[sortColumn()].field;
    // Stable: equal computers keep their order. The set is not marked changed.
    set.lstComputers.sort(
        [field](const CComputer& a, const CComputer& b) { return compareBy(field, a, b) < 0; });
}

void CZQListView::FillRows(bool updateOnly) {
    auto locks = lockBoth();
    if (!updateOnly)
        chooseColumnSet();
    CSet* set = shownSet();
    if (!set) {
        rowModel()->removeAll();
        return;
    }
    if (isJobMode() && set->lstComputers.empty()) {
        currentItem().Clear();
        rowModel()->removeAll();
        return;
    }
    sortComputers(*set);
    for (CComputer& c : set->lstComputers) {
        CZVListItem item;
        item.SetType(ITEM_COMPUTER);
        item.SetData(&c);
        AddOrUpdateRow(item, updateOnly);
    }
}

QString CZQListView::GetCellText(int, int column, void* data) {
    if (!data)
        return QStringLiteral("< working... >");
    auto locks = lockBoth();
    CSet* set = shownSet();
    auto* c = static_cast<CComputer*>(data);
    // A row is only read while its computer is still listed: the poller may
    // have dropped the job since the last check.
    if (!set || !set->lstComputers.contains(c))
        return {};
    switch (column) {
    case 0:
        return fromRecordText(c->szName.view());
    case 1:
        return fromRecordText(c->szAlias.view());
    case 2:
        return isJobMode() ? fromRecordText(c->status.szStatus.view()) : addressText(*set, *c);
    default:
        return {};
    }
}

int CZQListView::GetCellImage(int, void* data) {
    auto locks = lockBoth();
    CSet* set = shownSet();
    auto* c = static_cast<CComputer*>(data);
    if (!c || !set || !set->lstComputers.contains(c))
        return res::IMG_COMPUTER_WHITE;
    int image = res::IMG_COMPUTER_CYAN;
    switch (c->status.fStatus) {
    case status_code::kNone:
        image = res::IMG_COMPUTER_WHITE;
        break;
    case status_code::kFinished:
        image = res::IMG_COMPUTER_GREEN;
        break;
    case status_code::kFailed:
        image = res::IMG_COMPUTER_RED;
        break;
    default:
        break;
    }
    if (c->status.bSlave == 0)
        image += 4;
    return image;
}

void CZQListView::OnUpdate(DocumentObserver* sender, int hint, const CZVViewItem* item) {
    // Sets that join are shown once the set list makes one current.
    if (hint == HINT_SET_ADDED)
        return;
    CZVListView::OnUpdate(sender, hint, item);
}

// Label editing of the computer name.

bool CZQListView::OnBeginLabelEdit(int row) {
    if (!isSetMode())
        return false;
    return CZVListView::OnBeginLabelEdit(row);
}

bool CZQListView::OnEndLabelEdit(int row, const std::optional<QString>& text) {
    CZVListView::OnEndLabelEdit(row, text);
    if (!text || text->isEmpty())
        return false;
    auto lock = lockSets();
    CComputer* c = rowComputer(row);
    CSet* set = shownSet();
    if (!c || !set || !set->lstComputers.contains(c))
        return false;
    if (text->size() > kMaxComputerName) {
        const std::string msg = "Error: Maximum computer name length is " +
                                std::to_string(kMaxComputerName) + " characters";
        Prompt& prompt = m_services.prompt ? *m_services.prompt : consolePrompt();
        prompt.message(msg, Prompt::Icon::Exclamation);
        return false;
    }
    c->szName.assign(text->toUpper().toLatin1().toStdString());
    set->bModified = 1;
    broadcast(this, HINT_REFRESH, nullptr);
    RedrawRow(row);
    return true;
}

// Delete.

void CZQListView::DeleteSelected() {
    if (isEditingLabel() || !isSetMode())
        return;
    auto lock = lockSets();
    CSet* set = shownSet();
    if (!set)
        return;
    Prompt& prompt = m_services.prompt ? *m_services.prompt : consolePrompt();
    if (prompt.ask(kDeleteComputersQuestion, Prompt::Buttons::YesNoCancel, Prompt::Icon::Question) !=
        Prompt::Answer::Yes)
        return;
    for (CComputer* c : selectedComputers())
        set->lstComputers.remove(c);
    set->bModified = 1;
    DeleteSelectedRows();
    broadcast(this, HINT_REFRESH, nullptr);
}

void CZQListView::OpenSelected() {
    if (isEditingLabel())
        return;
    if (isJobMode() && canShowCurrentStatus())
        showCurrentStatus();
    else
        showProperties();
}

// Dragging.

bool CZQListView::CanDrop(const ZVItemList& items, int row) {
    return isSetMode() && row != -1 && !items.empty() && items.front() &&
           items.front()->IsType(ITEM_ALIAS);
}

void CZQListView::Drop(const ZVItemList& items, int row) {
    if (!CanDrop(items, row))
        return;
    auto lock = lockSets();
    CSet* set = shownSet();
    CComputer* c = rowComputer(row);
    if (!set || !c || !set->lstComputers.contains(c))
        return;
    c->szAlias.assign(items.front()->GetText());
    RedrawRow(row);
    // Written at once; a failed write is not reported.
    set->save();
}

void CZQListView::DropOnList(CZVListView* target) {
    if (!isSetMode()) {
        CZVListView::DropOnList(target);
        return;
    }
    if (!target)
        return;
    auto lock = lockSets();
    CSet* set = shownSet();
    if (!set)
        return;
    // A drag out of a set delivers a set of just the selected computers.
    auto copy = std::make_unique<CSet>();
    copy->copyFrom(*set);
    copy->lstComputers.clear();
    for (CComputer* c : selectedComputers()) {
        auto cc = std::make_unique<CComputer>();
        cc->copyFrom(*c);
        copy->lstComputers.append(cc);
    }
    auto item = std::make_unique<CZVListItem>(currentItem());
    item->SetData(copy.get());
    if (dragSourceRow() != -1)
        target->ShowDropTarget(-1, target->dropTargetRow(), false);
    ZVItemList items;
    items.push_back(std::move(item));
    target->Drop(items, target->dropTargetRow());
    broadcast(nullptr, HINT_REFRESH, nullptr);
}

// Context menu.

QMenu* CZQListView::buildMenu(bool jobMode) {
    auto* menu = new QMenu(this);
    auto add = [this](QMenu* m, int id, const QString& text) {
        QAction* a = m->addAction(text);
        a->setObjectName(res::idName(id));
        CommandState state;
        OnUpdateCommand(id, state);
        a->setEnabled(state.enabled);
        connect(a, &QAction::triggered, this, [this, id] {
            CommandState s;
            if (OnUpdateCommand(id, s) && s.enabled)
                OnCommand(id);
        });
        return a;
    };
    if (jobMode) {
        menu->setObjectName(res::idName(res::IDR_COMPUTER_JOB_POPUP));
        add(menu, res::ID_CURRENT_STATUS, QStringLiteral("&Current Status"));
        add(menu, res::ID_EXECUTE_COMMAND, QStringLiteral("E&xecute Command"));
        add(menu, res::ID_REBOOT, QStringLiteral("Re&boot"));
        menu->addSeparator();
        add(menu, res::ID_CLEAR_STATUS, QStringLiteral("Clear &Status"));
        add(menu, res::ID_EDIT_DELETE, QStringLiteral("&Delete"));
        add(menu, res::ID_EDIT_PROPERTIES, QStringLiteral("&Properties"));
        return menu;
    }
    menu->setObjectName(res::idName(res::IDR_COMPUTER_SET_POPUP));
    add(menu, res::ID_NEW_COMPUTER, QStringLiteral("&New"));
    add(menu, res::ID_EDIT_DELETE, QStringLiteral("&Delete"));
    add(menu, res::ID_EDIT_RENAME, QStringLiteral("Rena&me"));
    menu->addSeparator();
    QMenu* alias = menu->addMenu(QStringLiteral("&Alias"));
    alias->setObjectName(QStringLiteral("Alias"));
    add(alias, res::ID_ALIAS_AUTO, QStringLiteral("[ &Auto ]"));
    alias->addSeparator();
    add(alias, res::ID_ALIAS_CLEAR, QStringLiteral("&Clear"));
    add(alias, res::ID_ALIAS_PICK_LIST, QStringLiteral("&Pick List..."));
    add(menu, res::ID_CLEAR_STATUS, QStringLiteral("Clear &Status"));
    menu->addSeparator();
    add(menu, res::ID_EDIT_PROPERTIES, QStringLiteral("&Properties"));

    if (m_services.aliases && GetSelectedRow() != -1) {
        const auto entries = m_services.aliases->entries();
        if (!entries.empty() && entries.size() <= std::size_t(kMaxPopupAliases)) {
            alias->addSeparator();
            int id = res::ID_ALIAS_FIRST;
            for (AliasStore::Entry e : entries) {
                const QString text = fromRecordText(m_services.aliases->text(e));
                QString shown = text;
                shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
                QAction* a = add(alias, id++, shown);
                a->setData(text);
            }
        }
    }
    return menu;
}

QMenu* CZQListView::GetContextMenu() {
    if (m_contextMenu)
        m_contextMenu->deleteLater();
    m_contextMenu = nullptr;
    if (isJobMode())
        m_contextMenu = buildMenu(true);
    else if (isSetMode())
        m_contextMenu = buildMenu(false);
    return m_contextMenu;
}

// Commands.

bool CZQListView::canShowCurrentStatus() {
    if (!isJobMode() || selectedCount() != 1)
        return false;
    auto lock = lockQueue();
    const auto computers = selectedComputers();
    if (computers.size() != 1)
        return false;
    const CStatus& st = computers.front()->status;
    return st.bSlave == 0 && (st.fStatus & 1) != 0;
}

bool CZQListView::OnUpdateCommand(int id, CommandState& state) {
    const bool selected = GetSelectedRow() != -1;
    switch (id) {
    case res::ID_NEW_COMPUTER:
        state.enabled = isSetMode();
        return true;
    case res::ID_EDIT_DELETE:
    case res::ID_EDIT_RENAME:
    case res::ID_ALIAS_AUTO:
    case res::ID_ALIAS_CLEAR:
    case res::ID_ALIAS_PICK_LIST:
        state.enabled = isSetMode() && selected;
        return true;
    case res::ID_EDIT_PROPERTIES:
        state.enabled = (isSetMode() || isJobMode()) && selected;
        return true;
    case res::ID_CLEAR_STATUS:
        state.enabled = isJobMode() && selected;
        return true;
    case res::ID_CURRENT_STATUS:
        state.enabled = canShowCurrentStatus();
        return true;
    case res::ID_REBOOT:
    case res::ID_EXECUTE_COMMAND:
        state.enabled = isJobMode();
        return true;
    default:
        if (id >= res::ID_ALIAS_FIRST && id <= res::ID_ALIAS_LAST) {
            state.enabled = isSetMode() && selected;
            return true;
        }
        return CZVListView::OnUpdateCommand(id, state);
    }
}

bool CZQListView::OnCommand(int id) {
    switch (id) {
    case res::ID_NEW_COMPUTER:
        newComputer();
        return true;
    case res::ID_EDIT_RENAME:
        if (isSetMode())
            return CZVListView::OnCommand(id);
        return true;
    case res::ID_ALIAS_AUTO:
        autoAssignAliases();
        return true;
    case res::ID_ALIAS_CLEAR:
        clearAliases();
        return true;
    case res::ID_ALIAS_PICK_LIST:
        pickAliases();
        return true;
    case res::ID_EDIT_PROPERTIES:
        showProperties();
        return true;
    case res::ID_CLEAR_STATUS:
        clearStatus();
        return true;
    case res::ID_CURRENT_STATUS:
        if (canShowCurrentStatus())
            showCurrentStatus();
        return true;
    case res::ID_REBOOT:
        remoteCommand(false);
        return true;
    case res::ID_EXECUTE_COMMAND:
        remoteCommand(true);
        return true;
    default:
        if (id >= res::ID_ALIAS_FIRST && id <= res::ID_ALIAS_LAST) {
            assignAliasEntry(id);
            return true;
        }
        return CZVListView::OnCommand(id);
    }
}

void CZQListView::newComputer() {
    if (!isSetMode())
        return;
    auto lock = lockSets();
    CSet* set = shownSet();
    if (!set)
        return;
    Prompt& prompt = m_services.prompt ? *m_services.prompt : consolePrompt();
    if (!set->AddComputer(&prompt))
        return;
    // The fill sorts the set, so the new computer is taken before it.
    CComputer* added = set->lstComputers.at(set->lstComputers.size() - 1);
    FillRows(true);
    CZVListItem item;
    item.SetType(ITEM_COMPUTER);
    item.SetData(added);
    SelectItem(item);
}

void CZQListView::autoAssignAliases() {
    if (!isSetMode())
        return;
    {
        auto lock = lockSets();
        CSet* set = shownSet();
        auto* core = dynamic_cast<CoreAliasStore*>(m_services.aliases);
        if (!set || !core)
            return;
        AutoAssignAliases(*set, core->list());
    }
    if (m_services.poller)
        m_services.poller->forgetKnownFiles();
    Refresh(true);
}

void CZQListView::clearAliases() {
    if (!isSetMode())
        return;
    auto lock = lockSets();
    CSet* set = shownSet();
    if (!set)
        return;
    for (int row : selectedRows())
        if (CComputer* c = rowComputer(row); c && set->lstComputers.contains(c)) {
            c->szAlias.clear();
            RedrawRow(row);
        }
    set->bModified = 1;
}

void CZQListView::pickAliases() {
    if (!isSetMode() || !m_services.aliases || !m_services.settings)
        return;
    CAliasDlg dialog(*m_services.aliases, *m_services.settings, m_services.prompt, true,
                     window());
    if (dialog.exec() != QDialog::Accepted || dialog.result().isEmpty())
        return;
    std::vector<std::string> chosen;
    for (const QString& a : dialog.result())
        chosen.push_back(a.toLatin1().toStdString());
    auto lock = lockSets();
    CSet* set = shownSet();
    if (!set)
        return;
    AssignPickedAliases(*set, selectedComputers(), chosen);
    for (int row : selectedRows())
        RedrawRow(row);
}

void CZQListView::assignAliasEntry(int id) {
    if (!isSetMode() || !m_contextMenu)
        return;
    QAction* entry = m_contextMenu->findChild<QAction*>(res::idName(id));
    if (!entry)
        return;
    {
        auto lock = lockSets();
        CSet* set = shownSet();
        const int row = GetSelectedRow();
        CComputer* c = rowComputer(row);
        if (!set || !c || !set->lstComputers.contains(c))
            return;
        c->szAlias.assign(entry->data().toString().toLatin1().toStdString());
        set->bModified = 1;
        if (m_services.poller)
            m_services.poller->forgetKnownFiles();
        RedrawRow(row);
    }
}

void CZQListView::showProperties() {
    if (!isSetMode() && !isJobMode())
        return;
    const int row = GetFocusedRow();
    if (row == -1)
        return;
    SelectOnly(row);
    auto locks = lockBoth();
    CSet* set = shownSet();
    CComputer* c = rowComputer(row);
    if (!set || !c || !set->lstComputers.contains(c))
        return;
    const bool jobMode = isJobMode();
    Prompt& prompt = m_services.prompt ? *m_services.prompt : consolePrompt();
    CComputerPropDlg dialog(*c, jobMode, m_services.aliases, prompt, window());
    if (dialog.exec() == QDialog::Accepted && !jobMode)
        set->bModified = 1;
    RedrawRow(row);
}

void CZQListView::clearStatus() {
    if (!isJobMode())
        return;
    auto lock = lockQueue();
    CJob* job = shownJob();
    if (!job)
        return;
    for (int row : selectedRows()) {
        CComputer* c = rowComputer(row);
        if (!c || !job->set.lstComputers.contains(c))
            continue;
        c->status.reset();
        if (CJobIndex* entry = job->findEntry(c->uid)) {
            entry->bMaster = 0;
            entry->fStatus = 0;
            entry->netAddr = {0xFF, 0xFF, 0xFF, 0xFF};
        }
        RedrawRow(row);
    }
    // Also recomputes the job's status; a failed write is not reported.
    job->WriteJobFile();
}

void CZQListView::showCurrentStatus() {
    CComputer* computer = nullptr;
    CJob* job = nullptr;
    {
        auto lock = lockQueue();
        job = shownJob();
        const auto computers = selectedComputers();
        if (!job || computers.size() != 1)
            return;
        computer = computers.front();
    }
    CJobQueue* q = m_services.queue ? m_services.queue : processJobQueue();
    Prompt& prompt = m_services.prompt ? *m_services.prompt : consolePrompt();
    CStatusDlg dialog(computer, &job->set, job, q, m_services.poller, prompt, window());
    dialog.show();
}

void CZQListView::remoteCommand(bool execute) {
    if (!isJobMode())
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    std::vector<Uid> selected;
    RemoteTargetList targets;
    {
        // The entries are copied while the poller cannot change them; the
        // request itself runs without the lock.
        auto lock = lockQueue();
        CJob* job = shownJob();
        if (job) {
            const JobTargetSource source(*job);
            for (CComputer* c : selectedComputers()) {
                selected.push_back(c->uid);
                if (auto t = source.targetFor(c->uid))
                    targets.add(*t);
            }
        }
    }
    Prompt& prompt = m_services.prompt ? *m_services.prompt : consolePrompt();
    const PasswordArea area =
        m_services.passwordArea ? m_services.passwordArea() : PasswordArea::ofProgram();
    DialogPasswordCheck dialogCheck(area, prompt, window());
    CursorFreePassword password(dialogCheck);
    std::unique_ptr<RemoteTransport> ownTransport;
    RemoteTransport* transport = m_services.transport;
    if (!transport) {
        ownTransport = std::make_unique<UdpRemoteTransport>(
            m_services.settings ? UdpRemoteTransport::portFromSettings(*m_services.settings)
                                : UdpRemoteTransport::kDefaultPort);
        transport = ownTransport.get();
    }
    RemoteRequestCounts counts;
    RemoteRequestContext context{targets, password, *transport,
                                 m_services.pause ? m_services.pause : realRemotePause};
    context.counts = &counts;
    // The result is not reported; the computers left out for want of an
    // address are.
    RemoteRequestResult result;
    if (execute) {
        MemorySettingsStore scratch;
        SettingsStore& settings = m_services.settings ? *m_services.settings : scratch;
        DialogCommandLinePrompt dialogPrompt(settings, window());
        CursorFreeCommandLine commandPrompt(dialogPrompt);
        result = runExecuteRequest(selected, context, commandPrompt);
    } else {
        result = runRebootRequest(selected, context);
    }
    QApplication::restoreOverrideCursor();
    if (result != RemoteRequestResult::Cancelled && counts.skipped > 0)
        prompt.message(remoteSkippedText(counts.skipped), Prompt::Icon::Information);
}

} // namespace obrix
