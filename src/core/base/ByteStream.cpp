#include "base/ByteStream.h"

#include <cstring>

namespace obrix {

void ByteWriter::patchU32(std::size_t offset, std::uint32_t v) {
    for (int i = 0; i < 4 && offset + i < m_buf.size(); ++i)
        m_buf[offset + i] = static_cast<char>(v >> (8 * i));
}

bool ByteReader::take(std::size_t n, const std::uint8_t*& p) {
    if (m_failed || n > remaining()) {
        m_failed = true;
        m_pos = m_data.size();
        return false;
    }
    p = m_data.data() + m_pos;
    m_pos += n;
    return true;
}

bool ByteReader::u8(std::uint8_t& v) {
    const std::uint8_t* p;
    if (!take(1, p))
        return false;
    v = p[0];
    return true;
}

bool ByteReader::u16(std::uint16_t& v) {
    const std::uint8_t* p;
    if (!take(2, p))
        return false;
    v = static_cast<std::uint16_t>(p[0] | (p[1] << 8));
    return true;
}

bool ByteReader::u32(std::uint32_t& v) {
    const std::uint8_t* p;
    if (!take(4, p))
        return false;
    v = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
        (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    return true;
}

bool ByteReader::i16(std::int16_t& v) {
    std::uint16_t u;
    if (!u16(u))
        return false;
    v = static_cast<std::int16_t>(u);
    return true;
}

bool ByteReader::i32(std::int32_t& v) {
    std::uint32_t u;
    if (!u32(u))
        return false;
    v = static_cast<std::int32_t>(u);
    return true;
}

bool ByteReader::bytes(void* out, std::size_t n) {
    const std::uint8_t* p;
    if (!take(n, p))
        return false;
    if (n)
        std::memcpy(out, p, n);
    return true;
}

bool ByteReader::skip(std::size_t n) {
    const std::uint8_t* p;
    return take(n, p);
}

} // namespace obrix
