#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

namespace obrix {

// A bounded record of which queue objects have changed, so that a view can
// redraw only the rows that changed instead of every row. The status poller
// records what its merges change; the views ask what changed since the
// stamp of their last refresh. The objects are only keys: the journal never
// reads them, and an object may have gone by the time it is asked about.
//
// Guarded by the job queue lock: record and ask with it held.
class ChangeJournal {
public:
    explicit ChangeJournal(std::size_t capacity = std::size_t(1) << 16)
        : m_capacity(capacity ? capacity : 1) {}

    // The stamp of the latest change; 0 before any.
    std::uint64_t stamp() const { return m_stamp; }
    // The stamp of the latest change to the queue's order or membership
    // (jobs added, removed or moved).
    std::uint64_t orderStamp() const { return m_orderStamp; }

    // `object` (a job, or a computer of a job's set) changed.
    void record(const void* object);
    // The queue's order or membership changed.
    void recordOrder();

    // Appends to `out` the objects changed after `since`, oldest first, each
    // once. False when the journal no longer reaches back that far: the
    // caller then refreshes everything.
    bool changedSince(std::uint64_t since, std::vector<const void*>& out) const;

private:
    std::size_t m_capacity;
    std::uint64_t m_stamp = 0;
    std::uint64_t m_orderStamp = 0;
    // Stamp of the oldest change that has been forgotten; 0 while none is.
    std::uint64_t m_forgotten = 0;
    std::deque<std::pair<std::uint64_t, const void*>> m_entries;
};

} // namespace obrix
