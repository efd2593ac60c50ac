#pragma once

#include "model/Uid.h"
#include "remote/RemoteCommand.h"

#include <cstddef>
#include <string>
#include <vector>

namespace obrix {

class CJob;
class CJobQueue;
class Prompt;
class RemoteTransport;

// What a Wake command did: packets sent, computers left out for want of a
// recorded node address (by name, UTF-8), and one line per failed send.
struct WakeOutcome {
    std::size_t sent = 0;
    std::vector<std::string> withoutAddress;
    std::vector<std::string> failures;
};

// The console's Wake command: a magic packet to each chosen computer of the
// job (every computer of it when none is chosen) through `transport` (UDP
// on the wake port by default), paced like the reboot requests. The job is
// read under the queue's lock, the packets go out without it.
WakeOutcome wakeJobComputers(CJobQueue* queue, CJob* job, const std::vector<Uid>& chosen,
                             RemoteTransport* transport, const RemotePause& pause);

// "Magic packets were sent to 3 computers. 1 computer has no recorded node
// address and was not woken: PC4", with the failed sends after it.
std::string wakeOutcomeText(const WakeOutcome& outcome);

// Runs the command and shows its outcome in one message.
void runWakeCommand(CJobQueue* queue, CJob* job, const std::vector<Uid>& chosen,
                    RemoteTransport* transport, const RemotePause& pause, Prompt& prompt);

} // namespace obrix
