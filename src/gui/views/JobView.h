#pragma once

#include "remote/RemoteCommand.h"
#include "views/ZVListView.h"

#include <QItemSelection>

#include <cstdint>
#include <functional>
#include <mutex>

class QAction;

namespace obrix {

class CJob;
class CJobQueue;
class CSet;
class CZQDoc;
struct CImageRef;
class Prompt;
class RemoteTransport;

// The job queue, lower left: one column "Job Queue", one row per job of the
// process's queue in queue order, with the job's description and an icon
// for its status. It holds, releases, renames, removes, clears and reorders
// jobs, shows a job's settings read-only, and queues the sets dropped on it.
// Every access to a job takes the job queue lock; a row's job is touched
// only while the queue still lists it, since the poller may have removed it.
class CJobView : public CZVListView {
    Q_OBJECT
public:
    explicit CJobView(ViewBroadcast* document, QWidget* parent = nullptr);
    ~CJobView() override;

    // The queue the rows come from; the process's queue when none is set.
    void setJobQueue(CJobQueue* queue) { m_queue = queue; }
    CJobQueue* jobQueue() const;
    // The open sets: their lock is taken around a drop, and a dropped set
    // without a file is saved through the document.
    void setCollection(CZQDoc* collection) { m_collection = collection; }
    // Messages and questions; the console's prompt when none is set.
    void setPrompt(Prompt* prompt) { m_prompt = prompt; }
    Prompt& prompt() const;

    // The set property sheet, read-only, over a job's set copy (guarded by
    // the job queue lock). The console's sheet when none is set.
    using JobPropertiesSheet = std::function<void(
        QWidget* parent, CSet& set, std::recursive_mutex& lock, const QString& title)>;
    void setPropertiesSheet(JobPropertiesSheet sheet) { m_propertiesSheet = std::move(sheet); }
    // The base-image page offered when a dropped set's image is not valid;
    // true when closed with OK. The console's sheet when none is set.
    using BaseImageReview = std::function<bool(QWidget* parent, CSet& set)>;
    void setBaseImageReview(BaseImageReview review) { m_reviewBaseImage = std::move(review); }

    // The check of a dropped set's image against its file; the image
    // planner's when none is set.
    void setImageCheck(std::function<bool(CImageRef&)> check) { m_imageCheck = std::move(check); }

    // What the Wake command sends through and pauses with (UDP on the wake
    // port and real pauses when none is set).
    void setWakeTransport(RemoteTransport* transport, RemotePause pause = {}) {
        m_wakeTransport = transport;
        m_pause = std::move(pause);
    }

    // The row's job while the queue lists it, else null. Callers hold the
    // job queue lock for as long as they use the job.
    CJob* jobAt(int row) const;

    std::unique_ptr<CZVListItem> CreateRowItem(int row) override;
    QMenu* GetContextMenu() override;
    bool CanDrop(const ZVItemList& items, int row) override;
    void Drop(const ZVItemList& items, int row) override;
    bool IsRowValid(int row, void* data) override;
    void FillRows(bool updateOnly) override;
    void DeleteSelected() override;
    void UpdateDeleteCommand(CommandState& state) override;
    QString GetCellText(int row, int column, void* data) override;
    int GetCellImage(int row, void* data) override;
    bool OnEndLabelEdit(int row, const std::optional<QString>& text) override;
    void OnUpdate(DocumentObserver* sender, int hint, const CZVViewItem* item) override;
    // Redraws the rows of the jobs the poller changed; jobs added, removed
    // or moved bring the rows up to date whole.
    void OnStatusChanged(int wParam) override;

    bool OnCommand(int id) override;
    bool OnUpdateCommand(int id, CommandState& state) override;

    // The commands of the popup and the main menu.
    void MoveUp();
    void MoveDown();
    void Hold();
    void Release();
    void ClearStatus();
    void Properties();
    // Magic packets to every computer of the selected job.
    void Wake();

    // The icon for a job's status bits, first rule that matches.
    static int jobImage(std::uint8_t status);

protected:
    void OnSetFocus() override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void onRowsSelected(const QItemSelection& selected);
    void move(bool up);
    // The row data of the selected rows, in row order (the core never
    // follows an address the queue no longer lists).
    std::vector<CJob*> selectedJobs() const;
    void redrawSelectedRows();
    void updateMenuStates();

    CJobQueue* m_queue = nullptr;
    CZQDoc* m_collection = nullptr;
    Prompt* m_prompt = nullptr;
    JobPropertiesSheet m_propertiesSheet;
    BaseImageReview m_reviewBaseImage;
    std::function<bool(CImageRef&)> m_imageCheck;
    RemoteTransport* m_wakeTransport = nullptr;
    RemotePause m_pause;
    QMenu* m_menu = nullptr;
    // The job queue's change stamps that the rows reflect.
    std::uint64_t m_journalStamp = 0;
    std::uint64_t m_orderStamp = 0;
};

} // namespace obrix
