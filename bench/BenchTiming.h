#pragma once

// The timing loops the benchmarks share: a stretch of code timed once, the
// best of a few rounds, time added up over a run's iterations, and the
// median of samples. Each benchmark's figures are ratios against a baseline
// timed the same way in the same run.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <vector>

namespace obrix::bench {

using Clock = std::chrono::steady_clock;

inline double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}
inline double milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// How long one call of `f` takes.
template <class F> Clock::duration timeOf(F&& f) {
    const auto t0 = Clock::now();
    f();
    return Clock::now() - t0;
}

// The shortest of `rounds` calls of `f`, in seconds, so that a cold cache
// on the first does not decide.
template <class F> double bestSecondsOf(F&& f, int rounds) {
    double best = std::numeric_limits<double>::infinity();
    for (int r = 0; r < rounds; ++r)
        best = std::min(best, seconds(timeOf(f)));
    return best;
}

// Time added up over a benchmark's iterations: only the parts it times, so
// that a comparison inside one iteration can time each side apart.
class TimeTotal {
public:
    template <class F> void time(F&& f) { m_total += timeOf(f); }
    void add(Clock::duration d) { m_total += d; }
    Clock::duration total() const { return m_total; }
    double seconds() const { return bench::seconds(m_total); }
    double secondsPer(const benchmark::State& state) const {
        return seconds() / double(state.iterations());
    }
    double millisecondsPer(const benchmark::State& state) const { return 1000 * secondsPer(state); }

private:
    Clock::duration m_total{};
};

// The median of the samples (the upper one of an even count); 0 for none.
inline double median(std::vector<double> samples) {
    if (samples.empty())
        return 0;
    const auto middle = samples.begin() + std::ptrdiff_t(samples.size() / 2);
    std::nth_element(samples.begin(), middle, samples.end());
    return *middle;
}

} // namespace obrix::bench
