#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <type_traits>
#include <vector>

namespace obrix {

namespace detail {
// One counter for every list of the process, so that no two changes, in
// any lists, share a version. Each thread takes a block of versions from it
// at a time and hands them out alone: a locked increment on every change
// stalls a load that appends a hundred thousand records.
inline std::atomic<std::uint64_t> owningListVersions{0};
inline constexpr std::uint64_t kOwningListVersionBlock = 4096;
struct OwningListVersionBlock {
    std::uint64_t next = 0;
    std::uint64_t end = 0;
};
inline thread_local OwningListVersionBlock owningListThreadVersions;

inline std::uint64_t nextOwningListVersion() {
    OwningListVersionBlock& block = owningListThreadVersions;
    if (block.next == block.end) {
        const std::uint64_t first =
            owningListVersions.fetch_add(kOwningListVersionBlock, std::memory_order_relaxed);
        block.next = first + 1;
        block.end = first + 1 + kOwningListVersionBlock;
    }
    return block.next++;
}
} // namespace detail

// An ordered list that owns its records. Appending puts a record at the end
// and refuses one the list already holds; iteration is in insertion order
// unless the list is reordered; clearing or destroying the list deletes its
// records. A record handed over as a unique_ptr cannot already be in the
// list, so only raw-pointer appends look for it.
template <class T> class OwningList {
public:
    OwningList() = default;
    OwningList(const OwningList&) = delete;
    OwningList& operator=(const OwningList&) = delete;
    OwningList(OwningList&& other) noexcept : m_items(std::move(other.m_items)) {
        changed();
        other.changed();
    }
    OwningList& operator=(OwningList&& other) noexcept {
        m_items = std::move(other.m_items);
        changed();
        other.changed();
        return *this;
    }

    // Changes whenever records join, leave or change places. Versions are
    // unique across the process, so a reader that kept a list's address and
    // version knows the list is as it last saw it while both still match.
    std::uint64_t version() const { return m_version; }

    // Takes ownership on success. On refusal (null, or already in the list)
    // the caller keeps the record.
    bool append(std::unique_ptr<T>& item) {
        if (!item || (!m_items.empty() && m_items.back().get() == item.get()))
            return false;
        m_items.push_back(std::move(item));
        changed();
        return true;
    }
    bool append(std::unique_ptr<T>&& item) { return append(item); }

    // Takes ownership on success; the caller still owns a refused pointer.
    bool appendRaw(T* item) {
        if (!item || contains(item))
            return false;
        m_items.emplace_back(item);
        changed();
        return true;
    }

    bool contains(const T* item) const { return indexOf(item) >= 0; }

    // Removes the record from the list and hands it to the caller.
    std::unique_ptr<T> detach(const T* item) {
        auto it = find(item);
        if (it == m_items.end())
            return nullptr;
        std::unique_ptr<T> out = std::move(*it);
        m_items.erase(it);
        changed();
        return out;
    }
    bool remove(const T* item) { return detach(item) != nullptr; }

    // Removes and deletes, in one pass, every record for which `pred`
    // holds; the others keep their order. Gives the number removed.
    template <class Pred> std::size_t removeIf(Pred pred) {
        const auto first =
            std::remove_if(m_items.begin(), m_items.end(), [&](const std::unique_ptr<T>& p) {
                return pred(static_cast<const T&>(*p));
            });
        const auto n = std::size_t(m_items.end() - first);
        m_items.erase(first, m_items.end());
        if (n)
            changed();
        return n;
    }

    // Moves a record one place towards the front or back; false at the end.
    bool moveUp(const T* item) {
        auto it = find(item);
        if (it == m_items.end() || it == m_items.begin())
            return false;
        std::iter_swap(it, std::prev(it));
        changed();
        return true;
    }
    bool moveDown(const T* item) {
        auto it = find(item);
        if (it == m_items.end() || std::next(it) == m_items.end())
            return false;
        std::iter_swap(it, std::next(it));
        changed();
        return true;
    }
    // Moves the record at `from` to position `to`; those between shift by one.
    bool move(std::size_t from, std::size_t to) {
        if (from >= m_items.size() || to >= m_items.size())
            return false;
        if (from < to)
            std::rotate(m_items.begin() + from, m_items.begin() + from + 1,
                        m_items.begin() + to + 1);
        else if (to < from)
            std::rotate(m_items.begin() + to, m_items.begin() + from, m_items.begin() + from + 1);
        changed();
        return true;
    }
    // Puts the records in the order given: position i receives the record
    // that was at order[i]. False, with nothing changed, unless `order` is
    // a permutation of the positions.
    bool reorder(const std::vector<std::size_t>& order) {
        if (order.size() != m_items.size())
            return false;
        std::vector<bool> used(order.size());
        for (std::size_t i : order) {
            if (i >= used.size() || used[i])
                return false;
            used[i] = true;
        }
        std::vector<std::unique_ptr<T>> items;
        items.reserve(order.size());
        for (std::size_t i : order)
            items.push_back(std::move(m_items[i]));
        m_items = std::move(items);
        changed();
        return true;
    }

    template <class Less> void sort(Less less) {
        std::stable_sort(
            m_items.begin(), m_items.end(),
            [&](const std::unique_ptr<T>& a, const std::unique_ptr<T>& b) { return less(*a, *b); });
        changed();
    }

    // Clearing an empty list changes nothing, so its version stays.
    void clear() {
        if (m_items.empty())
            return;
        m_items.clear();
        changed();
    }

    std::size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    T& operator[](std::size_t i) { return *m_items[i]; }
    const T& operator[](std::size_t i) const { return *m_items[i]; }
    T* at(std::size_t i) { return i < m_items.size() ? m_items[i].get() : nullptr; }
    const T* at(std::size_t i) const { return i < m_items.size() ? m_items[i].get() : nullptr; }
    std::ptrdiff_t indexOf(const T* item) const {
        auto it = std::find_if(m_items.begin(), m_items.end(),
                               [&](const std::unique_ptr<T>& p) { return p.get() == item; });
        return it == m_items.end() ? -1 : it - m_items.begin();
    }
    void reserve(std::size_t n) { m_items.reserve(n); }

    // Iterates records by reference.
    template <class Base, class Value> class Iter {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::remove_const_t<Value>;
        using difference_type = std::ptrdiff_t;
        using pointer = Value*;
        using reference = Value&;
        Iter() = default;
        explicit Iter(Base it) : m_it(it) {}
        Value& operator*() const { return **m_it; }
        Value* operator->() const { return m_it->get(); }
        Iter& operator++() {
            ++m_it;
            return *this;
        }
        Iter operator++(int) {
            Iter t = *this;
            ++m_it;
            return t;
        }
        bool operator==(const Iter&) const = default;

    private:
        Base m_it{};
    };
    using iterator = Iter<typename std::vector<std::unique_ptr<T>>::iterator, T>;
    using const_iterator = Iter<typename std::vector<std::unique_ptr<T>>::const_iterator, const T>;
    iterator begin() { return iterator(m_items.begin()); }
    iterator end() { return iterator(m_items.end()); }
    const_iterator begin() const { return const_iterator(m_items.begin()); }
    const_iterator end() const { return const_iterator(m_items.end()); }

private:
    auto find(const T* item) {
        return std::find_if(m_items.begin(), m_items.end(),
                            [&](const std::unique_ptr<T>& p) { return p.get() == item; });
    }

    void changed() { m_version = detail::nextOwningListVersion(); }

    std::vector<std::unique_ptr<T>> m_items;
    std::uint64_t m_version = 0;
};

} // namespace obrix
