#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace obrix::disk {

// What capture and restore report while they work. The command line shows
// it on standard error; the client program may send it to its master.
class Progress {
public:
    virtual ~Progress() = default;
    virtual void start(std::string_view what, std::uint64_t totalBytes) = 0;
    virtual void update(std::uint64_t doneBytes) = 0;
    virtual void finish(bool ok) = 0;
    // A notice that does not stop the work ("partition 2 grown to ...").
    virtual void notice(std::string_view text) = 0;
};

// Progress as text: on a terminal one line redrawn in place (a bar, bytes
// done, rate, time left), otherwise a plain line every tenth of the work.
class TextProgress : public Progress {
public:
    TextProgress(std::FILE* out, bool terminal) : m_out(out), m_terminal(terminal) {}
    void start(std::string_view what, std::uint64_t totalBytes) override;
    void update(std::uint64_t doneBytes) override;
    void finish(bool ok) override;
    void notice(std::string_view text) override;

    // "12.3 MiB", "1.20 GiB"
    static std::string formatBytes(std::uint64_t n);

private:
    void draw(bool final);

    std::FILE* m_out;
    bool m_terminal;
    std::string m_what;
    std::uint64_t m_total = 0;
    std::uint64_t m_done = 0;
    int m_lastTenth = -1;
    bool m_started = false;
    std::chrono::steady_clock::time_point m_begin{};
    std::chrono::steady_clock::time_point m_lastDraw{};
};

} // namespace obrix::disk
