#pragma once

#include "remote/RemoteAuth.h"
#include "remote/RemoteDatagram.h"
#include "remote/RemoteTarget.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace obrix {

class RemoteTransport;

// The pause between batches; tests replace it so they never wait.
using RemotePause = std::function<void(std::chrono::milliseconds)>;
void realRemotePause(std::chrono::milliseconds d);

// One remote request being assembled and sent: its targets grouped by
// network and its datagram. Sent once; there is no reply and no retry.
class CRemoteCommand {
public:
    static constexpr std::size_t kBatch = 10;
    static constexpr std::chrono::milliseconds kPause{500};

    virtual ~CRemoteCommand() = default;
    CRemoteCommand(const CRemoteCommand&) = delete;
    CRemoteCommand& operator=(const CRemoteCommand&) = delete;

    // False only if the target cannot be stored.
    bool addTarget(const NetworkNumber& network, const NodeAddress& node);
    // Sends every target's network its datagrams, pausing after each batch
    // of ten computers. The first failed or short send ends the request.
    bool send(RemoteTransport& transport, const RemotePause& pause = realRemotePause);
    // From now on every datagram goes out with the signed trailer `signer`
    // makes; a datagram that cannot be signed ends the request like a failed
    // send.
    void authenticate(std::shared_ptr<RequestSigner> signer) { m_signer = std::move(signer); }
    bool authenticated() const { return m_signer != nullptr; }

    std::size_t targetCount() const;
    bool hasTargets() const { return !m_targets.empty(); }
    std::size_t slots() const { return m_slots; }
    std::size_t length() const { return m_datagram.size(); }
    const std::vector<std::uint8_t>& datagram() const { return m_datagram; }

protected:
    CRemoteCommand(std::uint8_t kind, std::uint8_t second, std::size_t slots, std::size_t length);
    std::vector<std::uint8_t> m_datagram;

private:
    void clearSlots();

    // std::array compares its bytes as unsigned from the first: memcmp order.
    std::map<NetworkNumber, std::vector<NodeAddress>> m_targets;
    std::size_t m_slots;
    std::shared_ptr<RequestSigner> m_signer;
};

class CRebootCommand final : public CRemoteCommand {
public:
    CRebootCommand();
};

class CExecuteCommand final : public CRemoteCommand {
public:
    CExecuteCommand();
    // False, leaving the datagram as it was, for an empty text, one longer
    // than 255 characters (cutting it could run a different command) or one
    // with an embedded NUL.
    bool setCommandLine(std::string_view text);
};

} // namespace obrix
