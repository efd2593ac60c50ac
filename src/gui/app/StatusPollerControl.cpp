/*
 * Adapts CStatusPoller to the StatusPollerControl interface and publishes it as the process's
 * poller while it runs. start publishes it only after the thread has started, and stopAndJoin
 * withdraws it after the stop.
 */
#include "app/StatusPollerControl.h"

#include "monitor/StatusPoller.h"

namespace obrix {

namespace {

class CorePoller final : public StatusPollerControl {
public:
    explicit CorePoller(CJobQueue& queue) : m_poller(queue) {}
    // Stops the thread before m_poller is destroyed; after an earlier stopAndJoin this does
    // nothing.
    ~CorePoller() override { stopAndJoin(); }

    bool start() override {
        if (!m_poller.start())
            return false;
        setProcessStatusPoller(&m_poller);
        return true;
    }
    void stopAndJoin() override {
        if (!m_poller.isRunning())
            return;
        m_poller.stop();
        // Another poller may have been published since; that one is left in place.
        if (processStatusPoller() == &m_poller)
            setProcessStatusPoller(nullptr);
    }
    bool isRunning() const override { return m_poller.isRunning(); }
    bool registerWindow(const void* window, Notify notify) override {
        return m_poller.RegisterWindow(window, std::move(notify));
    }
    bool unregisterWindow(const void* window) override {
        return m_poller.UnregisterWindow(window);
    }
    void forgetKnownFiles() override { m_poller.ForgetKnownFiles(); }

private:
    CStatusPoller m_poller;
};

} // namespace

std::unique_ptr<StatusPollerControl> makeCorePoller(CJobQueue& queue) {
    return std::make_unique<CorePoller>(queue);
}

} // namespace obrix
