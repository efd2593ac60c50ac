/*
 * Reads and writes image files made of a text block, a fixed header and then a run of blocks, each
 * with a marker and a length in front of its compressed bytes. Opening handles the header and
 * prepares a compressor or a decompressor, never both. Write cuts its input into parts and
 * compresses each to a block; Read unpacks one block at a time into the output buffer and deals
 * the bytes out over as many calls as needed. Uncompressed files and raw mode bypass the blocks
 * and use the base class's plain transfers.
 */
#include "image/CompressedFileHandle.h"

#include "image/ImageErrors.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace obrix {

namespace {

// Built byte by byte, so the result depends on neither the host's byte order nor alignment: 01 02
// 00 00 gives 1 + 2 * 256 = 513.
std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

void putLe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = std::uint8_t(v >> (8 * i));
}

} // namespace

CompressedFileHandle::CompressedFileHandle() = default;

CompressedFileHandle::~CompressedFileHandle() {
    closeQuietly();
    freeLzs();
}

void CompressedFileHandle::freeLzs() {
    m_compressor.reset();
    m_decompressor.reset();
    m_blockBuffer.reset();
    m_outputBuffer.reset();
    m_position = 0;
    m_remaining = 0;
}

// Each open gets a new codec state, while buffers from an earlier open are reused. If an
// allocation fails, only the buffers made in this call are released again. The allocations do not
// throw, so that failure can come back as a code.
int CompressedFileHandle::setUpLzs(bool reading) {
    m_compressor.reset();
    m_decompressor.reset();
    bool newBlock = false;
    bool newOutput = false;
    if (reading)
        m_decompressor.reset(new (std::nothrow) lzs::Decompressor);
    else
        m_compressor.reset(new (std::nothrow) lzs::Compressor);
    bool ok = reading ? bool(m_decompressor) : bool(m_compressor);
    if (ok && !m_blockBuffer) {
        m_blockBuffer.reset(new (std::nothrow) std::uint8_t[kBlockBufferSize]);
        newBlock = ok = bool(m_blockBuffer);
    }
    if (ok && reading && !m_outputBuffer) {
        m_outputBuffer.reset(new (std::nothrow) std::uint8_t[kOutputBufferSize]);
        newOutput = ok = bool(m_outputBuffer);
    }
    if (!ok) {
        m_compressor.reset();
        m_decompressor.reset();
        if (newBlock)
            m_blockBuffer.reset();
        if (newOutput)
            m_outputBuffer.reset();
        return kErrOutOfMemory;
    }
    if (reading) {
        m_position = 0;
        m_remaining = 0;
    } else {
        // Only reading unpacks into this buffer, so a handle opened for writing gives it up.
        m_outputBuffer.reset();
    }
    return kImageOk;
}

int CompressedFileHandle::Open(const std::string& path, int mode) {
    m_position = 0;
    m_remaining = 0;
    if (mode == kModeRead)
        return openForRead(path);
    // Accepts write with or without truncate, 4 or 12. Read and write together, 5, falls through
    // to the error, as does any other combination.
    if ((mode & ~kModeTruncate) == kModeWrite)
        return openForWrite(path, mode);
    closeQuietly();
    m_mode = mode;
    return m_error = kErrBadMode;
}

int CompressedFileHandle::readWhole(void* out, std::size_t n) {
    std::size_t got = 0;
    const int rc = plainRead(out, n, got);
    // A field cut short is cleared whole, including the bytes that did arrive: three bytes of a
    // four-byte number still read as 0.
    if (rc == kImageOk && got < n)
        std::memset(out, 0, n);
    return rc;
}

int CompressedFileHandle::readU32(std::uint32_t& v) {
    std::uint8_t b[4];
    const int rc = readWhole(b, sizeof b);
    v = le32(b);
    return rc;
}

int CompressedFileHandle::openForRead(const std::string& path) {
    m_textBlock.fill(0);
    int rc = openFile(path, kModeRead);
    if (rc != kImageOk)
        return rc;

    // A field the file ends inside counts as zero.
    std::uint32_t magic = 0;
    std::uint32_t version = 0;
    std::uint32_t stored = 0;
    std::uint32_t unused = 0;
    std::uint8_t unusedBytes[16];
    m_engineData.fill(0);
    rc = readWhole(m_textBlock.data(), kTextBlockSize);
    if (rc == kImageOk)
        rc = readU32(magic);
    if (rc == kImageOk)
        rc = readU32(version);
    if (rc == kImageOk)
        rc = readU32(stored);
    if (rc == kImageOk)
        rc = readU32(unused);
    if (rc == kImageOk)
        rc = readWhole(m_engineData.data(), kEngineDataSize);
    if (rc == kImageOk)
        rc = readWhole(unusedBytes, sizeof unusedBytes);
    if (rc != kImageOk)
        return rc;
    // Kept before the checks, so the stored type is known even when the magic or version is then
    // refused.
    m_storedCompressionType = stored;

    if (magic != kMagic)
        return m_error = kErrBadMagic;
    if (version != kVersion)
        return m_error = kErrBadVersion;
    // The type in the file replaces whatever was set before, raw bit included. It is compared
    // whole, so a stored value with further bits set is refused.
    m_compressionType = m_storedCompressionType;
    if (m_compressionType != kTypeNone && m_compressionType != kTypeLzs)
        return m_error = kErrBadCompression;
    if (m_compressionType == kTypeLzs && setUpLzs(true) != kImageOk) {
        std::fputs("Error initializing compression state.", stderr);
        return m_error = kErrLzsInit;
    }
    return kImageOk;
}

int CompressedFileHandle::openForWrite(const std::string& path, int mode) {
    // The raw bit describes how this handle transfers data and is kept out of the file. The type
    // is checked before the file is opened, because opening may create or truncate it.
    const unsigned type = m_compressionType & ~kRawBit;
    if (type != kTypeNone && type != kTypeLzs) {
        closeQuietly();
        m_mode = mode;
        return m_error = kErrBadCompression;
    }
    int rc = openFile(path, mode);
    if (rc != kImageOk)
        return rc;
    // The layout must match the reading order in openForRead: magic at 0, version at 4, type at 8,
    // an unused number at 12, the engine data from 16, then 16 unused bytes. The unused parts stay
    // zero.
    std::uint8_t header[4 + 4 + 4 + 4 + kEngineDataSize + 16] = {};
    putLe32(header, kMagic);
    putLe32(header + 4, kVersion);
    putLe32(header + 8, type);
    std::memcpy(header + 16, m_engineData.data(), kEngineDataSize);
    // The base class's Write is named explicitly, since this class's own could send the header
    // through a compressor left from an earlier open.
    rc = BasicFileHandle::Write(m_textBlock.data(), kTextBlockSize);
    if (rc == kImageOk)
        rc = BasicFileHandle::Write(header, sizeof header);
    if (rc != kImageOk)
        return rc;
    if (type != kTypeNone && setUpLzs(false) != kImageOk)
        return m_error = kErrLzsInit;
    return kImageOk;
}

int CompressedFileHandle::Close() { return BasicFileHandle::Close(); }

// Only the bit changes, so the type underneath survives and block transfer resumes when raw mode
// ends. Unpacked bytes not yet delivered stay in the output buffer meanwhile and come first
// afterwards.
void CompressedFileHandle::SetRaw(bool on) {
    if (on)
        m_compressionType |= kRawBit;
    else
        m_compressionType &= ~kRawBit;
}

int CompressedFileHandle::writeBlock(const std::uint8_t* data, std::size_t n) {
    const std::uint8_t* src = data;
    std::size_t srcCount = n;
    std::uint8_t* dst = m_blockBuffer.get();
    std::size_t dstCount = kBlockBufferSize;
    const unsigned status = m_compressor->compress(src, srcCount, dst, dstCount, lzs::kFlagFlush);
    // Both flags are required: the input must be used up and the output flushed, or the block
    // could not be unpacked by itself.
    if ((status & (lzs::kSourceConsumed | lzs::kFlushed)) !=
        (lzs::kSourceConsumed | lzs::kFlushed))
        return m_error = kErrCompressFailed;
    // compress leaves the free space in dstCount, so the difference is the compressed size: 100
    // bytes less room than at the start means a length of 100.
    const std::size_t length = kBlockBufferSize - dstCount;
    std::uint8_t header[8];
    putLe32(header, kBlockMarker);
    putLe32(header + 4, std::uint32_t(length));
    const int rc = plainWrite(header, sizeof header);
    if (rc != kImageOk)
        return rc;
    return plainWrite(m_blockBuffer.get(), length);
}

int CompressedFileHandle::Write(const void* data, std::uint16_t n) {
    if (m_error != kImageOk)
        return m_error;
    if (m_fd < 0)
        return kErrNotOpen;
    if (m_compressionType == kTypeNone || (m_compressionType & kRawBit) || !m_compressor)
        return plainWrite(data, n);
    // A full output buffer of incompressible bytes still fits one block.
    static_assert(lzs::compressBound(kOutputBufferSize) <= kBlockBufferSize);
    const std::uint8_t* p = static_cast<const std::uint8_t*>(data);
    std::size_t left = n;
    // Parts are at most kOutputBufferSize, so that each unpacks into the reader's buffer whole.
    // The body runs at least once, so a write of zero bytes still emits an empty block.
    do {
        const std::size_t part = std::min(left, kOutputBufferSize);
        const int rc = writeBlock(p, part);
        if (rc != kImageOk)
            return rc;
        p += part;
        left -= part;
    } while (left > 0);
    return kImageOk;
}

int CompressedFileHandle::nextBlock() {
    std::uint8_t header[8];
    std::size_t got = 0;
    // No bytes at all where a header should begin is the regular end of the data. One to seven
    // bytes mean a file cut off inside a header and give a read error instead.
    if (plainRead(header, sizeof header, got) != kImageOk || got == 0)
        return m_error = kErrEndOfBlocks;
    if (got < sizeof header)
        return m_error = kErrReadFailed;
    if (le32(header) != kBlockMarker)
        return m_error = kErrBadBlockMarker;
    const std::uint32_t length = le32(header + 4);
    // The length comes from the file and must be checked before the read below, which would
    // otherwise run past the block buffer.
    if (length > kBlockBufferSize)
        return m_error = kErrReadFailed;
    if (plainRead(m_blockBuffer.get(), length, got) != kImageOk || got < length)
        return m_error = kErrReadFailed;

    const std::uint8_t* src = m_blockBuffer.get();
    std::size_t srcCount = length;
    std::uint8_t* dst = m_outputBuffer.get();
    std::size_t dstCount = kOutputBufferSize;
    const unsigned status = m_decompressor->decompress(src, srcCount, dst, dstCount);
    // The block must be used up and also end with its end marker; unpacked bytes count as
    // available only after that.
    if ((status & (lzs::kSourceConsumed | lzs::kEndMarker)) !=
        (lzs::kSourceConsumed | lzs::kEndMarker))
        return m_error = kErrDecompressFailed;
    m_position = 0;
    m_remaining = static_cast<std::uint16_t>(kOutputBufferSize - dstCount);
    return kImageOk;
}

int CompressedFileHandle::Read(void* buffer, std::uint16_t n, std::uint16_t* count) {
    if (m_compressionType == kTypeNone || (m_compressionType & kRawBit) || !m_decompressor)
        return BasicFileHandle::Read(buffer, n, count);
    if (count)
        *count = 0;
    if (m_error != kImageOk)
        return m_error;
    if (m_fd < 0)
        return m_error = kErrNotOpen;
    std::uint8_t* out = static_cast<std::uint8_t*>(buffer);
    std::size_t delivered = 0;
    // A request may span several blocks, and an empty block merely leads to the next one.
    while (delivered < n) {
        if (m_remaining > 0) {
            const std::size_t take = std::min<std::size_t>(m_remaining, n - delivered);
            std::memcpy(out + delivered, m_outputBuffer.get() + m_position, take);
            delivered += take;
            m_position = static_cast<std::uint16_t>(m_position + take);
            m_remaining = static_cast<std::uint16_t>(m_remaining - take);
            continue;
        }
        const int rc = nextBlock();
        if (rc != kImageOk) {
            // Bytes copied before the failure are still reported. Asked for 100 with 30 left and
            // no further block, the call gives a count of 30 together with kErrEndOfBlocks, and
            // later reads return that code with a count of 0. A request for exactly 30 succeeds,
            // and the end shows on the next call.
            if (count)
                *count = static_cast<std::uint16_t>(delivered);
            return rc;
        }
    }
    if (count)
        *count = static_cast<std::uint16_t>(delivered);
    return kImageOk;
}

} // namespace obrix
