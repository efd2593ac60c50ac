#pragma once

#include "document/ViewItem.h"

#include <vector>

namespace obrix {

class CZQDoc;

// The document's view list and its update-all-views call, as the views see
// it: every attached view but the sender, in the order of attaching; an
// inner broadcast completes before the outer one moves on.
class ViewBroadcast {
public:
    virtual ~ViewBroadcast() = default;
    virtual void attach(DocumentObserver* view) = 0;
    virtual void detach(DocumentObserver* view) = 0;
    virtual void UpdateAllViews(DocumentObserver* sender, int hint, const ViewItem* item) = 0;
};

// A view list of its own, for views without a document (tests, tools).
class LocalViewBroadcast final : public ViewBroadcast {
public:
    void attach(DocumentObserver* view) override;
    void detach(DocumentObserver* view) override;
    void UpdateAllViews(DocumentObserver* sender, int hint, const ViewItem* item) override;
    bool contains(const DocumentObserver* view) const;
    const std::vector<DocumentObserver*>& views() const { return m_views; }

private:
    std::vector<DocumentObserver*> m_views;
};

} // namespace obrix
