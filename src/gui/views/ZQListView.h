#pragma once

#include "remote/RemoteCommand.h"
#include "views/ZVListView.h"

#include <QPointer>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>

#include <QMenu>

namespace obrix {

class AliasStore;
class CJob;
class CJobQueue;
class CSet;
class CZQDoc;
class PasswordArea;
class Prompt;
class RemoteTransport;
class SettingsStore;
class StatusPollerControl;
struct CComputer;

// What the computer list works with besides the document's broadcast. Any
// of it may be missing; the commands that need it then do nothing.
struct ComputerViewServices {
    CZQDoc* collection = nullptr;          // the open sets and their lock
    CJobQueue* queue = nullptr;            // the job queue and its lock
    SettingsStore* settings = nullptr;     // column widths, recent commands
    Prompt* prompt = nullptr;              // messages and questions
    AliasStore* aliases = nullptr;         // the process-wide alias list
    StatusPollerControl* poller = nullptr; // forgets its files; notifies dialogs
    // The stored remote-control password (the program's own by default).
    std::function<PasswordArea()> passwordArea;
    // Carries remote requests (UDP on the configured port by default).
    RemoteTransport* transport = nullptr;
    // The pause between batches of a remote request.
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
    enum Field { FIELD_NAME = 0, FIELD_ALIAS = 1, FIELD_ADDRESS = 2, FIELD_STATUS = 3 };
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

    bool OnCommand(int id) override;
    bool OnUpdateCommand(int id, CommandState& state) override;

    // The popup last built by GetContextMenu.
    QMenu* contextMenu() const { return m_contextMenu; }

private:
    using Locks = std::pair<std::unique_lock<std::recursive_mutex>,
                            std::unique_lock<std::recursive_mutex>>;
    Locks lockBoth();
    std::unique_lock<std::recursive_mutex> lockSets();
    std::unique_lock<std::recursive_mutex> lockQueue();

    void chooseColumnSet();
    void takeWidthsFromControl();
    void loadColumnWidths();
    void sortComputers(CSet& set);
    std::vector<CComputer*> selectedComputers();
    bool canShowCurrentStatus();
    void markChanged();
    QMenu* buildMenu(bool jobMode);

    void newComputer();
    void autoAssignAliases();
    void clearAliases();
    void pickAliases();
    void assignAliasEntry(int id);
    void showProperties();
    void clearStatus();
    void showCurrentStatus();
    void remoteCommand(bool execute);

    ComputerViewServices m_services;
    ColumnSet m_setColumns;
    ColumnSet m_jobColumns;
    ColumnSet* m_active = nullptr;
    bool m_created = false;
    QPointer<QMenu> m_contextMenu;
};

} // namespace obrix
