#include "base/RetryingOpen.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

namespace obrix {

namespace {

class SystemRetryTiming final : public RetryTiming {
public:
    std::chrono::steady_clock::time_point now() override {
        return std::chrono::steady_clock::now();
    }
    void sleep(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
};

std::atomic<RetryTiming*> g_default{nullptr};

} // namespace

RetryTiming& systemRetryTiming() {
    static SystemRetryTiming timing;
    return timing;
}

RetryTiming& defaultRetryTiming() {
    RetryTiming* t = g_default.load();
    return t ? *t : systemRetryTiming();
}

ScopedRetryTiming::ScopedRetryTiming(RetryTiming& timing) : m_previous(g_default.exchange(&timing)) {}

ScopedRetryTiming::~ScopedRetryTiming() { g_default.store(m_previous); }

FilePtr retryingOpen(const std::filesystem::path& path, const char* mode, RetryTiming& timing) {
    const bool reading = std::strchr(mode, 'r') != nullptr;
    const auto start = timing.now();
    for (;;) {
        FilePtr f(std::fopen(path.c_str(), mode));
        if (f && !std::ferror(f.get()))
            return f;
        const int err = errno;
        if (reading && !f && err == ENOENT)
            return f;
        if (timing.now() - start >= kRetryLimit)
            return f;
        f.reset();
        timing.sleep(kRetryStep);
    }
}

} // namespace obrix
