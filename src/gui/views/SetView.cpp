#include "views/SetView.h"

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

// Set list.

CSetView::CSetView(ViewBroadcast* document, QWidget* parent) : CZVListView(document, parent) {
    setObjectName(QStringLiteral("SetView"));
    setColumns({QStringLiteral("Sets")});
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { broadcastSelection(); });
}

std::unique_ptr<CZVListItem> CSetView::CreateRowItem(int row) {
    if (row < 0 || row >= rowCount())
        return nullptr;
    auto item = std::make_unique<CZVListItem>();
    auto* set = static_cast<CSet*>(rowData(row));
    item->SetType(ITEM_SET);
    item->SetData(set);
    item->SetImage(res::IMG_STACK_WHITE);
    if (set)
        item->SetText(set->szName.str());
    return item;
}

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

QString CSetView::GetCellText(int, int column, void* data) {
    if (column != 0 || !data)
        return {};
    return QString::fromLatin1(static_cast<CSet*>(data)->szName.str());
}

int CSetView::GetCellImage(int, void*) { return res::IMG_STACK_WHITE; }

void CSetView::OnUpdate(DocumentObserver*, int hint, const CZVViewItem* item) {
    // The set list follows nobody: it only takes up sets that join.
    if (hint != HINT_SET_ADDED || !item)
        return;
    currentItem().CopyFrom(*item);
    if (FindRow(item->GetData()) == -1)
        InsertRow(*item);
    SelectOnly(FindRow(item->GetData()));
    broadcast(this, HINT_CURRENT, &currentItem());
}

void CSetView::OnSetFocus() {
    broadcast(this, HINT_CURRENT, &currentItem());
}

void CSetView::broadcastSelection() {
    const int row = GetSelectedRow();
    if (row == -1)
        return;
    if (auto item = CreateRowItem(row))
        currentItem().CopyFrom(*item);
    broadcast(this, HINT_CURRENT, &currentItem());
}

void CSetView::resizeEvent(QResizeEvent* event) {
    CZVListView::resizeEvent(event);
    fitSingleColumn(this);
}

} // namespace obrix
