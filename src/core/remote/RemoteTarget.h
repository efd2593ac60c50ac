#pragma once

#include "model/Uid.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace obrix {

// The 4-byte network and 6-byte node address the master program records
// for each computer of a job; remote requests address computers by them.
using NetworkNumber = std::array<std::uint8_t, 4>;
using NodeAddress = std::array<std::uint8_t, 6>;

// A node (MAC) address as text: six hexadecimal bytes separated by ':' or
// '-' ("02:00:00:00:00:01"); nothing for anything else.
std::optional<NodeAddress> parseNodeAddress(std::string_view text);
// Lower-case hexadecimal bytes separated by ':'.
std::string formatNodeAddress(const NodeAddress& node);

struct RemoteTarget {
    NetworkNumber netAddr{};
    NodeAddress nodeAddr{};
    Uid uidComputer;
};

// Finds the recorded addresses of a computer by its uid: the job's entries
// answer this for the computer list of a job.
class RemoteTargetSource {
public:
    virtual ~RemoteTargetSource() = default;
    virtual std::optional<RemoteTarget> targetFor(const Uid& computer) const = 0;
};

// A plain list of targets; the first one with the uid answers.
class RemoteTargetList final : public RemoteTargetSource {
public:
    RemoteTargetList() = default;
    explicit RemoteTargetList(std::vector<RemoteTarget> targets) : m_targets(std::move(targets)) {}

    void add(const RemoteTarget& t) { m_targets.push_back(t); }
    std::optional<RemoteTarget> targetFor(const Uid& computer) const override;

private:
    std::vector<RemoteTarget> m_targets;
};

} // namespace obrix
