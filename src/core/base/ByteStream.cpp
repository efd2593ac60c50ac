/*
 * Overwrites four bytes already written, low byte first, never growing the buffer.
 */
#include "base/ByteStream.h"

namespace obrix {

void ByteWriter::patchU32(std::size_t offset, std::uint32_t v) {
    for (std::size_t i = 0; i < 4 && offset + i < m_buf.size(); ++i)
        m_buf[offset + i] = static_cast<char>(v >> (8 * i));
}

} // namespace obrix
