#pragma once

#include "remote/RemoteCommand.h"
#include "remote/RemoteTransport.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace obrix::test {

// Records every datagram and pause in the order they happened; can be told
// to fail or cut a send.
class RecordingTransport final : public RemoteTransport {
public:
    struct Event {
        bool pause = false;
        NetworkNumber network{};
        std::vector<std::uint8_t> datagram;
        std::chrono::milliseconds pauseLength{0};
    };

    std::ptrdiff_t send(const NetworkNumber& network,
                        std::span<const std::uint8_t> datagram) override {
        events.push_back({false, network, {datagram.begin(), datagram.end()}, {}});
        ++sends;
        if (sends == failAt)
            return failResult;
        return static_cast<std::ptrdiff_t>(datagram.size());
    }
    RemotePause pause() {
        return [this](std::chrono::milliseconds d) { events.push_back({true, {}, {}, d}); };
    }
    std::vector<const Event*> datagrams() const {
        std::vector<const Event*> out;
        for (const auto& e : events)
            if (!e.pause)
                out.push_back(&e);
        return out;
    }
    // "D<n>" for a datagram carrying n nodes, "P" for a pause.
    std::string trace() const {
        std::string s;
        for (const auto& e : events) {
            if (!s.empty())
                s += ' ';
            s += e.pause ? std::string("P") : "D" + std::to_string(e.datagram.at(2));
        }
        return s;
    }

    std::vector<Event> events;
    int sends = 0;
    int failAt = 0; // 1-based send that fails; 0 for none
    std::ptrdiff_t failResult = -1;
};

inline NodeAddress node(std::uint8_t last) {
    return {0x00, 0x1B, 0x21, 0x0A, 0x00, last};
}

} // namespace obrix::test
