#pragma once

#include "views/ZVListView.h"

#include <QString>
#include <QTimer>

#include <functional>
#include <mutex>

class QMenu;

namespace obrix {

class CJobQueue;
class CSet;
class CZQDoc;
class Prompt;

// What the set list needs from the rest of the program; the application
// fills in what it has, tests their own.
struct SetViewServices {
    // Messages and questions; the console's prompt when none is set.
    Prompt* prompt = nullptr;
    // The queue "Add to Job Queue" adds to; the process's queue when none.
    CJobQueue* queue = nullptr;
    // The set property sheet, modal, titled `title`; with `generalOnly`
    // just its general (base image) page. True when closed with OK. Unset:
    // the program's own sheet.
    std::function<bool(QWidget* parent, CSet& set, std::recursive_mutex& lock, const QString& title,
                       bool generalOnly)>
        propertySheet;
    // The document's new-set command (the wizard); the collection's own
    // command when unset.
    std::function<void()> newSetCommand;
};

// The set list, upper left: one column "Sets", one row per open set. It
// follows nobody; it makes its selected set the other views' current
// object, and closes, saves, renames, deletes, edits and queues sets. On a
// first run (no job queue could be loaded) it starts the new-set wizard
// once no set is open.
class CSetView : public CZVListView {
    Q_OBJECT
public:
    explicit CSetView(ViewBroadcast* document, QWidget* parent = nullptr);
    ~CSetView() override;

    // The open sets its rows come from; also takes over the document's
    // first-run flag.
    void setCollection(CZQDoc* collection);
    CZQDoc* collection() const { return m_collection; }
    void setServices(SetViewServices services) { m_services = std::move(services); }
    SetViewServices& services() { return m_services; }

    void FillRows(bool updateOnly) override;
    bool IsRowValid(int row, void* data) override;
    std::unique_ptr<CZVListItem> CreateRowItem(int row) override;
    QString GetCellText(int row, int column, void* data) override;
    int GetCellImage(int row, void* data) override;
    QMenu* GetContextMenu() override;
    void DeleteSelected() override;
    bool OnEndLabelEdit(int row, const std::optional<QString>& text) override;
    void OnUpdate(DocumentObserver* sender, int hint, const CZVViewItem* item) override;
    void OnStatusChanged(int wParam) override;

    bool OnCommand(int id) override;
    bool OnUpdateCommand(int id, CommandState& state) override;

    // The commands, callable on their own.
    void commandClose();
    bool commandSave(bool chooseName);
    bool commandSaveAll();
    bool commandAddToQueue();
    void commandProperties();

    // First run.
    bool firstRun() const { return m_firstRun; }
    const QTimer& firstRunTimer() const { return m_firstRunTimer; }
    void firstRunTick();

    // The longest set name a rename takes.
    static constexpr int kMaxSetNameLength = 259;

protected:
    void OnSetFocus() override;
    void OnColumnClick(int) override {}
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    Prompt& prompt() const;
    CSet* setOfRow(int row) const;
    void broadcastSelection();
    void announceSelection();
    void clearCurrent();
    void runMenuCommand(int id);
    bool saveRow(int row, bool chooseName);
    void notifyPoller();
    bool openPropertySheet(CSet& set, bool generalOnly);

    CZQDoc* m_collection = nullptr;
    SetViewServices m_services;
    QMenu* m_menu = nullptr;
    bool m_firstRun = false;
    QTimer m_firstRunTimer;
};

} // namespace obrix
