#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace obrix {

// What udp-sender prints on its standard error while it sends: progress
// lines ("bytes= 12 345 678  re-xmits=... slice=... - N") that end in a
// carriage return, and whole lines of events. udp-sender adds a slice to
// its count once every receiver has acknowledged it, so the count is what
// the clients have, short of the slices in flight; the master takes its
// progress from it, not from what it handed to udp-sender's pipe.
class SenderProgress {
public:
    // A piece of the output, as it was read; lines may be split anywhere.
    void feed(std::string_view chunk);
    // The most bytes any progress line counted as acknowledged.
    std::uint64_t bytesAcknowledged() const { return m_acknowledged; }
    // The lines that were not progress, since the last call.
    std::vector<std::string> takeLines();

    // The count of a progress line, or -1 for any other line.
    static std::int64_t parseProgressLine(std::string_view line);

private:
    void line(std::string_view l);

    static constexpr std::size_t kMaxLine = 1024; // a longer line is cut, never grown
    std::string m_partial;
    std::uint64_t m_acknowledged = 0;
    std::vector<std::string> m_lines;
};

} // namespace obrix
