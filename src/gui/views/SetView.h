#pragma once

#include "views/ZVListView.h"

namespace obrix {

class CZQDoc;

// The set list, upper left: one column "Sets". It follows nobody; it makes
// its selected set the other views' current object.
class CSetView : public CZVListView {
    Q_OBJECT
public:
    explicit CSetView(ViewBroadcast* document, QWidget* parent = nullptr);
    // The open sets its rows come from.
    void setCollection(CZQDoc* collection) { m_collection = collection; }

    void FillRows(bool updateOnly) override;
    bool IsRowValid(int row, void* data) override;

    std::unique_ptr<CZVListItem> CreateRowItem(int row) override;
    QString GetCellText(int row, int column, void* data) override;
    int GetCellImage(int row, void* data) override;
    void OnUpdate(DocumentObserver* sender, int hint, const CZVViewItem* item) override;

protected:
    void OnSetFocus() override;
    void OnColumnClick(int) override {}
    void resizeEvent(QResizeEvent* event) override;

private:
    void broadcastSelection();
    CZQDoc* m_collection = nullptr;
};

} // namespace obrix
