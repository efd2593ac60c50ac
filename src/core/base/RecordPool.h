#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

namespace obrix {

// Storage for records that are made by the hundred thousand and mostly die
// together, such as the computers and entries of a loaded queue. Each thread
// cuts its records from a slab of its own, one after another, so making one
// costs a pointer bump instead of a general allocation; a record may be
// deleted on any thread. A slab is given back once every record cut from it
// is deleted and its thread has moved on to another slab, so a queue that is
// unloaded returns its memory (one surviving record keeps its slab).
//
// A record class uses it through RecordPoolAllocated. Under the address
// sanitizer records are allocated one by one as usual, so that it still
// sees each one's use after deletion.
#if defined(__SANITIZE_ADDRESS__)
#define OBRIX_RECORD_POOL_OFF 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define OBRIX_RECORD_POOL_OFF 1
#endif
#endif

namespace detail {

inline constexpr std::size_t kRecordSlabSize = 32 * 1024;

// The head of a slab; the records follow it. `pending` counts the records
// not yet deleted, plus the room not yet cut, plus one while the slab is its
// thread's current one: the slab goes when it reaches zero.
struct RecordSlab {
    std::atomic<std::size_t> pending;
};

inline void releaseRecordSlab(RecordSlab* slab, std::size_t n) {
    if (slab->pending.fetch_sub(n, std::memory_order_acq_rel) == n) {
        slab->~RecordSlab();
        ::operator delete(static_cast<void*>(slab), std::align_val_t(kRecordSlabSize));
    }
}

inline RecordSlab* recordSlabOf(void* record) {
    return reinterpret_cast<RecordSlab*>(reinterpret_cast<std::uintptr_t>(record) &
                                         ~std::uintptr_t(kRecordSlabSize - 1));
}

// One thread's current slab for records of `Size` bytes.
template <std::size_t Size, std::size_t Align> class RecordSlabCursor {
public:
    static constexpr std::size_t kStride = (Size + Align - 1) / Align * Align;
    static constexpr std::size_t kFirst = (sizeof(RecordSlab) + Align - 1) / Align * Align;
    static constexpr std::size_t kPerSlab = (kRecordSlabSize - kFirst) / kStride;
    static constexpr std::size_t kPrefetchAhead = 4;
    static_assert(Align <= kRecordSlabSize && kPerSlab >= 8, "record too large for a slab");

    RecordSlabCursor() = default;
    RecordSlabCursor(const RecordSlabCursor&) = delete;
    RecordSlabCursor& operator=(const RecordSlabCursor&) = delete;
    ~RecordSlabCursor() { retire(); }

    void* take() {
        if (m_left == 0)
            start();
        void* p = m_next;
        m_next += kStride;
        --m_left;
        // The records are filled one after another as they are read: the
        // one kPrefetchAhead places on is fetched for writing meanwhile.
        if (m_left >= kPrefetchAhead)
            for (std::size_t line = 0; line < kStride; line += 64)
                __builtin_prefetch(m_next + (kPrefetchAhead - 1) * kStride + line, 1);
        return p;
    }

private:
    void start() {
        retire();
        void* raw = ::operator new(kRecordSlabSize, std::align_val_t(kRecordSlabSize));
        m_slab = new (raw) RecordSlab{{kPerSlab + 1}};
        m_next = static_cast<char*>(raw) + kFirst;
        m_left = kPerSlab;
    }
    // Gives up the room not cut and the current slab's own count.
    void retire() {
        if (!m_slab)
            return;
        releaseRecordSlab(m_slab, m_left + 1);
        m_slab = nullptr;
        m_left = 0;
    }

    RecordSlab* m_slab = nullptr;
    char* m_next = nullptr;
    std::size_t m_left = 0;
};

} // namespace detail

// Gives the record class T (which derives from it) pooled storage for
// single records; arrays and classes of another size that derive from T
// are allocated as usual.
template <class T> struct RecordPoolAllocated {
    bool operator==(const RecordPoolAllocated&) const = default;
#ifndef OBRIX_RECORD_POOL_OFF
    static void* operator new(std::size_t size) {
        if (size != sizeof(T) || alignof(T) > alignof(std::max_align_t))
            return ::operator new(size);
        thread_local detail::RecordSlabCursor<sizeof(T), alignof(std::max_align_t)> cursor;
        return cursor.take();
    }
    static void operator delete(void* p, std::size_t size) noexcept {
        if (!p)
            return;
        if (size != sizeof(T) || alignof(T) > alignof(std::max_align_t)) {
            ::operator delete(p);
            return;
        }
        detail::releaseRecordSlab(detail::recordSlabOf(p), 1);
    }
#endif
};

} // namespace obrix
