#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

namespace obrix {

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f)
            std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The clock and sleep of the retrying open, replaceable so that tests never
// wait for real time.
class RetryTiming {
public:
    virtual ~RetryTiming() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    virtual void sleep(std::chrono::milliseconds d) = 0;
};

RetryTiming& systemRetryTiming();
// The timing every open uses unless given one; the system timing by default.
RetryTiming& defaultRetryTiming();

// Makes `timing` the default for its lifetime.
class ScopedRetryTiming {
public:
    explicit ScopedRetryTiming(RetryTiming& timing);
    ~ScopedRetryTiming();
    ScopedRetryTiming(const ScopedRetryTiming&) = delete;
    ScopedRetryTiming& operator=(const ScopedRetryTiming&) = delete;

private:
    RetryTiming* m_previous;
};

inline constexpr std::chrono::milliseconds kRetryStep{500};
inline constexpr std::chrono::seconds kRetryLimit{60};

// Opens a shared file as a buffered stream. The master program may hold a
// file briefly, so a failed open (or a stream already in error) is tried
// again every 500 ms until 60 s have passed since the first try. A file
// opened for reading that does not exist fails at once. Returns the last
// result.
FilePtr retryingOpen(const std::filesystem::path& path, const char* mode,
                     RetryTiming& timing = defaultRetryTiming());

} // namespace obrix
