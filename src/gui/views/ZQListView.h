#pragma once

#include "views/ZVListView.h"

namespace obrix {

// The computer list, right: the computers of whichever set or job the other
// two views last made current.
class CZQListView : public CZVListView {
    Q_OBJECT
public:
    explicit CZQListView(ViewBroadcast* document, QWidget* parent = nullptr);

    std::unique_ptr<CZVListItem> CreateRowItem(int row) override;
    void OnUpdate(DocumentObserver* sender, int hint, const CZVViewItem* item) override;
};

} // namespace obrix
