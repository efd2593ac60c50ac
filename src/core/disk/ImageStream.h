#pragma once

#include "base/Sha256.h"
#include "disk/ByteChannel.h"
#include "disk/TaskPool.h"
#include "image/ImageInfo.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace obrix::disk {

// The data part of an image file, behind the segment tree: one section per
// segment that holds data (its map of stored blocks, then the stored blocks
// in chunks, each compressed with zstd, or LZS in older images, with a
// checksum), then a trailer with the SHA-256 digest of every byte before
// it. docs/image-format.md describes it field by field. It is written and
// read front to back, never seeking.
namespace stream {
constexpr std::uint32_t kDataMagic = 0x4458424F;    // "OBXD"
constexpr std::uint32_t kSectionMagic = 0x5358424F; // "OBXS"
constexpr std::uint32_t kChunkMagic = 0x4358424F;   // "OBXC"
constexpr std::uint32_t kEndMagic = 0x4558424F;     // "OBXE"
// Version 1 chunks are LZS or stored; version 2 adds zstd chunks.
constexpr std::uint32_t kDataVersionLzs = 1;
constexpr std::uint32_t kDataVersion = 2;
constexpr std::uint32_t kLzsChunkBlocks = 128; // 64 KiB, as LZS images were written
constexpr std::uint32_t kChunkBlocks = 2048;   // 1 MiB a chunk when writing zstd
constexpr std::uint32_t kMaxChunkBlocks = 2048;
constexpr std::uint32_t kMaxExtents = 1u << 22;
// Version 1 counts a section's blocks and its extents' positions in 32 bits;
// version 2 in 64 bits, and a segment with data holds at most 2^35 blocks
// (16 TiB, the largest file system this program resizes).
constexpr std::uint64_t kMaxSectionBlocksV1 = 0xFFFFFFFFu;
constexpr std::uint64_t kMaxSectionBlocks = std::uint64_t(1) << 35;
constexpr std::uint8_t kEncodingStored = 0;
constexpr std::uint8_t kEncodingLzs = 2;
constexpr std::uint8_t kEncodingZstd = 3;
// What the blocks a section does not store hold on the restored disk.
constexpr std::uint8_t kFillAny = 0;  // free space of a file system: anything
constexpr std::uint8_t kFillZero = 1; // zeros (skipped zero blocks)
constexpr std::size_t kBlockSize = 512;
} // namespace stream

// A run of stored blocks, relative to the start of its segment.
struct Extent {
    std::uint64_t start = 0;
    std::uint64_t count = 0;
    bool operator==(const Extent&) const = default;
};

struct SectionHeader {
    std::uint16_t segmentIndex = 0; // in the segment list
    std::uint8_t fill = stream::kFillAny;
    std::uint64_t sizeInBlocks = 0;
    std::vector<Extent> extents;

    std::uint64_t storedBlocks() const;
};

// How the writer encodes the chunks of the data part.
struct StreamEncoding {
    std::uint8_t codec = stream::kEncodingZstd; // kEncodingZstd or kEncodingLzs
    int level = 1;                              // zstd's level, 1 to 19
    std::uint32_t chunkBlocks = 0;              // 0: the codec's own chunk size
};

// Writes the leading part (already serialised) and the data part. Chunks
// are compressed on a pool of worker threads while the caller reads on; they
// reach the sink in order.
class ImageStreamWriter {
public:
    ImageStreamWriter(ByteSink& sink, unsigned threads, const StreamEncoding& encoding = {});
    ~ImageStreamWriter();
    ImageStreamWriter(const ImageStreamWriter&) = delete;
    ImageStreamWriter& operator=(const ImageStreamWriter&) = delete;

    bool writeLeadingPart(const std::string& bytes);
    bool beginData(std::uint32_t sectionCount);
    bool beginSection(const SectionHeader& header);
    // The stored blocks of the open section, in map order, in any pieces.
    bool addData(const std::uint8_t* data, std::size_t n);
    bool endSection();
    // The trailer; the digest is what finish() wrote.
    bool finish();

    std::uint64_t bytesWritten() const { return m_written; }
    // Chunks that compressed but did not decode back to themselves, and were
    // stored as they are instead: a fault of the codec, never of the disk.
    std::uint64_t chunksFailedCheck() const { return m_chunksFailedCheck; }
    const std::string& error() const { return m_error; }
    const std::array<std::uint8_t, 32>& digest() const { return m_digest; }
    // 1 for LZS chunks (as older readers expect), else 2.
    std::uint32_t dataVersion() const {
        return m_encoding.codec == stream::kEncodingLzs ? stream::kDataVersionLzs
                                                        : stream::kDataVersion;
    }

private:
    struct Chunk;
    bool put(const void* data, std::size_t n);
    bool flushChunk();
    bool drain(std::size_t keep);
    bool fail(std::string text);
    void compressChunk(Chunk& c) const;

    ByteSink& m_sink;
    StreamEncoding m_encoding;
    TaskPool m_pool;
    Sha256 m_sha;
    std::deque<std::unique_ptr<Chunk>> m_pending;
    std::vector<std::unique_ptr<Chunk>> m_spare; // written chunks, their buffers kept
    std::vector<std::uint8_t> m_fill;            // the chunk being filled
    std::uint64_t m_sectionLeft = 0;             // bytes the open section still expects
    bool m_inSection = false;
    std::uint32_t m_sectionsLeft = 0;
    std::uint64_t m_written = 0;
    std::uint64_t m_chunksFailedCheck = 0;
    std::array<std::uint8_t, 32> m_digest{};
    std::string m_error;
};

// Reads an image stream front to back: the leading part into an ImageInfo,
// then the sections and their chunks (checked against their checksums and
// the map), then the trailer's digest. Every count and length is checked
// before it is used; the first failure is kept and ends the reading.
//
// The chunks of a section are a pipeline: a thread of the reader reads the
// stream and hashes it, the pool decodes and checks each chunk, and the
// caller takes them in order. The chunk buffers go round and are not
// cleared between chunks.
class ImageStreamReader {
public:
    ImageStreamReader(ByteSource& source, unsigned threads,
                      const std::atomic<bool>* cancel = nullptr);
    ~ImageStreamReader();
    ImageStreamReader(const ImageStreamReader&) = delete;
    ImageStreamReader& operator=(const ImageStreamReader&) = delete;

    // Description, header, geometry and segment tree, and the data part's
    // own header.
    bool readLeadingPart(ImageInfo& info, DescriptionBlock& description);
    std::uint32_t compressionType() const { return m_compression; }

    // The next section's header; false at the end of the sections (done()
    // true) or on an error.
    bool nextSection(SectionHeader& header);
    // The next chunk of the open section: its first stored block (counted
    // in the section's stored blocks) and its bytes. False when the section
    // has no more (sectionDone()) or on an error.
    bool nextChunk(std::uint64_t& firstStoredBlock, std::vector<std::uint8_t>& data);
    bool sectionDone() const { return m_chunksRead == m_chunksTotal; }
    bool done() const { return m_sectionsLeft == 0; }
    // The trailer: the digest must match what was read, and nothing may
    // follow it.
    bool finish();

    const std::string& error() const { return m_error; }
    std::uint64_t bytesRead() const { return m_read; }
    std::uint64_t totalStoredBlocks() const { return m_totalStored; }

private:
    struct Chunk;
    bool get(void* data, std::size_t n, const char* what);
    bool readBytes(void* data, std::size_t n, const char* what, std::string& error);
    bool fail(std::string text);
    bool readChunkRecord(Chunk& c, std::uint64_t index, std::string& error);
    bool readSectionMap(SectionHeader& out, std::uint64_t count, std::uint32_t& crc);
    void feedSection();
    void stopFeeding();

    ByteSource& m_source;
    TaskPool m_pool;
    const std::atomic<bool>* m_cancel;
    Sha256 m_sha; // the feeding thread's while a section is fed
    const ImageInfo* m_info = nullptr;
    std::uint32_t m_compression = 0;
    std::uint32_t m_dataVersion = 0;
    std::uint32_t m_chunkBlocks = 0;
    std::uint32_t m_sectionsLeft = 0;
    int m_lastSegment = 0;
    std::uint64_t m_sectionStored = 0;
    std::uint64_t m_chunksTotal = 0;
    std::uint64_t m_chunksRead = 0; // delivered by nextChunk
    std::atomic<std::uint64_t> m_read = 0;
    std::uint64_t m_totalStored = 0;
    std::string m_error;

    // Shared with the feeding thread, under m_lock.
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::unique_ptr<Chunk>> m_ahead; // read, queued for decoding, in order
    std::vector<std::unique_ptr<Chunk>> m_spare;
    std::string m_feedError;
    bool m_feedEnded = false;
    bool m_stopFeed = false;
    std::thread m_feeder;
};

// Whether the extents are in order, apart, non-empty and inside a segment
// of `size` blocks.
bool extentsValid(const std::vector<Extent>& extents, std::uint64_t size);

} // namespace obrix::disk
