#include "WatchLoop.h"

#include <algorithm>

namespace obrix::cli {

namespace {

// Renders and writes what changed; false when the write failed. `printed`
// moves to now only when a document went out.
bool printChanges(const WatchParts& parts, WatchParts::Clock::time_point& printed) {
    const std::string text = parts.render();
    if (text.empty())
        return true;
    if (!parts.write(text))
        return false;
    printed = parts.now();
    return true;
}

} // namespace

void runWatchLoop(const WatchParts& parts, std::chrono::milliseconds gap) {
    using std::chrono::milliseconds;
    WatchParts::Clock::time_point printed{};
    if (!printChanges(parts, printed))
        return;
    if (parts.afterFirst)
        parts.afterFirst();
    bool pending = false;
    while (!parts.stopped()) {
        if (!pending) {
            pending = parts.waitForChange(kWatchStopCheck);
            continue;
        }
        // A change waits: further reports only join it, so the wait runs
        // to the end of the gap (in steps that keep `stopped` in view).
        const auto due = printed + gap;
        const auto now = parts.now();
        if (now < due) {
            const auto left = std::chrono::ceil<milliseconds>(due - now);
            parts.waitForChange(std::min(left, kWatchStopCheck));
            continue;
        }
        pending = false;
        if (!printChanges(parts, printed))
            return;
    }
}

} // namespace obrix::cli
