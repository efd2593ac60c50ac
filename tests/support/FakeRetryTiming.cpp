/*
 * Sums the recorded sleeps; with none recorded the total is zero milliseconds.
 */
#include "support/FakeRetryTiming.h"

namespace obrix::test {

std::chrono::milliseconds FakeRetryTiming::slept() const {
    std::chrono::milliseconds total{0};
    for (auto d : sleeps)
        total += d;
    return total;
}

} // namespace obrix::test
