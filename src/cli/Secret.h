#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace obrix::cli {

// A password as obrix holds it: in one heap buffer of fixed size that never
// moves or grows (so no copy is left behind by a reallocation or a move),
// overwritten when the object goes or is wiped. Not copyable.
class Secret {
public:
    static constexpr std::size_t kCapacity = 256;

    Secret();
    ~Secret();
    Secret(Secret&&) noexcept = default;
    Secret& operator=(Secret&& other) noexcept;
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;

    // Appends a character; past the capacity the text is marked too long
    // and the character dropped.
    void push(char c);
    void popBack();
    std::string_view view() const { return {m_buf.get(), m_size}; }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    bool overflowed() const { return m_overflow; }
    void wipe();

private:
    std::unique_ptr<char[]> m_buf;
    std::size_t m_size = 0;
    bool m_overflow = false;
};

// Turns core dumps off (and keeps other processes of the user from reading
// this one's memory) for as long as the object lives, so that a crash while
// a password is held leaves it in no file.
class CoreDumpsOff {
public:
    CoreDumpsOff();
    ~CoreDumpsOff();
    CoreDumpsOff(const CoreDumpsOff&) = delete;
    CoreDumpsOff& operator=(const CoreDumpsOff&) = delete;

private:
    bool m_restoreLimit = false;
    unsigned long m_softLimit = 0;
    int m_wasDumpable = 1;
};

} // namespace obrix::cli
