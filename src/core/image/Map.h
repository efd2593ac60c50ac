#pragma once

#include "image/ImageErrors.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <new>

namespace obrix {

// The growable array of the image reader. Its count and capacity are 16-bit:
// an append that would pass 65,535 elements fails like an allocation, so the
// count never wraps. It stores values; a Map of pointers owns nothing.
template <class T> class Map {
public:
    static constexpr std::uint16_t kMaxCount = 0xFFFF;

    Map() = default;
    ~Map() { delete[] m_items; }
    Map(const Map&) = delete;
    Map& operator=(const Map&) = delete;

    // Returns the index of x, or -1 (the map unchanged) when no room can be
    // made.
    int addItem(const T& x) {
        if (m_count == m_capacity) {
            if (m_count == kMaxCount) {
                std::fputs("Map<T>::addItem: allocation failure.\n", stderr);
                return -1;
            }
            const unsigned grown = unsigned(m_count) + 10;
            const std::uint16_t capacity =
                grown > kMaxCount ? kMaxCount : static_cast<std::uint16_t>(grown);
            T* items = new (std::nothrow) T[capacity];
            if (!items) {
                std::fputs("Map<T>::addItem: allocation failure.\n", stderr);
                return -1;
            }
            std::copy_n(m_items, m_count, items);
            delete[] m_items;
            m_items = items;
            m_capacity = capacity;
        }
        m_items[m_count] = x;
        return m_count++;
    }

    T& operator[](int index) { return m_items[checked(index)]; }
    const T& operator[](int index) const { return m_items[checked(index)]; }

    // 0, or 34 for an index out of range (nothing changes then).
    int removeItem(int index) {
        if (index < 0 || index >= m_count)
            return kErrIndexRange;
        std::copy(m_items + index + 1, m_items + m_count, m_items + index);
        --m_count;
        return 0;
    }

    // Frees the array; what the elements point to is left alone.
    void clear() {
        delete[] m_items;
        m_items = nullptr;
        m_count = 0;
        m_capacity = 0;
    }

    std::uint16_t count() const { return m_count; }
    std::uint16_t capacity() const { return m_capacity; }

private:
    int checked(int index) const {
        if (index < 0 || index >= m_count) {
            std::fprintf(stderr, "Map<T> operator[ %d] causing exception when elemCount is %d.",
                         index, int(m_count));
            throw Range_Error();
        }
        return index;
    }

    T* m_items = nullptr;
    std::uint16_t m_count = 0;
    std::uint16_t m_capacity = 0;
};

} // namespace obrix
