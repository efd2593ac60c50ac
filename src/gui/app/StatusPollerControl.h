#pragma once

#include <functional>
#include <memory>

namespace obrix {

class CJobQueue;

// What the main window needs of the status poller thread: start it, stop it
// and wait for it, and register the windows it notifies. A notification
// arrives on the poller's thread and must not block it.
class StatusPollerControl {
public:
    using Notify = std::function<void()>;

    virtual ~StatusPollerControl() = default;
    // False when the thread cannot be started.
    virtual bool start() = 0;
    // Sets the stop event and waits, without a time limit, for the thread.
    virtual void stopAndJoin() = 0;
    virtual bool isRunning() const = 0;
    virtual bool registerWindow(const void* window, Notify notify) = 0;
    virtual bool unregisterWindow(const void* window) = 0;
    virtual void forgetKnownFiles() = 0;
};

using StatusPollerFactory = std::function<std::unique_ptr<StatusPollerControl>()>;

// The core library's poller over `queue`; it becomes the process's poller
// while it runs.
std::unique_ptr<StatusPollerControl> makeCorePoller(CJobQueue& queue);

} // namespace obrix
