#include "base/RecordPool.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace obrix {
namespace {

struct PooledRecord : RecordPoolAllocated<PooledRecord> {
    explicit PooledRecord(std::uint32_t v) { fill(v); }
    void fill(std::uint32_t v) {
        for (std::uint32_t& w : words)
            w = v;
    }
    bool holds(std::uint32_t v) const {
        for (std::uint32_t w : words)
            if (w != v)
                return false;
        return true;
    }
    std::array<std::uint32_t, 100> words{};
};

// A larger class deriving from a pooled one is allocated as usual.
struct LargerRecord : PooledRecord {
    LargerRecord() : PooledRecord(7) {}
    std::array<std::uint8_t, 64> more{};
};

// Records over many slabs, made on one thread and freed on another in a
// different order, never share storage: each keeps what was written in it.
TEST(RecordPool, RecordsKeepTheirOwnStorageAcrossSlabsAndThreads) {
    constexpr std::uint32_t kCount = 5000;
    std::vector<std::unique_ptr<PooledRecord>> made(kCount);
    std::thread maker([&] {
        for (std::uint32_t i = 0; i < kCount; ++i)
            made[i] = std::make_unique<PooledRecord>(i);
    });
    maker.join();
    // Records made here and there are interleaved with the survivors.
    for (std::uint32_t i = 0; i < kCount; i += 2)
        made[i].reset();
    std::vector<std::unique_ptr<PooledRecord>> local;
    for (std::uint32_t i = 0; i < kCount; ++i)
        local.push_back(std::make_unique<PooledRecord>(kCount + i));
    for (std::uint32_t i = 1; i < kCount; i += 2)
        ASSERT_TRUE(made[i]->holds(i)) << i;
    for (std::uint32_t i = 0; i < kCount; ++i)
        ASSERT_TRUE(local[i]->holds(kCount + i)) << i;

    std::thread freer([&] { made.clear(); });
    freer.join();
    for (std::uint32_t i = 0; i < kCount; ++i)
        ASSERT_TRUE(local[i]->holds(kCount + i)) << i;

    auto larger = std::make_unique<LargerRecord>();
    EXPECT_TRUE(larger->holds(7));
    larger->more.fill(1);
    EXPECT_TRUE(local.back()->holds(2 * kCount - 1));
}

} // namespace
} // namespace obrix
