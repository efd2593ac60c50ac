#pragma once

#include "remote/RemoteCommand.h"
#include "views/ZVListView.h"

#include <QPointer>
#include <QString>
#include <QVector>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include <QMenu>

namespace obrix {

class AliasStore;
class CJob;
class CJobQueue;
class CSet;
class CZQDoc;
class ConsolePassword;
class Prompt;
class RemoteTargetList;
class RemoteTransport;
class SettingsStore;
class StatusPollerControl;
struct CComputer;
struct Uid;

// What the computer list works with besides the document's broadcast. Any
// of it may be missing; the commands that need it then do nothing.
struct ComputerViewServices {
    CZQDoc* collection = nullptr;          // the open sets and their lock
    CJobQueue* queue = nullptr;            // the job queue and its lock
    SettingsStore* settings = nullptr;     // column widths, recent commands
    Prompt* prompt = nullptr;              // messages and questions
    AliasStore* aliases = nullptr;         // the process-wide alias list
    StatusPollerControl* poller = nullptr; // forgets its files; notifies dialogs
    // The remote-control password (the running console's own by default:
    // its password file, or its program file's area where none exists).
    std::function<std::unique_ptr<ConsolePassword>()> consolePassword;
    // Carries remote requests (UDP on the configured port by default).
    RemoteTransport* transport = nullptr;
    // Carries the Wake command's magic packets (UDP on the wake port by
    // default).
    RemoteTransport* wakeTransport = nullptr;
    // The pause between batches of a remote request or of magic packets.
    RemotePause pause;
};

// The computer list, right: the computers of whichever set or job the other
// two views last made current. In set mode it edits them (new, delete,
// rename, aliases, properties); in job mode it shows their live status and
// starts remote commands, status reset and the current-status dialog.
class CZQListView : public CZVListView {
    Q_OBJECT
public:
    // Field codes of a column.
    enum Field {
        FIELD_NAME = 0,
        FIELD_ALIAS = 1,
        FIELD_ADDRESS = 2,
        FIELD_STATUS = 3,
        FIELD_PERCENT = 4,
        FIELD_THROUGHPUT = 5,
    };
    struct Column {
        QString title;
        int width;
        int defaultWidth;
        Field field;
    };
    struct ColumnSet {
        QString name; // the settings key, "SetView" or "JobView"
        QVector<Column> columns;
    };

    explicit CZQListView(ViewBroadcast* document, QWidget* parent = nullptr);
    ~CZQListView() override;

    // Given once the main window has made its services; loads the column
    // widths from the settings.
    void setServices(ComputerViewServices services);
    const ComputerViewServices& services() const { return m_services; }

    bool isSetMode() const;
    bool isJobMode() const;
    // The set whose computers are shown (a job's set copy in job mode), if
    // it still exists. The caller holds the locks.
    CSet* shownSet();
    CJob* shownJob();
    CComputer* rowComputer(int row) const { return static_cast<CComputer*>(rowData(row)); }

    const ColumnSet& setModeColumns() const { return m_setColumns; }
    const ColumnSet& jobModeColumns() const { return m_jobColumns; }
    const ColumnSet* activeColumns() const { return m_active; }
    // Writes the widths of both column sets to the settings.
    void storeColumnWidths();

    std::unique_ptr<CZVListItem> CreateRowItem(int row) override;
    bool IsRowValid(int row, void* data) override;
    void FillRows(bool updateOnly) override;
    QMenu* GetContextMenu() override;
    bool CanDrop(const ZVItemList& items, int row) override;
    void Drop(const ZVItemList& items, int row) override;
    void DropOnList(CZVListView* target) override;
    void DeleteSelected() override;
    void OpenSelected() override;
    QString GetCellText(int row, int column, void* data) override;
    int GetCellImage(int row, void* data) override;
    bool OnBeginLabelEdit(int row) override;
    bool OnEndLabelEdit(int row, const std::optional<QString>& text) override;
    void OnUpdate(DocumentObserver* sender, int hint, const CZVViewItem* item) override;
    // In job mode only the rows the poller changed are redrawn, and moved
    // when their place in the sort changed; a set shows no queue data.
    void OnStatusChanged(int wParam) override;

    // The sort key of a computer for a field: its texts lowered once, in key
    // order, so that rows compare as plain byte strings.
    static std::string sortKey(int field, const CComputer& c);

    bool OnCommand(int id) override;
    bool OnUpdateCommand(int id, CommandState& state) override;

    // The popup last built by GetContextMenu.
    QMenu* contextMenu() const { return m_contextMenu; }

    // Shows only the rows with `text` in a cell (name, alias, address or
    // status), without regard to case; an empty text shows every row.
    void setFilterText(const QString& text);
    const QString& filterText() const { return m_filter; }
    int shownRowCount() const;
    // In job mode, over the clients: "212 finished · 81 receiving · 7
    // failed" (and those still waiting), and while the master sends, the
    // job's throughput and time left; empty otherwise.
    QString jobSummary();
    // The time the rest of an image takes at a throughput: "4 min 10 s
    // left"; empty when it cannot be said (no size, no throughput, done).
    static QString timeLeftText(std::uint64_t imageBytes, int percentSent, int mbps);

Q_SIGNALS:
    // The rows were filled again or the poller changed some.
    void rowsChanged();

private:
    void fillRowsNow(bool updateOnly);
    void statusChangedNow(int wParam);
    void afterRowsChanged();
    void applyFilter();
    // The job's throughput from its master's report; the throughput column
    // is redrawn whole when it changes.
    void noteJobThroughput();
    bool rowMatchesFilter(int row);

    // The services' prompt and queue, else the process's own.
    Prompt& userPrompt() const;
    CJobQueue* jobQueue() const;

    using Locks =
        std::pair<std::unique_lock<std::recursive_mutex>, std::unique_lock<std::recursive_mutex>>;
    Locks lockBoth();
    std::unique_lock<std::recursive_mutex> lockSets();
    std::unique_lock<std::recursive_mutex> lockQueue();

    void chooseColumnSet();
    void takeWidthsFromControl();
    int defaultColumnWidth(const QString& title, const QStringList& samples, bool withIcon) const;
    void loadColumnWidths();
    int sortField() const;
    // True while the rows are the shown list's computers in its order, with
    // their keys in m_keys; membership is then a lookup of the row.
    bool inSync(const CSet& set) const;
    bool isListed(const CSet& set, const CComputer* c) const;
    // Sorts the list (keys computed once per computer) and makes the rows
    // follow it; an update keeps the selection, focus and scroll position.
    void syncRows(CSet& set, bool keepView);
    // The set's computers sorted by `field` (none: as they are); their keys
    // in the new order.
    static std::vector<std::string> sortComputers(CSet& set, int field);
    // What an update of the rows keeps of the view.
    struct ViewPlace {
        std::unordered_set<const void*> selected;
        const void* focused = nullptr;
        int scroll = 0;
    };
    ViewPlace viewPlace();
    void restoreViewPlace(const ViewPlace& place, const std::vector<void*>& rows);
    // The keys at these rows changed: the rows move to their sorted places,
    // one by one when they are few, else by a sort of all rows.
    void placeChangedRows(CSet& set, std::vector<std::size_t> rows);
    // False when rows may still be out of order afterwards.
    bool moveRowsToTheirPlaces(CSet& set, const std::vector<std::size_t>& rows);
    void sortAllRowsAgain(CSet& set);
    // Computers whose shown fields the view itself changed.
    void computersChanged(const std::vector<CComputer*>& computers);
    void noteJournal();
    std::vector<CComputer*> selectedComputers();
    bool canShowCurrentStatus();
    void markChanged();
    QMenu* buildMenu(bool jobMode);
    // A command of the popup, enabled as its update handler says.
    QAction* addMenuCommand(QMenu* menu, int id, const QString& text);
    void addJobModeCommands(QMenu* menu);
    // The set mode's commands; the alias submenu.
    QMenu* addSetModeCommands(QMenu* menu);
    // The alias list's entries, when a row is selected and they are few.
    void addAliasEntries(QMenu* alias);

    void newComputer();
    void autoAssignAliases();
    void clearAliases();
    void pickAliases();
    void assignAliasEntry(int id);
    void showProperties();
    void clearStatus();
    void showCurrentStatus();
    void remoteCommand(bool execute);
    // The selected computers of the shown job, and the targets of those
    // with a known address.
    void collectRemoteTargets(std::vector<Uid>& selected, RemoteTargetList& targets);
    std::unique_ptr<ConsolePassword> openRemotePassword(std::string& error) const;
    // The services' transport, else one made in `own`.
    RemoteTransport& remoteTransport(std::unique_ptr<RemoteTransport>& own) const;
    void wakeComputers();

    ComputerViewServices m_services;
    ColumnSet m_setColumns;
    ColumnSet m_jobColumns;
    ColumnSet* m_active = nullptr;
    bool m_created = false;
    QPointer<QMenu> m_contextMenu;

    // What the rows were last made to mirror.
    struct Sync {
        const CSet* set = nullptr;
        std::uint64_t version = 0;
        int field = -1;
    };
    Sync m_sync;
    std::vector<std::string> m_keys;
    QString m_filter;
    // Some rows may be hidden by the filter.
    bool m_filtering = false;
    // The job queue's change stamp that the rows reflect.
    std::uint64_t m_journalStamp = 0;
    // The shown job's throughput in Mbps, as its master last reported it.
    int m_jobThroughput = 0;
};

} // namespace obrix
