/*
 * Wakes the computers of a job and words the result for the user. runWakeCommand() calls
 * wakeJobComputers(), which picks the targets under the queue's lock and sends after letting it
 * go, then turns the WakeOutcome into one message. Computers without a node address and failed
 * sends travel in that outcome as text, so nothing in the job is read again once the lock is gone.
 */
#include "views/WakeCommand.h"

#include "base/Prompt.h"
#include "queue/Job.h"
#include "queue/JobQueue.h"
#include "remote/JobTargets.h"
#include "remote/RemoteTransport.h"
#include "remote/WakeOnLan.h"
#include "resources/TextConversion.h"

#include <QApplication>

#include <memory>
#include <mutex>

namespace obrix {

namespace {

// Names listed in the message at most; the count says the rest.
constexpr std::size_t kListedNames = 10;

std::string countedComputers(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " computer" : " computers");
}

} // namespace

WakeOutcome wakeJobComputers(CJobQueue* queue, CJob* job, const std::vector<Uid>& chosen,
                             RemoteTransport* transport, const RemotePause& pause) {
    WakeOutcome outcome;
    std::vector<WakeTarget> targets;
    {
        std::unique_lock<std::recursive_mutex> lock;
        // Without a queue the lock stays empty, and the caller has to keep the job alive.
        if (queue)
            lock = std::unique_lock(queue->mutex());
        // The job is looked up in the queue before it is read, as it may have left since the
        // command was chosen.
        if (!job || (queue && !queue->contains(job)))
            return outcome;
        std::vector<Uid> uids = chosen;
        if (uids.empty())
            for (const CComputer& c : job->set.lstComputers)
                uids.push_back(c.uid);
        JobWakeTargets found = collectWakeTargets(*job, uids);
        targets = std::move(found.targets);
        for (const Uid& uid : found.skipped) {
            const CComputer* c = job->set.findComputer(uid);
            // Record text is Latin-1; messages are UTF-8.
            outcome.withoutAddress.push_back(c ? fromRecordText(c->szName.view()).toStdString()
                                               : uid.toString());
        }
    }
    // Leaves before a transport is created; the outcome can still name computers without an
    // address.
    if (targets.empty())
        return outcome;
    std::unique_ptr<RemoteTransport> own;
    if (!transport) {
        own = std::make_unique<UdpRemoteTransport>(wake_on_lan::kPort);
        transport = own.get();
    }
    WakeResult result = sendWakeOnLan(targets, *transport, pause ? pause : realRemotePause);
    outcome.sent = result.sent;
    outcome.failures = std::move(result.failures);
    return outcome;
}

std::string wakeOutcomeText(const WakeOutcome& outcome) {
    std::string text = outcome.sent == 0
                           ? "No magic packet was sent."
                           : "Magic packets were sent to " + countedComputers(outcome.sent) + ".";
    if (const std::size_t n = outcome.withoutAddress.size(); n > 0) {
        text += "\n" + countedComputers(n) + (n == 1 ? " has" : " have") +
                " no recorded node address and " + (n == 1 ? "was" : "were") + " not woken: ";
        // With 12 names the first 10 are listed, followed by ", and 2 more".
        for (std::size_t i = 0; i < n && i < kListedNames; ++i)
            text += (i ? ", " : "") + outcome.withoutAddress[i];
        if (n > kListedNames)
            text += ", and " + std::to_string(n - kListedNames) + " more";
    }
    for (const std::string& failure : outcome.failures)
        text += "\nNot sent to " + failure;
    return text;
}

void runWakeCommand(CJobQueue* queue, CJob* job, const std::vector<Uid>& chosen,
                    RemoteTransport* transport, const RemotePause& pause, Prompt& prompt) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const WakeOutcome outcome = wakeJobComputers(queue, job, chosen, transport, pause);
    QApplication::restoreOverrideCursor();
    // Computers without an address do not count as a fault here: two sent and one without an
    // address still shows the information icon.
    const bool fault = outcome.sent == 0 || !outcome.failures.empty();
    prompt.message(wakeOutcomeText(outcome),
                   fault ? Prompt::Icon::Exclamation : Prompt::Icon::Information);
}

} // namespace obrix
