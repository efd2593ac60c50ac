/*
 * Sends one remote request as a series of datagrams, all built in one reused buffer. Targets are
 * first grouped by network; send then fills the node slots, has the buffer signed if a signer is
 * set, passes it to the transport and clears the slots again. The header bytes, and the command
 * line of an execute request, stay in the buffer throughout, so the command line and the signer
 * must be set before send.
 */
#include "remote/RemoteCommand.h"

#include "remote/RemoteTransport.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <thread>

namespace obrix {

namespace L = remote_layout;

void realRemotePause(std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
}

CRemoteCommand::CRemoteCommand(std::uint8_t kind, std::uint8_t second, std::size_t slots,
                               std::size_t length)
    : m_datagram(length, 0), m_slots(slots) {
    m_datagram[0] = kind;
    m_datagram[1] = second;
}

bool CRemoteCommand::addTarget(const NetworkNumber& network, const NodeAddress& node) {
    try {
        m_targets[network].push_back(node);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

std::size_t CRemoteCommand::targetCount() const {
    std::size_t n = 0;
    for (const auto& [network, nodes] : m_targets)
        n += nodes.size();
    return n;
}

void CRemoteCommand::clearSlots() {
    m_datagram[L::kCountOffset] = 0;
    // Ends at 3 + 50 * 6 = 303 for a reboot, which is the whole datagram, and at 603 for an
    // execute, just where the command field begins, so the command line survives.
    std::fill_n(m_datagram.begin() + L::kSlotsOffset, m_slots * L::kNodeSize, std::uint8_t{0});
}

bool CRemoteCommand::send(RemoteTransport& transport, const RemotePause& pause) {
    std::size_t c = 0; // runs over the whole request
    // Stays true for a request without targets, which sends nothing.
    bool result = true;
    for (auto group = m_targets.begin(); group != m_targets.end() && result; ++group) {
        const auto& [network, nodes] = *group;
        clearSlots();
        std::size_t n = 0;
        for (std::size_t i = 0; i < nodes.size() && result; ++i) {
            std::memcpy(&m_datagram[L::kSlotsOffset + n * L::kNodeSize], nodes[i].data(),
                        L::kNodeSize);
            ++n;
            m_datagram[L::kCountOffset] = static_cast<std::uint8_t>(n);

            // A datagram leaves when its slots are full, when its network has no more nodes, or
            // when c reaches a multiple of ten. 25 nodes on a single network go out as 10, 10 and
            // 5, with a pause after the first two.
            bool sendNow = n == m_slots || i + 1 == nodes.size();
            if (!sendNow) {
                ++c;
                sendNow = c % kBatch == 0;
            }
            if (!sendNow)
                continue;

            // Declared outside the signing block because out may point into it until the send is
            // over.
            std::optional<std::vector<std::uint8_t>> withTrailer;
            std::span<const std::uint8_t> out = m_datagram;
            if (m_signer) {
                withTrailer = m_signer->sign(m_datagram);
                if (withTrailer)
                    out = *withTrailer;
            }
            if (m_signer && !withTrailer) {
                result = false;
            } else {
                auto sent = transport.send(network, out);
                // The negative case is tested first, since -1 cast to size_t would pass as a huge
                // count.
                if (sent < 0 || static_cast<std::size_t>(sent) < out.size())
                    result = false;
            }
            if (c % kBatch == 0)
                pause(kPause);
            clearSlots();
            n = 0;
        }
    }
    return result;
}

CRebootCommand::CRebootCommand()
    : CRemoteCommand(L::kRebootKind, L::kRebootSecond, L::kRebootSlots, L::kRebootLength) {}

CExecuteCommand::CExecuteCommand()
    : CRemoteCommand(L::kExecuteKind, L::kExecuteSecond, L::kExecuteSlots, L::kExecuteLength) {}

bool CExecuteCommand::setCommandLine(std::string_view text) {
    if (text.empty() || text.size() > L::kMaxCommandLength ||
        text.find('\0') != std::string_view::npos)
        return false;
    auto field = m_datagram.begin() + L::kCommandOffset;
    // Clearing the whole field removes the tail of a longer earlier command and, with at most 255
    // characters copied, leaves a terminating zero.
    std::fill_n(field, L::kCommandFieldSize, std::uint8_t{0});
    std::copy(text.begin(), text.end(), field);
    return true;
}

} // namespace obrix
