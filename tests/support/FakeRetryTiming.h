#pragma once

#include "base/RetryingOpen.h"

#include <chrono>
#include <vector>

namespace obrix::test {

// A retry clock that moves only when slept on, and records every sleep.
class FakeRetryTiming final : public RetryTiming {
public:
    std::chrono::steady_clock::time_point now() override { return m_now; }
    void sleep(std::chrono::milliseconds d) override {
        sleeps.push_back(d);
        m_now += d;
    }
    std::chrono::milliseconds slept() const;

    std::vector<std::chrono::milliseconds> sleeps;

private:
    std::chrono::steady_clock::time_point m_now{};
};

} // namespace obrix::test
