#include "views/ViewBroadcast.h"

#include <algorithm>

namespace obrix {

void LocalViewBroadcast::attach(DocumentObserver* view) {
    if (view && !contains(view))
        m_views.push_back(view);
}

void LocalViewBroadcast::detach(DocumentObserver* view) {
    m_views.erase(std::remove(m_views.begin(), m_views.end(), view), m_views.end());
}

bool LocalViewBroadcast::contains(const DocumentObserver* view) const {
    return std::find(m_views.begin(), m_views.end(), view) != m_views.end();
}

void LocalViewBroadcast::UpdateAllViews(DocumentObserver* sender, int hint,
                                        const ViewItem* item) {
    // A receiver may attach or detach views while it handles the update:
    // walk a copy and skip views that left in the meantime.
    const std::vector<DocumentObserver*> snapshot = m_views;
    for (DocumentObserver* view : snapshot) {
        if (view == sender || !contains(view))
            continue;
        view->onUpdate(sender, hint, item);
    }
}

} // namespace obrix
