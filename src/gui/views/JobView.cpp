#include "views/JobView.h"

#include "document/ZQDoc.h"
#include "model/Set.h"
#include "resources/Pictures.h"

#include <QHeaderView>
#include <QItemSelectionModel>

namespace obrix {

namespace {
void fitSingleColumn(CZVListView* view) {
    view->header()->resizeSection(0, view->viewport()->width());
}
} // namespace

// Job queue.

CJobView::CJobView(ViewBroadcast* document, QWidget* parent) : CZVListView(document, parent) {
    setObjectName(QStringLiteral("JobView"));
    setColumns({QStringLiteral("Job Queue")});
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { broadcastSelection(); });
}

std::unique_ptr<CZVListItem> CJobView::CreateRowItem(int row) {
    if (row < 0 || row >= rowCount())
        return nullptr;
    auto item = std::make_unique<CZVListItem>();
    item->SetType(ITEM_JOB);
    item->SetData(rowData(row));
    item->SetImage(res::IMG_STACK_WHITE);
    return item;
}

int CJobView::GetCellImage(int, void*) { return res::IMG_STACK_WHITE; }

void CJobView::OnUpdate(DocumentObserver* sender, int hint, const CZVViewItem* item) {
    if (hint == HINT_SET_ADDED) {
        if (item && item->IsType(ITEM_JOB))
            AddOrUpdateRow(*item, true);
        return;
    }
    CZVListView::OnUpdate(sender, hint, item);
}

void CJobView::OnSetFocus() {
    broadcast(this, HINT_CURRENT, &currentItem());
}

void CJobView::broadcastSelection() {
    const int row = GetSelectedRow();
    if (row == -1)
        return;
    if (auto item = CreateRowItem(row))
        currentItem().CopyFrom(*item);
    broadcast(this, HINT_CURRENT, &currentItem());
}

void CJobView::resizeEvent(QResizeEvent* event) {
    CZVListView::resizeEvent(event);
    fitSingleColumn(this);
}

} // namespace obrix
