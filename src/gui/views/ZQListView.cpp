/*
 * Shows the computers of the current set or job, with three columns for a set and five for a job.
 * The rows, their sort keys and the set's own computer list are kept in one order; while inSync()
 * confirms this, a change moves just the rows whose key differs, otherwise the rows are filled
 * again. Fills and status changes end in afterRowsChanged(), which renews the throughput, the
 * filter and the listeners. Rows hold plain computer pointers, so they are checked against the
 * shown set, under the locks, before they are read. Commands come in through OnCommand(), with
 * OnUpdateCommand() deciding what is enabled.
 */
#include "views/ZQListView.h"

#include "views/NaturalSortKey.h"

#include "resources/TextConversion.h"

#include "app/MessageBoxPrompt.h"
#include "base/SettingsKeys.h"
#include "base/SettingsStore.h"
#include "dialogs/ComputerPropertiesDlg.h"
#include "dialogs/CoreAliasStore.h"
#include "document/ZQDoc.h"
#include "model/ComputerListTexts.h"
#include "model/Set.h"
#include "monitor/MasterStatus.h"
#include "queue/Job.h"
#include "queue/JobQueue.h"
#include "resources/Pictures.h"
#include "resources/ResourceIds.h"
#include "views/RowOrder.h"
#include "views/ZVRowModel.h"

#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionViewItem>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <optional>
#include <unordered_set>

namespace obrix {

namespace {

constexpr int kMaxComputerName = 15;
constexpr int kMaxPopupAliases = 25;

// Rows re-placed one by one up to this many; more are sorted again whole.
constexpr std::size_t kMaxSingleMoves = 16;

// A choice of 1 gives the DHCP text and 0 an empty cell; any other value shows the address, or the
// unspecified text while the address is zero.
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

// A computer the master is sending to (or, for the master, sending from):
// in progress, not finished or failed.
bool receivesNow(const CStatus& st) {
    return st.fStatus != status_code::kNone && st.fStatus != status_code::kFinished &&
           st.fStatus != status_code::kFailed;
}

// The report of the job's master: the first computer that is the master.
const CMasterStatus* masterReportOf(const CSet& set) {
    // Null when no computer has a bSlave of 0; the callers then show neither a speed nor a time
    // left.
    for (const CComputer& c : set.lstComputers)
        if (c.status.bSlave == 0)
            return &c.masterStatus();
    return nullptr;
}

// The image file the master sends, found as the master finds it: a
// relative path from the data directory, either separator. Empty when the
// set names none.
std::filesystem::path sentImagePath(const CJob& job) {
    std::string text = job.set.imgBase.szPath.str();
    if (text.empty())
        return {};
    // A path of images\lab.img with a data directory of /srv/data becomes
    // /srv/data/images/lab.img. An absolute path, or a job without a data directory, keeps the
    // path as it stands.
    std::replace(text.begin(), text.end(), '\\', '/');
    std::filesystem::path path(text);
    if (path.is_relative() && !job.dataDir.empty())
        path = job.dataDir / path;
    return path;
}

std::optional<std::uint64_t> fileSizeOf(const std::filesystem::path& path) {
    // The error_code overloads report a missing or unreadable file without throwing, so the caller
    // just gets no size.
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_regular_file(path, ec))
        return std::nullopt;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec)
        return std::nullopt;
    return size;
}

// The summary's separator.
const QString kSummaryDot = QStringLiteral(" \u00b7 ");

// "212 finished · 81 receiving · 7 failed" over the clients of a job's set
// (and those still waiting, when there are any); the master sends.
QString clientCountsText(const CSet& set) {
    int finished = 0, receiving = 0, failed = 0, waiting = 0;
    for (const CComputer& c : set.lstComputers) {
        if (c.status.bSlave == 0)
            continue;
        switch (c.status.fStatus) {
        case status_code::kFinished:
            ++finished;
            break;
        case status_code::kFailed:
            ++failed;
            break;
        case status_code::kNone:
            ++waiting;
            break;
        // Whatever is not none, finished or failed counts as receiving, the same division that
        // receivesNow() makes, so each client lands in exactly one count.
        default:
            ++receiving;
            break;
        }
    }
    QString text = QStringLiteral("%1 finished").arg(finished) + kSummaryDot +
                   QStringLiteral("%1 receiving").arg(receiving) + kSummaryDot +
                   QStringLiteral("%1 failed").arg(failed);
    if (waiting)
        text += kSummaryDot + QStringLiteral("%1 waiting").arg(waiting);
    return text;
}

// Each column set has a section of its own, so titles that both sets use, such as "Computer Name",
// keep separate widths.
QString columnSection(const QString& setName) {
    return fromRecordText(settings::kSectionColumns) + QLatin1Char('\\') + setName;
}

} // namespace

// Computer list.

CZQListView::CZQListView(ViewBroadcast* document, QWidget* parent) : CZVListView(document, parent) {
    setObjectName(QStringLiteral("ComputerView"));
    // Default widths fit the longest usual content in the view's font: a
    // computer name of 15 characters, an address, a status line.
    const QStringList names{QStringLiteral("COMPUTER0000001"), QString(15, QLatin1Char('0'))};
    const QStringList addresses{QStringLiteral("255.255.255.255"),
                                QStringLiteral("< Unspecified ! >")};
    const QStringList statuses{QStringLiteral("Transferring image 100%")};
    // The measured width is stored twice: as the current width and as the default that
    // loadColumnWidths() returns to when no width is stored.
    const auto column = [this](const char* title, const QStringList& samples, bool icon,
                               Field field) {
        const QString t = QString::fromLatin1(title);
        const int width = defaultColumnWidth(t, samples, icon);
        return Column{t, width, width, field};
    };
    m_setColumns = {QStringLiteral("SetView"),
                    {column("Computer Name", names, true, FIELD_NAME),
                     column("Alias", names, false, FIELD_ALIAS),
                     column("IP Address", addresses, false, FIELD_ADDRESS)}};
    m_jobColumns = {QStringLiteral("JobView"),
                    {column("Computer Name", names, true, FIELD_NAME),
                     column("Alias", names, false, FIELD_ALIAS),
                     column("Status", statuses, false, FIELD_STATUS),
                     column("Done", {QStringLiteral("100 %")}, false, FIELD_PERCENT),
                     column("Throughput", {QStringLiteral("1000 Mbps")}, false, FIELD_THROUGHPUT)}};
    m_active = &m_setColumns;
    chooseColumnSet();
}

CZQListView::~CZQListView() {
    // The widths on screen are copied into the active column set first, since storeColumnWidths()
    // writes the column sets and not the header. Nothing is written unless loadColumnWidths() has
    // run.
    takeWidthsFromControl();
    if (m_created)
        storeColumnWidths();
    delete m_contextMenu.data();
}

void CZQListView::setServices(ComputerViewServices services) {
    // The services have to be in place before the widths load, as the settings store is one of
    // them. Calling this again replaces widths changed on screen since the last load with the
    // stored ones.
    m_services = std::move(services);
    loadColumnWidths();
}

// Column sets.

void CZQListView::loadColumnWidths() {
    for (ColumnSet* set : {&m_setColumns, &m_jobColumns})
        for (Column& c : set->columns) {
            // Zero stands for "nothing stored", so a missing, zero or negative width gives the
            // default.
            const int stored =
                m_services.settings
                    ? m_services.settings->readInt(columnSection(set->name).toStdString(),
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

int CZQListView::defaultColumnWidth(const QString& title, const QStringList& samples,
                                    bool withIcon) const {
    int width = 0;
    // The style measures each sample as a real item, icon included, and the widest one counts. The
    // title is measured separately below, because a short column such as "Done" can need more room
    // for its title than for its content.
    for (const QString& text : samples) {
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        option.text = text;
        option.features |= QStyleOptionViewItem::HasDisplay;
        if (withIcon) {
            option.features |= QStyleOptionViewItem::HasDecoration;
            option.decorationSize = iconSize();
        }
        width = std::max(
            width, style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, {}, this).width());
    }
    const int margin = style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header());
    const int titleWidth = header()->fontMetrics().horizontalAdvance(title) + 4 * margin;
    // A little room so that the text does not touch the next column.
    return std::max(width, titleWidth) + fontMetrics().averageCharWidth();
}

void CZQListView::takeWidthsFromControl() {
    // The counts differ while the model does not yet show the active column set, as during
    // construction; the header's widths would then belong to other columns.
    if (!m_active || rowModel()->columns().size() != m_active->columns.size())
        return;
    // The last column stretches to fill the view: its width on screen is
    // not one the user chose, so it keeps its stored or default width.
    for (int i = 0; i + 1 < m_active->columns.size(); ++i)
        m_active->columns[i].width = header()->sectionSize(i);
}

void CZQListView::chooseColumnSet() {
    // The widths must be taken before m_active changes; afterwards the header's sections would be
    // written into the column set that is about to be shown.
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

Prompt& CZQListView::userPrompt() const {
    return m_services.prompt ? *m_services.prompt : consolePrompt();
}

CJobQueue* CZQListView::jobQueue() const {
    return m_services.queue ? m_services.queue : processJobQueue();
}

bool CZQListView::isSetMode() const {
    return currentItem().IsType(ITEM_SET);
}
bool CZQListView::isJobMode() const {
    return currentItem().IsType(ITEM_JOB);
}

std::unique_lock<std::recursive_mutex> CZQListView::lockSets() {
    // Without a collection the returned lock owns nothing, and callers go on as usual: shownSet()
    // then finds no set in set mode.
    if (!m_services.collection)
        return {};
    return std::unique_lock(m_services.collection->setsLock());
}

std::unique_lock<std::recursive_mutex> CZQListView::lockQueue() {
    CJobQueue* q = jobQueue();
    if (!q)
        return {};
    return std::unique_lock(q->mutex());
}

// One fixed order keeps two threads from each holding one lock while waiting for the other. Code
// that holds just the queue lock must therefore not call a method that comes through here. The
// mutexes are recursive, so a method that already holds the locks may call another that takes
// them.
CZQListView::Locks CZQListView::lockBoth() {
    // The set collection lock always comes before the job queue lock.
    auto sets = lockSets();
    auto queue = lockQueue();
    return {std::move(sets), std::move(queue)};
}

// Returns the set behind the rows: an open set, or the set inside a queued job. The current item
// holds a bare pointer, which is looked up in the collection or the queue before it is handed out.
// The result stays good only while the caller holds the matching lock.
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
    CJobQueue* q = jobQueue();
    auto* job = static_cast<CJob*>(currentItem().GetData());
    // The pointer may belong to a job that has left the queue, so it is returned only when the
    // queue still contains it.
    return job && q && q->contains(job) ? job : nullptr;
}

std::vector<CComputer*> CZQListView::selectedComputers() {
    std::vector<CComputer*> out;
    CSet* set = shownSet();
    if (!set)
        return out;
    const auto rows = selectedRows();
    out.reserve(rows.size());
    // With the rows in step each row's computer is known to be in the list, so no further check is
    // needed.
    if (inSync(*set)) {
        for (int row : rows)
            if (CComputer* c = rowComputer(row))
                out.push_back(c);
        return out;
    }
    // The rows may be older than the list here. One hash set of the listed addresses makes the
    // check linear, where a list search per selected row would multiply the two sizes; a row whose
    // computer has gone is left out.
    std::unordered_set<const CComputer*> listed;
    listed.reserve(set->lstComputers.size());
    for (const CComputer& c : set->lstComputers)
        listed.insert(&c);
    for (int row : rows)
        if (CComputer* c = rowComputer(row); c && listed.count(c))
            out.push_back(c);
    return out;
}

// Only an open set is marked; in job mode the computers belong to the job's own set, which stays
// unmarked.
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
    if (!c || !set || !isListed(*set, c))
        return nullptr;
    auto item = std::make_unique<CZVListItem>();
    item->SetType(ITEM_COMPUTER);
    // The item refers to the computer by address, so whoever keeps it has to ask again, as
    // IsRowValid() does, before reading through it.
    item->SetData(c);
    item->SetText(c->szName.str());
    return item;
}

bool CZQListView::IsRowValid(int, void* data) {
    // The row number is ignored: a row counts as valid as long as its computer is listed, even if
    // it has moved.
    auto locks = lockBoth();
    CSet* set = shownSet();
    return set && isListed(*set, static_cast<CComputer*>(data));
}

// Translates the sorted column of the active column set into a field, since column 2 means the
// address for a set and the status for a job. The result is -1 when no column is sorted.
int CZQListView::sortField() const {
    if (!m_active || sortColumn() < 0 || sortColumn() >= m_active->columns.size())
        return -1;
    return m_active->columns[sortColumn()].field;
}

std::string CZQListView::sortKey(int field, const CComputer& c) {
    // Each text ends in a NUL, which sorts below every character, so that
    // comparing the whole key compares the texts one after the other, a
    // shorter text first; the address has a fixed width.
    std::string key;
    key.reserve(c.szName.view().size() + c.szAlias.view().size() + 16);
    const auto text = [&key](std::string_view t) {
        appendNaturalKey(key, t);
        key.push_back('\0');
    };
    const auto address = [&key, &c] {
        key.append(reinterpret_cast<const char*>(c.netAddr.bytes.data()), c.netAddr.bytes.size());
    };
    switch (field) {
    case FIELD_NAME:
        text(c.szName.view());
        text(c.szAlias.view());
        address();
        break;
    case FIELD_ALIAS:
        text(c.szAlias.view());
        text(c.szName.view());
        address();
        break;
    case FIELD_ADDRESS:
        address();
        text(c.szName.view());
        text(c.szAlias.view());
        break;
    case FIELD_STATUS:
        text(c.status.szStatus.view());
        text(c.szName.view());
        text(c.szAlias.view());
        break;
    case FIELD_THROUGHPUT:
        // Every receiving computer shows the job's one figure: receiving
        // computers after the others, by name.
        key.push_back(receivesNow(c.status) ? '\1' : '\0');
        text(c.szName.view());
        text(c.szAlias.view());
        break;
    case FIELD_PERCENT:
        // std::string compares its characters as unsigned, so one byte is enough to put 9 percent
        // before 80; equal values fall back to name and alias.
        key.push_back(char(c.status.pctComplete));
        text(c.szName.view());
        text(c.szAlias.view());
        break;
    default:
        break;
    }
    return key;
}

// True when row i, list entry i and, with a sorted column, m_keys[i] all stand for the same
// computer. A different set, a changed list version, another sort field or a different row count
// each break that. Code that indexes m_keys by row relies on this check, made under the locks
// because it reads the list.
bool CZQListView::inSync(const CSet& set) const {
    return m_sync.set == &set && m_sync.version == set.lstComputers.version() &&
           m_sync.field == sortField() && std::size_t(rowCount()) == set.lstComputers.size();
}

bool CZQListView::isListed(const CSet& set, const CComputer* c) const {
    if (!c)
        return false;
    // While in step the row model can answer for the list; otherwise its rows may be out of date
    // and the list itself is asked.
    if (inSync(set))
        return rowModel()->findRow(c) >= 0;
    return set.lstComputers.contains(c);
}

// Remembers how far the queue's change journal has been taken in. It is called when the rows are
// brought up to date as a whole, so that statusChangedNow() does not go through older entries
// again.
void CZQListView::noteJournal() {
    CJobQueue* q = jobQueue();
    if (q)
        m_journalStamp = q->changes().stamp();
}

// Sorts the set's own list, not a separate view of it, so that row and list positions agree.
// Without a sort field the list keeps its order and the returned keys are empty.
std::vector<std::string> CZQListView::sortComputers(CSet& set, int field) {
    auto& list = set.lstComputers;
    std::vector<std::string> keys;
    if (field < 0)
        return keys;
    keys.reserve(list.size());
    for (const CComputer& c : list)
        keys.push_back(sortKey(field, c));
    // Stable: equal computers keep their order. The set is not marked
    // changed.
    const std::vector<std::size_t> order = stableSortedOrder(keys);
    // An order that is already right leaves the list alone. Otherwise the keys are put through the
    // same order as the list, to keep key i with computer i.
    if (!isIdentityOrder(order)) {
        list.reorder(order);
        applyOrder(keys, order);
    }
    return keys;
}

CZQListView::ViewPlace CZQListView::viewPlace() {
    ViewPlace place;
    // Selection and focus are remembered by computer instead of row number, because the numbers
    // mean something else after sorting.
    for (int r : selectedRows())
        place.selected.insert(rowData(r));
    place.focused = rowData(GetFocusedRow());
    place.scroll = verticalScrollBar()->value();
    return place;
}

void CZQListView::restoreViewPlace(const ViewPlace& place, const std::vector<void*>& rows) {
    // The selection as runs of rows, one range each.
    const int n = int(rows.size());
    QItemSelection selection;
    int first = -1;
    // The loop runs one step past the last row so that a run reaching the end is closed too: with
    // 8 rows and 2, 3, 4 and 7 selected it makes the ranges 2 to 4 and, at r = 8, 7 to 7.
    for (int r = 0; r <= n; ++r) {
        const bool on = r < n && place.selected.count(rows[std::size_t(r)]);
        if (on && first < 0)
            first = r;
        if (!on && first >= 0) {
            selection.select(rowModel()->index(first, 0),
                             rowModel()->index(r - 1, rowModel()->columnCount() - 1));
            first = -1;
        }
    }
    if (!selection.isEmpty())
        selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    // The focus is set after the selection and with NoUpdate, so that it does not change what was
    // just selected. A focused computer that has left the list has no row and is skipped.
    if (const int row = rowModel()->findRow(place.focused); row >= 0)
        selectionModel()->setCurrentIndex(rowModel()->index(row, 0), QItemSelectionModel::NoUpdate);
    verticalScrollBar()->setValue(place.scroll);
}

void CZQListView::syncRows(CSet& set, bool keepView) {
    const int field = sortField();
    std::vector<std::string> keys = sortComputers(set, field);
    auto& list = set.lstComputers;
    std::vector<void*> rows;
    rows.reserve(list.size());
    // The addresses are collected after sorting, so the rows come out in the list's final order.
    for (CComputer& c : list)
        rows.push_back(&c);
    // This has to come before setRows(), as it reads the selection and the computers from the old
    // rows.
    const ViewPlace place = keepView ? viewPlace() : ViewPlace{};
    rowModel()->setRows(rows);
    m_keys = std::move(keys);
    // The version is read after sorting; an earlier one would not cover a reorder of the list and
    // would make inSync() fail at once.
    m_sync = {&set, list.version(), field};
    noteJournal();
    if (keepView)
        restoreViewPlace(place, rows);
}

bool CZQListView::moveRowsToTheirPlaces(CSet& set, const std::vector<std::size_t>& rows) {
    // Each row goes where a stable sort would put it among the others.
    std::vector<const void*> objects;
    // The row numbers are turned into computers first, because each move below can shift the other
    // rows.
    for (std::size_t r : rows)
        objects.push_back(rowData(int(r)));
    for (const void* object : objects) {
        const int at = rowModel()->findRow(object);
        if (at < 0)
            continue;
        const std::size_t pos = std::size_t(at);
        const std::size_t to = sortedPlace(m_keys, pos);
        if (to == pos)
            continue;
        // List, keys and rows make the same move one after the other; leaving one out would pair
        // keys with the wrong computers.
        set.lstComputers.move(pos, to);
        moveKey(m_keys, pos, to);
        rowModel()->moveRow(int(pos), int(to));
    }
    // Unchanged rows kept their order, so only pairs next to a changed row
    // can be out of order (several changed rows may have misled the
    // searches above).
    bool sorted = true;
    // A false result tells placeChangedRows() to sort everything again instead of trusting the
    // single moves.
    for (const void* object : objects) {
        const int at = rowModel()->findRow(object);
        if (at >= 0 && !inOrderWithNeighbours(m_keys, std::size_t(at)))
            sorted = false;
    }
    return sorted;
}

void CZQListView::sortAllRowsAgain(CSet& set) {
    // One order, computed from the keys, is applied to list, keys and rows alike. The keys must be
    // current before the call.
    const std::vector<std::size_t> order = stableSortedOrder(m_keys);
    set.lstComputers.reorder(order);
    applyOrder(m_keys, order);
    rowModel()->reorderRows(order);
}

void CZQListView::placeChangedRows(CSet& set, std::vector<std::size_t> rows) {
    // The key count differs from the list when no column is sorted, as m_keys is then empty and
    // there is no place to move to.
    if (rows.empty() || m_keys.size() != set.lstComputers.size())
        return;
    // Up to 16 rows are tried one by one; with 17, or when the single moves did not end in order,
    // the whole list is sorted again.
    const bool sorted = rows.size() <= kMaxSingleMoves && moveRowsToTheirPlaces(set, rows);
    if (!sorted)
        sortAllRowsAgain(set);
    // The moves were made on the list and the rows together, so its version is taken over here;
    // otherwise inSync() could take them for a change from outside and cause a refill.
    m_sync.version = set.lstComputers.version();
}

void CZQListView::computersChanged(const std::vector<CComputer*>& computers) {
    auto locks = lockBoth();
    CSet* set = shownSet();
    const int field = sortField();
    if (!set || !inSync(*set) || field < 0)
        return;
    std::vector<std::size_t> rows;
    for (CComputer* c : computers) {
        // The pointer is looked up among the rows before it is read, so one that no longer has a
        // row is passed over. This matters for the queued call from OnEndLabelEdit(), which
        // arrives later.
        const int row = rowModel()->findRow(c);
        if (row < 0)
            continue;
        std::string key = sortKey(field, *c);
        // An unchanged key means an unchanged place. The new key is stored at once, so a computer
        // listed twice is noted only the first time.
        if (key != m_keys[std::size_t(row)]) {
            m_keys[std::size_t(row)] = std::move(key);
            rows.push_back(std::size_t(row));
        }
    }
    placeChangedRows(*set, std::move(rows));
}

// afterRowsChanged() runs once fillRowsNow() has returned and released its locks, whichever way
// the fill ended.
void CZQListView::FillRows(bool updateOnly) {
    fillRowsNow(updateOnly);
    afterRowsChanged();
}

void CZQListView::fillRowsNow(bool updateOnly) {
    auto locks = lockBoth();
    // Only a full fill chooses the columns again; an update leaves them as they are, along with
    // the widths on screen.
    if (!updateOnly)
        chooseColumnSet();
    CSet* set = shownSet();
    if (!set) {
        rowModel()->removeAll();
        // Rows, sync state and keys are emptied together, so that inSync() cannot match a set that
        // is no longer shown.
        m_sync = {};
        m_keys.clear();
        return;
    }
    // A job without computers also clears the current item, whereas an open set without computers
    // stays current with an empty list.
    if (isJobMode() && set->lstComputers.empty()) {
        currentItem().Clear();
        rowModel()->removeAll();
        m_sync = {};
        m_keys.clear();
        return;
    }
    // A full fill, or a list changed behind the rows, sets all rows anew. Passing updateOnly on
    // keeps selection, focus and scroll position for an update and drops them for a full fill.
    if (!updateOnly || !inSync(*set)) {
        syncRows(*set, updateOnly);
        return;
    }
    // What changed is not known: every key is computed again, and only rows
    // whose place changed move.
    const int field = sortField();
    noteJournal();
    if (field < 0)
        return;
    std::vector<std::size_t> changed;
    std::size_t i = 0;
    // In step means that list position and key index agree, so i serves as both.
    for (const CComputer& c : set->lstComputers) {
        std::string key = sortKey(field, c);
        if (key != m_keys[i]) {
            m_keys[i] = std::move(key);
            changed.push_back(i);
        }
        ++i;
    }
    placeChangedRows(*set, std::move(changed));
}

void CZQListView::OnStatusChanged(int wParam) {
    // A set's computers show nothing that the poller changes.
    if (!isJobMode())
        return;
    // The locks taken in here are gone by the time afterRowsChanged() takes its own and notifies
    // the listeners.
    statusChangedNow(wParam);
    afterRowsChanged();
}

// The filter and the summary.

void CZQListView::setFilterText(const QString& text) {
    if (text == m_filter)
        return;
    m_filter = text;
    applyFilter();
}

bool CZQListView::rowMatchesFilter(int row) {
    void* data = rowData(row);
    // The filter compares the texts the user sees, in any column of the current mode and in either
    // case, so "10.0" finds an address in a set and "failed" can find a status text in a job.
    for (int column = 0; column < rowModel()->columnCount(); ++column)
        if (GetCellText(row, column, data).contains(m_filter, Qt::CaseInsensitive))
            return true;
    return false;
}

void CZQListView::applyFilter() {
    const int rows = rowCount();
    // Leaves only when no filter is set and none was applied before; after a filter is cleared,
    // one more pass is needed to show the hidden rows again.
    if (m_filter.isEmpty() && !m_filtering)
        return;
    setUpdatesEnabled(false);
    for (int row = 0; row < rows; ++row) {
        const bool hide = !m_filter.isEmpty() && !rowMatchesFilter(row);
        // Only rows whose state differs are touched, which saves the view work on a long list with
        // few changes.
        if (isRowHidden(row, QModelIndex()) != hide)
            setRowHidden(row, QModelIndex(), hide);
    }
    setUpdatesEnabled(true);
    m_filtering = !m_filter.isEmpty();
}

int CZQListView::shownRowCount() const {
    int shown = 0;
    for (int row = 0; row < rowCount(); ++row)
        if (!isRowHidden(row, QModelIndex()))
            ++shown;
    return shown;
}

QString CZQListView::jobSummary() {
    if (!isJobMode())
        return {};
    auto locks = lockBoth();
    CSet* set = shownSet();
    if (!set)
        return {};
    QString text = clientCountsText(*set);
    // While the master sends: its throughput, and the time the rest of the
    // image takes at it.
    const CMasterStatus* report = masterReportOf(*set);
    CJob* job = shownJob();
    // Without a master that is sending at a known rate, the counts alone make up the summary.
    if (!report || !job || report->nBcastSpeed == 0 || !receivesNow(report->status))
        return text;
    // Speed, percentage and path are copied while the locks are held. Once they are released
    // below, set, report and job must not be used any more.
    const int mbps = report->nBcastSpeed;
    const int percent = report->pctTotComplete;
    text += kSummaryDot + QStringLiteral("%1 Mbps").arg(mbps);
    const std::filesystem::path image = sentImagePath(*job);
    // The image file is looked at without the locks: the poller must not
    // wait for a slow file system.
    locks.second = {};
    locks.first = {};
    if (const auto size = fileSizeOf(image)) {
        // An empty text, as for an empty image or one that is sent completely, adds no separator
        // either.
        const QString left = timeLeftText(*size, percent, mbps);
        if (!left.isEmpty())
            text += kSummaryDot + left;
    }
    return text;
}

QString CZQListView::timeLeftText(std::uint64_t imageBytes, int percentSent, int mbps) {
    if (imageBytes == 0 || mbps <= 0 || percentSent < 0 || percentSent >= 100)
        return {};
    // 1,000,000,000 bytes with 50 percent sent leave 4,000,000,000 bits; at 100 Mbps, counted as
    // 100,000,000 bits a second, that is 40 seconds. Working in double avoids an integer overflow
    // for large images.
    const double bitsLeft = double(imageBytes) * double(100 - percentSent) / 100.0 * 8.0;
    const auto seconds = static_cast<std::uint64_t>(std::ceil(bitsLeft / (double(mbps) * 1e6)));
    if (seconds < 60)
        return QStringLiteral("%1 s left").arg(std::max<std::uint64_t>(seconds, 1));
    if (seconds < 3600)
        return QStringLiteral("%1 min %2 s left").arg(seconds / 60).arg(seconds % 60);
    // Seconds are dropped from an hour on: 7384 seconds give "2 h 3 min left".
    return QStringLiteral("%1 h %2 min left").arg(seconds / 3600).arg(seconds / 60 % 60);
}

void CZQListView::noteJobThroughput() {
    int mbps = 0;
    if (isJobMode()) {
        auto locks = lockBoth();
        if (CSet* set = shownSet())
            if (const CMasterStatus* report = masterReportOf(*set))
                mbps = report->nBcastSpeed;
    }
    // The repaint is skipped while the figure stays the same. Outside job mode, or without a
    // master, the figure is 0, which GetCellText() shows as an empty cell.
    if (mbps == m_jobThroughput)
        return;
    m_jobThroughput = mbps;
    // The journal names the master only; every receiving row shows the figure.
    viewport()->update();
}

void CZQListView::afterRowsChanged() {
    // The throughput comes first because the filter reads the cell texts, and these include it.
    noteJobThroughput();
    // A filled model shows every row again: the filter applies anew.
    m_filtering = true;
    applyFilter();
    Q_EMIT rowsChanged();
}

void CZQListView::statusChangedNow(int wParam) {
    // Zero asks for a full refresh; any other value tries to handle the changed computers alone.
    if (!wParam) {
        Refresh(false);
        return;
    }
    auto locks = lockBoth();
    CJobQueue* q = jobQueue();
    CSet* set = shownSet();
    std::vector<const void*> changed;
    // Single rows can be updated only if the rows are in step and the journal can still tell what
    // changed since the last stamp. If either fails, a refresh takes over.
    if (!q || !set || !inSync(*set) || !q->changes().changedSince(m_journalStamp, changed)) {
        Refresh(true);
        return;
    }
    // The new stamp is taken under the same queue lock as the list of changes, directly after it,
    // so the next call starts where this one ends.
    m_journalStamp = q->changes().stamp();
    const int field = sortField();
    std::vector<std::size_t> moved;
    for (const void* object : changed) {
        // Objects are only compared here: a row is found by its computer.
        const int row = rowModel()->findRow(object);
        // The journal covers the whole queue, so it can name objects that have no row here; they
        // are skipped.
        if (row < 0)
            continue;
        RedrawRow(row);
        if (field < 0)
            continue;
        std::string key = sortKey(field, *rowComputer(row));
        if (key != m_keys[std::size_t(row)]) {
            m_keys[std::size_t(row)] = std::move(key);
            // The rows are only noted here and moved after the loop, so the row numbers collected
            // so far stay right.
            moved.push_back(std::size_t(row));
        }
    }
    placeChangedRows(*set, std::move(moved));
}

QString CZQListView::GetCellText(int, int column, void* data) {
    if (!data)
        return QStringLiteral("< working... >");
    auto locks = lockBoth();
    CSet* set = shownSet();
    auto* c = static_cast<CComputer*>(data);
    // A row is only read while its computer is still listed: the poller may
    // have dropped the job since the last check.
    if (!set || !isListed(*set, c))
        return {};
    switch (column) {
    case 0:
        return fromRecordText(c->szName.view());
    case 1:
        return fromRecordText(c->szAlias.view());
    // The column numbers follow the order in which the constructor lists the columns: column 2 is
    // the status for a job and the address for a set, and columns 3 and 4 exist only for a job.
    // Reordering them there means changing this switch too.
    case 2:
        return isJobMode() ? fromRecordText(c->status.szStatus.view()) : addressText(*set, *c);
    case 3:
        // The computer's own progress from its status block.
        return isJobMode() && c->status.fStatus != status_code::kNone
                   ? QStringLiteral("%1 %").arg(std::min<int>(c->status.pctComplete, 100))
                   : QString();
    case 4:
        // The status block carries no throughput of its own: every receiver
        // gets the one multicast stream, whose rate the master reports.
        return isJobMode() && m_jobThroughput > 0 && receivesNow(c->status)
                   ? QStringLiteral("%1 Mbps").arg(m_jobThroughput)
                   : QString();
    default:
        return {};
    }
}

int CZQListView::GetCellImage(int, void* data) {
    auto locks = lockBoth();
    CSet* set = shownSet();
    auto* c = static_cast<CComputer*>(data);
    if (!c || !set || !isListed(*set, c))
        return res::IMG_COMPUTER_WHITE;
    // Cyan is left for states other than none, finished and failed, that is for a computer in
    // progress.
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
    // The master's pictures follow the clients' by four places in the same colour order, so the
    // resource numbers must keep that distance.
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
    // Names are edited in an open set only; in job mode the edit is refused before it starts.
    if (!isSetMode())
        return false;
    return CZVListView::OnBeginLabelEdit(row);
}

bool CZQListView::OnEndLabelEdit(int row, const std::optional<QString>& text) {
    CZVListView::OnEndLabelEdit(row, text);
    // No text or an empty one leaves the old name in place; the base class has been told about the
    // end of the edit either way.
    if (!text || text->isEmpty())
        return false;
    auto lock = lockSets();
    CComputer* c = rowComputer(row);
    CSet* set = shownSet();
    if (!c || !set || !isListed(*set, c))
        return false;
    if (text->size() > kMaxComputerName) {
        const std::string msg = "Error: Maximum computer name length is " +
                                std::to_string(kMaxComputerName) + " characters";
        // A name of 16 characters is refused: the editor is kept on the row with the typed text,
        // so the user can shorten it instead of starting over.
        Prompt& prompt = userPrompt();
        keepLabelEditorOn(row, *text);
        prompt.message(msg, Prompt::Icon::Exclamation);
        return false;
    }
    // The name is stored in upper case and as Latin-1, the encoding that fromRecordText() reads
    // when the name is shown.
    c->szName.assign(text->toUpper().toLatin1().toStdString());
    set->bModified = 1;
    broadcast(this, HINT_REFRESH, nullptr);
    RedrawRow(row);
    // The row moves to its sorted place once the editor has closed.
    QMetaObject::invokeMethod(
        this, [this, c] { computersChanged({c}); }, Qt::QueuedConnection);
    return true;
}

// Delete.

void CZQListView::DeleteSelected() {
    // Nothing is deleted from a job, nor while a name is being edited.
    if (isEditingLabel() || !isSetMode())
        return;
    auto lock = lockSets();
    CSet* set = shownSet();
    if (!set)
        return;
    Prompt& prompt = userPrompt();
    if (prompt.ask(kDeleteComputersQuestion, Prompt::Buttons::YesNoCancel,
                   Prompt::Icon::Question) != Prompt::Answer::Yes)
        return;
    // In one pass over the list and one over the rows.
    const bool synced = inSync(*set);
    // The selected rows and computers are gathered before the list changes; once removeIf() has
    // run, the rows no longer match it and the removed computers must not be read.
    const std::vector<int> rows = selectedRows();
    std::unordered_set<const CComputer*> gone;
    for (CComputer* c : selectedComputers())
        gone.insert(c);
    set->lstComputers.removeIf([&gone](const CComputer& c) { return gone.count(&c) != 0; });
    set->bModified = 1;
    if (synced) {
        std::size_t out = 0;
        auto next = rows.begin();
        for (std::size_t i = 0; i < m_keys.size(); ++i) {
            if (next != rows.end() && std::size_t(*next) == i) {
                ++next;
                continue;
            }
            m_keys[out++] = std::move(m_keys[i]);
        }
        m_keys.resize(out);
    }
    DeleteSelectedRows();
    if (synced)
        m_sync.version = set->lstComputers.version();
    broadcast(this, HINT_REFRESH, nullptr);
}

// For a job, a single selected computer that can show its status opens that; in the other cases
// the properties open. A label being edited blocks both.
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
    // Only the first item is looked at, here and in Drop(), so a drag of several aliases assigns
    // the first one.
    return isSetMode() && row != -1 && !items.empty() && items.front() &&
           items.front()->IsType(ITEM_ALIAS);
}

void CZQListView::Drop(const ZVItemList& items, int row) {
    if (!CanDrop(items, row))
        return;
    auto lock = lockSets();
    CSet* set = shownSet();
    CComputer* c = rowComputer(row);
    if (!set || !c || !isListed(*set, c))
        return;
    c->szAlias.assign(items.front()->GetText());
    // The redraw comes before computersChanged(), which may move the computer to another row and
    // leave this number pointing at its neighbour; the alias is part of each sort key.
    RedrawRow(row);
    computersChanged({c});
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
    // The set's settings are copied along with its computers, and the computers are then cleared
    // and added back from the selection as copies, so the open set itself is not touched.
    copy->copyFrom(*set);
    copy->lstComputers.clear();
    for (CComputer* c : selectedComputers()) {
        auto cc = std::make_unique<CComputer>();
        cc->copyFrom(*c);
        copy->lstComputers.append(cc);
    }
    auto item = std::make_unique<CZVListItem>(currentItem());
    // The item points at the copy, which belongs to this method and is gone when it returns. The
    // target must take what it needs from it during Drop().
    item->SetData(copy.get());
    if (dragSourceRow() != -1)
        target->ShowDropTarget(-1, target->dropTargetRow(), false);
    ZVItemList items;
    items.push_back(std::move(item));
    target->Drop(items, target->dropTargetRow());
    // No sender is named, unlike in the rename and delete above, so this view is not left out of
    // the refresh.
    broadcast(nullptr, HINT_REFRESH, nullptr);
}

// Context menu.

QAction* CZQListView::addMenuCommand(QMenu* menu, int id, const QString& text) {
    QAction* a = menu->addAction(text);
    a->setObjectName(res::idName(id));
    CommandState state;
    // The state is asked for at once to grey out the entry, through the same method that decides
    // when the entry is chosen.
    OnUpdateCommand(id, state);
    a->setEnabled(state.enabled);
    // Selection or job can change while the menu is open, so the state is asked for again before
    // the command runs.
    connect(a, &QAction::triggered, this, [this, id] {
        CommandState s;
        if (OnUpdateCommand(id, s) && s.enabled)
            OnCommand(id);
    });
    return a;
}

void CZQListView::addJobModeCommands(QMenu* menu) {
    menu->setObjectName(res::idName(res::IDR_COMPUTER_JOB_POPUP));
    addMenuCommand(menu, res::ID_CURRENT_STATUS, QStringLiteral("&Current Status"));
    addMenuCommand(menu, res::ID_EXECUTE_COMMAND, QStringLiteral("E&xecute Command"));
    addMenuCommand(menu, res::ID_REBOOT, QStringLiteral("Re&boot"));
    addMenuCommand(menu, res::ID_WAKE, QStringLiteral("&Wake"));
    menu->addSeparator();
    addMenuCommand(menu, res::ID_CLEAR_STATUS, QStringLiteral("Clear &Status"));
    addMenuCommand(menu, res::ID_EDIT_DELETE, QStringLiteral("&Delete"));
    addMenuCommand(menu, res::ID_EDIT_PROPERTIES, QStringLiteral("&Properties"));
}

// Returns the Alias submenu, so that buildMenu() can have the stored aliases added to it. Clear
// Status is listed here too but stays disabled, as OnUpdateCommand() allows it for a job only.
QMenu* CZQListView::addSetModeCommands(QMenu* menu) {
    menu->setObjectName(res::idName(res::IDR_COMPUTER_SET_POPUP));
    addMenuCommand(menu, res::ID_NEW_COMPUTER, QStringLiteral("&New"));
    addMenuCommand(menu, res::ID_EDIT_DELETE, QStringLiteral("&Delete"));
    addMenuCommand(menu, res::ID_EDIT_RENAME, QStringLiteral("Rena&me"));
    menu->addSeparator();
    QMenu* alias = menu->addMenu(QStringLiteral("&Alias"));
    alias->setObjectName(QStringLiteral("Alias"));
    addMenuCommand(alias, res::ID_ALIAS_AUTO, QStringLiteral("[ &Auto ]"));
    alias->addSeparator();
    addMenuCommand(alias, res::ID_ALIAS_CLEAR, QStringLiteral("&Clear"));
    addMenuCommand(alias, res::ID_ALIAS_PICK_LIST, QStringLiteral("&Pick List..."));
    addMenuCommand(menu, res::ID_CLEAR_STATUS, QStringLiteral("Clear &Status"));
    menu->addSeparator();
    addMenuCommand(menu, res::ID_EDIT_PROPERTIES, QStringLiteral("&Properties"));
    return alias;
}

void CZQListView::addAliasEntries(QMenu* alias) {
    if (!m_services.aliases || GetSelectedRow() == -1)
        return;
    const auto entries = m_services.aliases->entries();
    // With 26 or more aliases none are listed, not just the first 25; the pick list entry remains
    // for them.
    if (entries.empty() || entries.size() > std::size_t(kMaxPopupAliases))
        return;
    alias->addSeparator();
    // Entries are numbered by position: the third one gets ID_ALIAS_FIRST + 2. The limit of 25
    // must therefore fit into the range up to ID_ALIAS_LAST.
    int id = res::ID_ALIAS_FIRST;
    for (AliasStore::Entry e : entries) {
        const QString text = fromRecordText(m_services.aliases->text(e));
        QString shown = text;
        // A single & would be taken as a shortcut mark, so "R&D" is shown as "R&&D"; the action's
        // data keeps the text undoubled.
        shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
        QAction* a = addMenuCommand(alias, id++, shown);
        a->setData(text);
    }
}

QMenu* CZQListView::buildMenu(bool jobMode) {
    auto* menu = new QMenu(this);
    if (jobMode) {
        addJobModeCommands(menu);
        return menu;
    }
    addAliasEntries(addSetModeCommands(menu));
    return menu;
}

QMenu* CZQListView::GetContextMenu() {
    // The view keeps one menu at a time, so a returned menu is good only until the next call.
    // deleteLater() leaves the old one alive until control is back in the event loop, in case one
    // of its actions is still running.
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
    // The queue lock is enough here, because in job mode the shown set is part of a queued job.
    auto lock = lockQueue();
    const auto computers = selectedComputers();
    // The selection is counted again, as a selected row may belong to a computer that is no longer
    // in the list.
    if (computers.size() != 1)
        return false;
    const CStatus& st = computers.front()->status;
    return st.showsMasterStatus();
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
    // These need a job but no selection; for Wake, an empty choice makes wakeJobComputers()
    // address the whole job.
    case res::ID_REBOOT:
    case res::ID_EXECUTE_COMMAND:
    case res::ID_WAKE:
        state.enabled = isJobMode();
        return true;
    default:
        // The alias entries have no cases of their own, as their numbers are handed out when the
        // menu is built; the range check picks them up here and in OnCommand().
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
        // In job mode a rename does nothing but still counts as handled, so it does not reach the
        // base class.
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
        // Asked again here because the command can arrive by ways other than the menu, whose own
        // check would not apply.
        if (canShowCurrentStatus())
            showCurrentStatus();
        return true;
    case res::ID_REBOOT:
        remoteCommand(false);
        return true;
    case res::ID_EXECUTE_COMMAND:
        remoteCommand(true);
        return true;
    case res::ID_WAKE:
        wakeComputers();
        return true;
    default:
        if (id >= res::ID_ALIAS_FIRST && id <= res::ID_ALIAS_LAST) {
            assignAliasEntry(id);
            return true;
        }
        return CZVListView::OnCommand(id);
    }
}

void CZQListView::showProperties() {
    if (!isSetMode() && !isJobMode())
        return;
    const int row = GetFocusedRow();
    if (row == -1)
        return;
    // The dialog edits one computer, the focused one, so a wider selection is reduced to that row
    // first.
    SelectOnly(row);
    auto locks = lockBoth();
    CSet* set = shownSet();
    CComputer* c = rowComputer(row);
    if (!set || !c || !isListed(*set, c))
        return;
    const bool jobMode = isJobMode();
    Prompt& prompt = userPrompt();
    CComputerPropDlg dialog(*c, jobMode, m_services.aliases, prompt, window());
    // Only an accepted dialog on an open set marks the set as changed; for a job nothing is
    // marked.
    if (dialog.exec() == QDialog::Accepted && !jobMode)
        set->bModified = 1;
    // The row is redrawn and its sort key compared after either way of closing; with an unchanged
    // key it stays where it is.
    RedrawRow(row);
    computersChanged({c});
}

} // namespace obrix
