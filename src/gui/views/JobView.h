#pragma once

#include "views/ZVListView.h"

namespace obrix {

// The job queue, lower left: one column "Job Queue"; its rows are the queue.
class CJobView : public CZVListView {
    Q_OBJECT
public:
    explicit CJobView(ViewBroadcast* document, QWidget* parent = nullptr);

    std::unique_ptr<CZVListItem> CreateRowItem(int row) override;
    int GetCellImage(int row, void* data) override;
    void OnUpdate(DocumentObserver* sender, int hint, const CZVViewItem* item) override;

protected:
    void OnSetFocus() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void broadcastSelection();
};

} // namespace obrix
