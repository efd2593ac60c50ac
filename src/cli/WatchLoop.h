#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace obrix::cli {

// The loop of `status --watch`: it prints the first document at once, and
// then a document only after something changed, at most one per `gap`.
// Changes that come within the gap are taken together into the next
// document, which goes out when the gap has passed, so the last change is
// always printed, however fast the master writes. Everything that touches
// time or the outside comes in through the parts, so a test drives it with
// a clock of its own.
struct WatchParts {
    using Clock = std::chrono::steady_clock;
    std::function<Clock::time_point()> now;
    // Waits at most `most` for a change report; true when one came (the
    // report is then taken).
    std::function<bool(std::chrono::milliseconds most)> waitForChange;
    // True once the watch is to end.
    std::function<bool()> stopped;
    // What to print now; empty when nothing printed would differ.
    std::function<std::string()> render;
    // False when the output fails or the watch is to end.
    std::function<bool(std::string_view)> write;
    // Called once the first document is out (or there was none to print).
    std::function<void()> afterFirst;
};

// At most four documents a second: a terminal or a script keeps up, and a
// change still shows within a quarter of a second.
inline constexpr std::chrono::milliseconds kWatchGap{250};
// The longest wait between two looks at `stopped`.
inline constexpr std::chrono::milliseconds kWatchStopCheck{200};

// Runs until `stopped` holds or a write fails.
void runWatchLoop(const WatchParts& parts, std::chrono::milliseconds gap = kWatchGap);

} // namespace obrix::cli
