#include "views/ZQListView.h"

#include "document/ZQDoc.h"
#include "model/Set.h"
#include "resources/Pictures.h"

#include <QHeaderView>
#include <QItemSelectionModel>

namespace obrix {

// Computer list.

CZQListView::CZQListView(ViewBroadcast* document, QWidget* parent)
    : CZVListView(document, parent) {
    setObjectName(QStringLiteral("ComputerView"));
    setColumns({QStringLiteral("Computer Name"), QStringLiteral("Alias"),
                QStringLiteral("IP Address")},
               {120, 120, 250});
}

std::unique_ptr<CZVListItem> CZQListView::CreateRowItem(int row) {
    if (row < 0 || row >= rowCount())
        return nullptr;
    auto item = std::make_unique<CZVListItem>();
    item->SetType(ITEM_COMPUTER);
    item->SetData(rowData(row));
    item->SetImage(res::IMG_COMPUTER_WHITE);
    return item;
}

void CZQListView::OnUpdate(DocumentObserver* sender, int hint, const CZVViewItem* item) {
    // Sets that join are shown once the set list makes one current.
    if (hint == HINT_SET_ADDED)
        return;
    CZVListView::OnUpdate(sender, hint, item);
}

} // namespace obrix
