/*
 * Numbers changes with one rising stamp and keeps the newest ones in a bounded queue; an order
 * change takes a stamp but no entry, so changedSince never reports it.
 */
#include "queue/ChangeJournal.h"

#include <iterator>
#include <unordered_set>

namespace obrix {

void ChangeJournal::record(const void* object) {
    ++m_stamp;
    if (m_entries.size() == m_capacity) {
        m_forgotten = m_entries.front().first;
        m_entries.pop_front();
    }
    m_entries.emplace_back(m_stamp, object);
}

void ChangeJournal::recordOrder() {
    ++m_stamp;
    m_orderStamp = m_stamp;
}

bool ChangeJournal::changedSince(std::uint64_t since, std::vector<const void*>& out) const {
    // With capacity 2 and changes 1 to 3, stamp 1 is forgotten: asking since 1 still works, since
    // 0 fails.
    if (since < m_forgotten)
        return false;
    // Entries are in stamp order: skip to the first one after `since`.
    auto it = m_entries.end();
    while (it != m_entries.begin() && std::prev(it)->first > since)
        --it;
    std::unordered_set<const void*> seen;
    for (; it != m_entries.end(); ++it)
        if (seen.insert(it->second).second)
            out.push_back(it->second);
    return true;
}

} // namespace obrix
