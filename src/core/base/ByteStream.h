#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

namespace obrix {

// Appends little-endian fields of exact width to a byte buffer. Records are
// serialised into memory and written to disk in one piece.
class ByteWriter {
public:
    void u8(std::uint8_t v) { m_buf.push_back(static_cast<char>(v)); }
    void u16(std::uint16_t v) {
        const char b[2] = {static_cast<char>(v), static_cast<char>(v >> 8)};
        m_buf.append(b, 2);
    }
    void u32(std::uint32_t v) {
        const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8),
                           static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
        m_buf.append(b, 4);
    }
    void i16(std::int16_t v) { u16(static_cast<std::uint16_t>(v)); }
    void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
    void bytes(const void* data, std::size_t n) { m_buf.append(static_cast<const char*>(data), n); }
    template <std::size_t N> void bytes(const std::array<char, N>& a) { bytes(a.data(), N); }
    template <std::size_t N> void bytes(const std::array<std::uint8_t, N>& a) {
        bytes(a.data(), N);
    }

    std::size_t size() const { return m_buf.size(); }
    const std::string& buffer() const { return m_buf; }
    std::string take() { return std::move(m_buf); }
    void reserve(std::size_t n) { m_buf.reserve(n); }

    // Overwrites bytes already written, for counts known only afterwards.
    void patchU32(std::size_t offset, std::uint32_t v);

private:
    std::string m_buf;
};

// Reads little-endian fields from a byte span. Once a read runs past the end
// the reader is failed for good and every later read fails too, so callers
// can check once after a group of fields.
class ByteReader {
public:
    ByteReader() = default;
    explicit ByteReader(std::span<const std::uint8_t> data) : m_data(data) {}
    ByteReader(const void* data, std::size_t n)
        : m_data(static_cast<const std::uint8_t*>(data), n) {}

    bool u8(std::uint8_t& v) {
        const std::uint8_t* p;
        if (!take(1, p))
            return false;
        v = p[0];
        return true;
    }
    bool u16(std::uint16_t& v) {
        const std::uint8_t* p;
        if (!take(2, p))
            return false;
        v = static_cast<std::uint16_t>(p[0] | (p[1] << 8));
        return true;
    }
    bool u32(std::uint32_t& v) {
        const std::uint8_t* p;
        if (!take(4, p))
            return false;
        v = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
            (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
        return true;
    }
    bool i16(std::int16_t& v) {
        std::uint16_t u;
        if (!u16(u))
            return false;
        v = static_cast<std::int16_t>(u);
        return true;
    }
    bool i32(std::int32_t& v) {
        std::uint32_t u;
        if (!u32(u))
            return false;
        v = static_cast<std::int32_t>(u);
        return true;
    }
    bool bytes(void* out, std::size_t n) {
        const std::uint8_t* p;
        if (!take(n, p))
            return false;
        if (n)
            std::memcpy(out, p, n);
        return true;
    }
    // Fixed fields are copied straight into place with their width known.
    template <std::size_t N> bool bytes(std::array<char, N>& a) { return fixedBytes<N>(a.data()); }
    template <std::size_t N> bool bytes(std::array<std::uint8_t, N>& a) {
        return fixedBytes<N>(a.data());
    }
    // The next `n` bytes as a reader of their own, checked once: a record's
    // fixed part is taken whole and its fields read from the part, which
    // then cannot run short. When fewer bytes are left, this reader and the
    // part given back are both failed.
    ByteReader part(std::size_t n) {
        const std::uint8_t* p;
        ByteReader out;
        if (take(n, p))
            out.m_data = std::span<const std::uint8_t>(p, n);
        else
            out.m_failed = true;
        return out;
    }
    bool skip(std::size_t n) {
        const std::uint8_t* p;
        return take(n, p);
    }

    bool atEnd() const { return m_pos >= m_data.size(); }
    bool failed() const { return m_failed; }
    bool ok() const { return !m_failed; }
    void fail() { m_failed = true; }
    std::size_t position() const { return m_pos; }
    std::size_t remaining() const { return m_data.size() - m_pos; }

    // True when `count` records of at least `minSize` bytes each can still
    // be in the data; an announced count is checked with this before any loop.
    bool canHold(std::uint64_t count, std::size_t minSize) const {
        return minSize == 0 || count <= remaining() / minSize;
    }

    bool canHoldBytes(std::uint64_t n) const { return n <= remaining(); }

private:
    template <std::size_t N> bool fixedBytes(void* out) {
        const std::uint8_t* p;
        if (!take(N, p))
            return false;
        std::memcpy(out, p, N);
        return true;
    }
    bool take(std::size_t n, const std::uint8_t*& p) {
        if (m_failed || n > remaining()) {
            m_failed = true;
            m_pos = m_data.size();
            return false;
        }
        p = m_data.data() + m_pos;
        m_pos += n;
        return true;
    }

    std::span<const std::uint8_t> m_data;
    std::size_t m_pos = 0;
    bool m_failed = false;
};

} // namespace obrix
