#pragma once

#include "base/OwningList.h"
#include "model/Uid.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace obrix {

// Finds the record of an owning list by its uid in constant time. The list
// stays the one truth: code all over the program appends to it, removes
// from it, sorts it and rewrites uids directly, so the index holds only
// positions and checks each answer against the list.
//
// - A hit is confirmed: the record at the position must still carry the
//   uid; otherwise the index is rebuilt once and asked again.
// - The index is rebuilt when the list's size or its first or last record
//   (address or uid) is not what it was at the last rebuild, which catches
//   appends, removals, clears and reloads.
// - A miss is trusted while that holds. (A uid rewritten in the middle of
//   an otherwise unchanged list is found again from the next rebuild on.)
// With several records of one uid, the first in list order is found, as a
// front-to-back search finds it.
//
// Not safe for concurrent use: the owner's lock (the job queue lock for the
// jobs' lists) covers it, lookups included.
template <class T> class UidLookup {
public:
    UidLookup() = default;
    // A copy or a moved-to owner starts afresh; the index is rebuilt on
    // its first use.
    UidLookup(const UidLookup&) {}
    UidLookup& operator=(const UidLookup&) {
        reset();
        return *this;
    }
    UidLookup(UidLookup&& other) noexcept { other.reset(); }
    UidLookup& operator=(UidLookup&& other) noexcept {
        reset();
        other.reset();
        return *this;
    }

    T* find(OwningList<T>& list, const Uid& id) {
        if (list.empty())
            return nullptr;
        if (!current(list))
            rebuild(list);
        // Callers mostly ask in list order (a report, a file's entries):
        // the record after the last one found is tried first. With no uid
        // held twice, a record that carries the uid is the answer.
        if (m_unique && m_hint < list.size()) {
            T* t = list.at(m_hint);
            if (t->uid == id) {
                ++m_hint;
                return t;
            }
        }
        if (T* hit = probe(list, id))
            return hit;
        if (m_staleHit) {
            rebuild(list);
            return probe(list, id);
        }
        return nullptr;
    }

    // Forgets the index; the next lookup rebuilds it.
    void reset() {
        m_slots.clear();
        m_size = 0;
        m_first = m_last = nullptr;
        m_built = false;
        m_hint = 0;
    }

private:
    static constexpr std::uint32_t kEmpty = ~std::uint32_t(0);
    struct Slot {
        std::uint64_t key = 0;
        std::uint32_t pos = kEmpty;
    };

    static std::uint64_t keyOf(const Uid& id) {
        return (std::uint64_t(id.seconds) << 32) | (std::uint64_t(id.millis) << 16) | id.sequence;
    }
    static std::size_t spread(std::uint64_t key) {
        // splitmix64's finaliser: uids made in one second differ only in
        // their low bits.
        key ^= key >> 30;
        key *= 0xbf58476d1ce4e5b9ULL;
        key ^= key >> 27;
        key *= 0x94d049bb133111ebULL;
        key ^= key >> 31;
        return std::size_t(key);
    }

    bool current(const OwningList<T>& list) const {
        if (!m_built || list.size() != m_size)
            return false;
        const T* first = list.at(0);
        const T* last = list.at(list.size() - 1);
        return first == m_first && last == m_last && first->uid == m_firstUid &&
               last->uid == m_lastUid;
    }

    void rebuild(OwningList<T>& list) {
        const std::size_t n = list.size();
        std::size_t capacity = 16;
        while (capacity < 2 * n)
            capacity *= 2;
        m_slots.assign(capacity, Slot{});
        m_unique = true;
        m_hint = 0;
        const std::size_t mask = capacity - 1;
        // Positions beyond 32 bits are not indexed (no list comes near).
        const std::size_t indexed = std::min<std::size_t>(n, kEmpty - 1);
        for (std::size_t p = 0; p < indexed; ++p) {
            const std::uint64_t key = keyOf(list[p].uid);
            std::size_t i = spread(key) & mask;
            while (m_slots[i].pos != kEmpty && m_slots[i].key != key)
                i = (i + 1) & mask;
            if (m_slots[i].pos == kEmpty) // the first of equal uids stays
                m_slots[i] = Slot{key, std::uint32_t(p)};
            else
                m_unique = false;
        }
        m_size = n;
        m_first = list.at(0);
        m_last = list.at(n - 1);
        m_firstUid = m_first->uid;
        m_lastUid = m_last->uid;
        m_built = true;
    }

    T* probe(OwningList<T>& list, const Uid& id) {
        m_staleHit = false;
        const std::uint64_t key = keyOf(id);
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t i = spread(key) & mask; m_slots[i].pos != kEmpty; i = (i + 1) & mask) {
            if (m_slots[i].key != key)
                continue;
            T* t = list.at(m_slots[i].pos);
            if (t && t->uid == id) {
                m_hint = std::size_t(m_slots[i].pos) + 1;
                return t;
            }
            m_staleHit = true;
            return nullptr;
        }
        return nullptr;
    }

    std::vector<Slot> m_slots;
    std::size_t m_size = 0;
    const T* m_first = nullptr;
    const T* m_last = nullptr;
    Uid m_firstUid;
    Uid m_lastUid;
    bool m_built = false;
    bool m_staleHit = false;
    bool m_unique = true;
    std::size_t m_hint = 0;
};

} // namespace obrix
