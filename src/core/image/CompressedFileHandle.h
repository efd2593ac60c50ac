#pragma once

#include "image/BasicFileHandle.h"
#include "image/Lzs.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace obrix {

// An image file: the description text block and header, then data that is
// either plain or in LZS blocks (a block marker, the compressed length and
// the compressed bytes). The LZS history is set up once per open and carries
// across the blocks of the file in order.
class CompressedFileHandle : public BasicFileHandle {
public:
    static constexpr std::uint32_t kMagic = 0x13A9EF17;
    static constexpr std::uint32_t kVersion = 31;
    static constexpr std::uint32_t kBlockMarker = 0xC0364E55;
    static constexpr std::size_t kTextBlockSize = 512;
    static constexpr std::size_t kEngineDataSize = 17;
    static constexpr std::size_t kBlockBufferSize = 36868;
    static constexpr std::size_t kOutputBufferSize = 32768;
    // Compression types; the raw bit bypasses the block format.
    static constexpr unsigned kTypeNone = 0;
    static constexpr unsigned kTypeLzs = 2;
    static constexpr unsigned kRawBit = 0x80;

    using TextBlock = std::array<char, kTextBlockSize>;
    using EngineData = std::array<std::uint8_t, kEngineDataSize>;

    CompressedFileHandle();
    ~CompressedFileHandle() override;

    // Mode 1 reads and checks the text block and header; mode 4 (with 8 to
    // truncate) writes the handle's text block and a header with its
    // compression type. Other modes give 13.
    int Open(const std::string& path, int mode) override;
    int Close() override;
    // With type 2 and not raw, one call makes one block; more than 32,768
    // bytes, which a reader could not take in one block, are split.
    int Write(const void* data, std::uint16_t n) override;
    int Read(void* buffer, std::uint16_t n, std::uint16_t* count = nullptr) override;
    void SetRaw(bool on);

    unsigned compressionType() const { return m_compressionType; }
    void setCompressionType(unsigned type) { m_compressionType = type; }
    unsigned storedCompressionType() const { return m_storedCompressionType; }

    // The text block read by the last open in read mode, or the one the next
    // open in write mode writes.
    const TextBlock& textBlock() const { return m_textBlock; }
    void setTextBlock(const TextBlock& text) { m_textBlock = text; }
    const EngineData& engineData() const { return m_engineData; }
    void setEngineData(const EngineData& data) { m_engineData = data; }

private:
    int openForRead(const std::string& path);
    int openForWrite(const std::string& path, int mode);
    int readWhole(void* out, std::size_t n);
    int readU32(std::uint32_t& v);
    int setUpLzs(bool reading);
    void freeLzs();
    int writeBlock(const std::uint8_t* data, std::size_t n);
    int nextBlock();

    unsigned m_compressionType = kTypeNone;
    unsigned m_storedCompressionType = kTypeNone;
    std::unique_ptr<lzs::Compressor> m_compressor;
    std::unique_ptr<lzs::Decompressor> m_decompressor;
    std::unique_ptr<std::uint8_t[]> m_blockBuffer;
    std::unique_ptr<std::uint8_t[]> m_outputBuffer;
    std::uint16_t m_position = 0;
    std::uint16_t m_remaining = 0;
    TextBlock m_textBlock{};
    EngineData m_engineData{};
};

} // namespace obrix
