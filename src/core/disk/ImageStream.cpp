/*
 * Writes and reads an image as one forward byte stream: leading part, data header, sections of
 * checksummed chunks, then a trailer and a SHA-256 digest. The writer goes through
 * writeLeadingPart, beginData, then beginSection, addData and endSection for each section, then
 * finish; the reader mirrors this with readLeadingPart, nextSection, nextChunk and finish. Codec
 * work runs on a thread pool, while a queue of chunks keeps stream order whatever order the jobs
 * end in. Both sides keep their first error, and the calls that would carry the stream further
 * then return false.
 */
#include "disk/ImageStream.h"

#include "base/ByteStream.h"
#include "disk/ZstdChunk.h"
#include "image/CompressedFileHandle.h"
#include "image/Lzs.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace obrix::disk {

using namespace stream;

namespace {

// 512 bytes of text block and 131 bytes of header and geometry, which readLeadingPart fetches in
// one read.
constexpr std::size_t kPrefixSize = 643; // text block, header, geometry
// Magic 4, encoding 1, padding 3, block count 4, stored length 4 and checksum 4 bytes. drain()
// writes these fields in this order, so the two must change together.
constexpr std::size_t kChunkHeaderSize = 20;

std::uint32_t crcOf(const std::uint8_t* data, std::size_t n) {
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes uInt lengths; chunks are far below that.
    crc = crc32(crc, data, static_cast<uInt>(n));
    return static_cast<std::uint32_t>(crc);
}

// A count or block position of a section: 32 bits in data version 1, 64 in
// version 2. The caller has checked that the bytes are there.
std::uint64_t readStreamCount(ByteReader& r, bool wide) {
    // In the narrow form hi stays zero, so both versions share the return expression. A wide count
    // with lo 2 and hi 1 gives 4294967298.
    std::uint32_t lo = 0, hi = 0;
    r.u32(lo);
    if (wide)
        r.u32(hi);
    return std::uint64_t(hi) << 32 | lo;
}

// Decodes one LZS chunk into exactly `bytes` bytes: the one decoding that
// the reader uses and that the writer checks each chunk with.
bool decodeLzsChunk(const std::uint8_t* encoded, std::size_t n, std::uint8_t* decoded,
                    std::size_t bytes) {
    lzs::Decompressor d;
    const std::uint8_t* src = encoded;
    std::size_t srcCount = n;
    std::uint8_t* dst = decoded;
    std::size_t dstCount = bytes;
    const unsigned rc = d.decompress(src, srcCount, dst, dstCount);
    // Three conditions make a chunk good: the end marker was met, no damage was flagged, and the
    // output is filled to the last byte. A chunk that ends cleanly but short is refused too.
    return (rc & lzs::kEndMarker) && !(rc & lzs::kDamaged) && dstCount == 0;
}

bool decodeStreamChunk(std::uint8_t encoding, const std::uint8_t* encoded, std::size_t n,
                       std::uint8_t* decoded, std::size_t bytes) {
    if (encoding == kEncodingZstd)
        return zstdchunk::decode(encoded, n, decoded, bytes);
    return decodeLzsChunk(encoded, n, decoded, bytes);
}

// One compressor for each thread, built on first use and kept for later chunks. It still holds the
// state of the chunk before, so the caller must reset it.
lzs::Compressor& threadCompressor() {
    thread_local std::unique_ptr<lzs::Compressor> c;
    if (!c)
        c = std::make_unique<lzs::Compressor>();
    return *c;
}

} // namespace

// A byte buffer whose growth leaves the new bytes as they are: chunk
// buffers are written whole by the codec or the stream before they are
// read, so clearing them first would only cost time.
template <class T> struct UninitialisedAllocator : std::allocator<T> {
    // Keeps a container that rebinds its allocator on this type. Falling back to std::allocator
    // would bring the clearing of new bytes back.
    template <class U> struct rebind { using other = UninitialisedAllocator<U>; };
    UninitialisedAllocator() = default;
    template <class U> UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
    // Default initialisation, without parentheses after U, is what leaves a byte untouched; U()
    // would set it to zero. Bytes added by resize() must therefore be written before they are
    // read.
    template <class U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <class U, class... A> void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
};
using ChunkBuffer = std::vector<std::uint8_t, UninitialisedAllocator<std::uint8_t>>;

// The sum cannot wrap for a map that extentsValid has accepted, because its extents do not overlap
// and lie inside the segment. Both callers here check the map first.
std::uint64_t SectionHeader::storedBlocks() const {
    std::uint64_t n = 0;
    for (const Extent& e : extents)
        n += e.count;
    return n;
}

// Accepts a map whose extents are non-empty, ascending, free of overlap and inside `size` blocks;
// an empty map passes. Extents may touch: {10,5} followed by {15,20} is valid, but {10,5} followed
// by {14,1} is not, as 14 lies before the end at 15.
bool extentsValid(const std::vector<Extent>& extents, std::uint64_t size) {
    std::uint64_t end = 0;
    for (std::size_t i = 0; i < extents.size(); ++i) {
        const Extent& e = extents[i];
        if (e.count == 0 || (i > 0 && e.start < end))
            return false;
        // Compared so that no sum can wrap around.
        if (e.count > size || e.start > size - e.count)
            return false;
        end = e.start + e.count;
    }
    return true;
}

// ---------------------------------------------------------------- writer

struct ImageStreamWriter::Chunk {
    // Kept until the chunk has been written, since a chunk that ends up stored is written from
    // here and not from `out`.
    std::vector<std::uint8_t> raw;
    ChunkBuffer out;
    std::uint8_t encoding = kEncodingStored;
    std::uint32_t crc = 0;
    bool failedCheck = false; // compressed, but did not decode back to itself
    std::future<void> job;
};

namespace {

// Turns what the caller asked for into values the format can hold: a codec other than LZS becomes
// Zstandard, the level is clamped, and a chunk size of 0 selects the codec's default. The upper
// limit on chunkBlocks is the one readLeadingPart enforces, so it must not be raised on one side
// alone.
StreamEncoding settledEncoding(StreamEncoding e) {
    if (e.codec != kEncodingLzs)
        e.codec = kEncodingZstd;
    e.level = std::clamp(e.level, zstdchunk::kMinLevel, zstdchunk::kMaxLevel);
    if (e.chunkBlocks == 0)
        e.chunkBlocks = e.codec == kEncodingLzs ? kLzsChunkBlocks : kChunkBlocks;
    e.chunkBlocks = std::clamp<std::uint32_t>(e.chunkBlocks, 1, kMaxChunkBlocks);
    return e;
}

} // namespace

ImageStreamWriter::ImageStreamWriter(ByteSink& sink, unsigned threads,
                                     const StreamEncoding& encoding)
    : m_sink(sink), m_encoding(settledEncoding(encoding)), m_pool(threads) {}

ImageStreamWriter::~ImageStreamWriter() {
    // The jobs hold plain pointers to these chunks and to this writer, so each must have ended
    // before the chunks are destroyed.
    for (auto& c : m_pending)
        if (c->job.valid())
            c->job.wait();
}

// Keeps the first error, as later ones are mostly its consequences, and returns false so that
// callers can fail and return in one statement.
bool ImageStreamWriter::fail(std::string text) {
    if (m_error.empty())
        m_error = std::move(text);
    return false;
}

// Passes on the bytes that the digest covers and counts them. After an error nothing more reaches
// the sink through here. Only finish() goes round it, for the digest itself.
bool ImageStreamWriter::put(const void* data, std::size_t n) {
    if (!m_error.empty())
        return false;
    if (!m_sha.update(data, n))
        return fail("cannot compute the image digest");
    if (!m_sink.write(data, n))
        return fail(m_sink.errorText());
    m_written += n;
    return true;
}

// Has to come before beginData: the reader expects the text block, header and segment tree at the
// very front of the stream.
bool ImageStreamWriter::writeLeadingPart(const std::string& bytes) {
    return put(bytes.data(), bytes.size());
}

bool ImageStreamWriter::beginData(std::uint32_t sectionCount) {
    ByteWriter w;
    w.u32(kDataMagic);
    // An LZS image is written as before, so that older readers restore it.
    w.u32(dataVersion());
    w.u32(m_encoding.chunkBlocks);
    w.u32(sectionCount);
    // The announced count is a promise: beginSection counts it down, and finish() refuses to end
    // the image while it is not zero.
    m_sectionsLeft = sectionCount;
    return put(w.buffer().data(), w.size());
}

bool ImageStreamWriter::beginSection(const SectionHeader& h) {
    // Sections do not nest, and there may be no more of them than beginData announced.
    if (m_inSection || m_sectionsLeft == 0)
        return fail("section written out of order");
    const bool wide = dataVersion() >= kDataVersion;
    const std::uint64_t maxBlocks = wide ? kMaxSectionBlocks : kMaxSectionBlocksV1;
    if (h.sizeInBlocks > maxBlocks)
        return fail("segment " + std::to_string(h.segmentIndex) + " holds " +
                    std::to_string(h.sizeInBlocks) + " blocks; disk data version " +
                    std::to_string(dataVersion()) + " stores at most " + std::to_string(maxBlocks) +
                    " blocks of one segment");
    // Must precede storedBlocks() below, whose sum relies on a valid map.
    if (!extentsValid(h.extents, h.sizeInBlocks))
        return fail("invalid map of stored blocks");
    if (h.extents.size() > kMaxExtents)
        return fail("the map of stored blocks of segment " + std::to_string(h.segmentIndex) +
                    " has " + std::to_string(h.extents.size()) + " extents, more than " +
                    std::to_string(kMaxExtents));
    ByteWriter w;
    // Room for the wide form: 8 bytes of fixed fields, two counts of 8, a checksum of 4, and 16
    // for each extent. The narrow form needs less.
    w.reserve(28 + 16 * h.extents.size());
    w.u32(kSectionMagic);
    w.u16(h.segmentIndex);
    w.u8(h.fill);
    w.u8(0);
    // Version 1 counts in 32 bits, version 2 in 64; the checks above keep
    // every value inside its field.
    auto count = [&w, wide](std::uint64_t v) {
        w.u32(static_cast<std::uint32_t>(v));
        if (wide)
            w.u32(static_cast<std::uint32_t>(v >> 32));
    };
    count(h.sizeInBlocks);
    count(h.extents.size());
    for (const Extent& e : h.extents) {
        count(e.start);
        count(e.count);
    }
    const auto* p = reinterpret_cast<const std::uint8_t*>(w.buffer().data());
    // The checksum covers the fixed fields, counts and extents, and is worked out before it is
    // appended itself. nextSection takes it over the same bytes.
    w.u32(crcOf(p, w.size()));
    m_inSection = true;
    --m_sectionsLeft;
    // Counted in bytes. addData takes it down and endSection insists on zero, so the data always
    // matches the map already written.
    m_sectionLeft = h.storedBlocks() * kBlockSize;
    m_fill.clear();
    return put(w.buffer().data(), w.size());
}

// Takes pieces of any size and cuts them into full chunks. If chunkBytes were 4096 and m_fill held
// 4000 bytes, 300 new bytes would split into 96, which complete the chunk, and 204, which wait for
// more data or for endSection.
bool ImageStreamWriter::addData(const std::uint8_t* data, std::size_t n) {
    if (!m_inSection)
        return fail("data outside a section");
    // Tested for the whole piece before any of it is taken, so a refused call leaves m_fill as it
    // was.
    if (n > m_sectionLeft)
        return fail("more data than the section's map holds");
    const std::size_t chunkBytes = std::size_t(m_encoding.chunkBlocks) * kBlockSize;
    while (n > 0) {
        const std::size_t take = std::min(n, chunkBytes - m_fill.size());
        m_fill.insert(m_fill.end(), data, data + take);
        data += take;
        n -= take;
        m_sectionLeft -= take;
        if (m_fill.size() == chunkBytes && !flushChunk())
            return false;
    }
    // Not simply true: a call with no bytes after an earlier failure must still report that
    // failure.
    return m_error.empty();
}

// On a worker: the chunk's checksum and its encoded form. Every chunk is
// decoded again before it is written, so that a fault of the codec can
// never make an image that looks whole and does not restore: such a chunk
// is stored as it is. So is a chunk the codec does not make smaller.
void ImageStreamWriter::compressChunk(Chunk& c) const {
    const std::size_t n = c.raw.size();
    c.crc = crcOf(c.raw.data(), n);
    c.failedCheck = false;
    // Stored is the starting point, and the codec is entered only after the check below succeeds.
    // Each early return therefore leaves a chunk that can be written.
    c.encoding = kEncodingStored;
    // Zero stands for no usable encoding, whichever codec ran.
    std::size_t length = 0;
    if (m_encoding.codec == kEncodingZstd) {
        c.out.resize(zstdchunk::compressBound(n));
        length = zstdchunk::compress(c.raw.data(), n, m_encoding.level, c.out.data(), c.out.size());
    } else {
        lzs::Compressor& comp = threadCompressor();
        // Clears what the previous chunk left behind. Each chunk is decoded by a fresh
        // decompressor, so it may not depend on earlier ones.
        comp.reset();
        c.out.resize(lzs::compressBound(n));
        const std::uint8_t* src = c.raw.data();
        std::size_t srcCount = n;
        std::uint8_t* dst = c.out.data();
        std::size_t dstCount = c.out.size();
        const unsigned rc = comp.compress(src, srcCount, dst, dstCount, lzs::kFlagFlush);
        // Unless the whole input was taken and the output flushed, the encoding is incomplete and
        // length stays 0. dstCount is the room left over: a buffer of 5000 with 1800 left holds
        // 3200 encoded bytes.
        if ((rc & lzs::kSourceConsumed) && (rc & lzs::kFlushed))
            length = c.out.size() - dstCount;
    }
    if (length == 0 || length >= n)
        return;
    c.out.resize(length);
    // One scratch buffer for each worker thread, so the check does not allocate afresh for each
    // chunk.
    thread_local ChunkBuffer check;
    check.resize(n);
    if (decodeStreamChunk(m_encoding.codec, c.out.data(), length, check.data(), n) &&
        std::memcmp(check.data(), c.raw.data(), n) == 0) {
        c.encoding = m_encoding.codec;
        return;
    }
    // The encoding is still stored here, so the image stays restorable; drain() only counts the
    // event.
    c.failedCheck = true;
}

bool ImageStreamWriter::flushChunk() {
    std::unique_ptr<Chunk> c;
    if (!m_spare.empty()) {
        c = std::move(m_spare.back());
        m_spare.pop_back();
    } else {
        c = std::make_unique<Chunk>();
    }
    // The filled chunk goes to the worker; the spare's buffer is filled next.
    c->raw.swap(m_fill);
    // After the swap m_fill holds the old bytes of a reused chunk, or nothing for a new one.
    // Clearing keeps the capacity and drops the bytes.
    m_fill.clear();
    m_fill.reserve(std::size_t(m_encoding.chunkBlocks) * kBlockSize);
    // The job gets the plain pointer because ownership moves into m_pending. Moving the unique_ptr
    // does not move the Chunk, so the address stays good.
    Chunk* chunk = c.get();
    chunk->job = m_pool.submit([this, chunk] { compressChunk(*chunk); });
    m_pending.push_back(std::move(c));
    // Lets three chunks for each worker stay queued, which bounds memory. With 4 workers, the 13th
    // pending chunk makes this call wait for the oldest and write it.
    return drain(std::size_t(m_pool.size()) * 3);
}

// Writes chunks from the front of the queue until at most `keep` remain. Waiting for the oldest
// one, even when later ones are done, is what keeps them in stream order.
bool ImageStreamWriter::drain(std::size_t keep) {
    while (m_pending.size() > keep) {
        Chunk& c = *m_pending.front();
        c.job.get();
        m_chunksFailedCheck += c.failedCheck;
        ByteWriter w;
        w.u32(kChunkMagic);
        w.u8(c.encoding);
        w.u8(0);
        w.u16(0);
        // Divides without remainder: full chunks are whole blocks, and a section's total is a
        // whole number of blocks as well.
        w.u32(static_cast<std::uint32_t>(c.raw.size() / kBlockSize));
        w.u32(static_cast<std::uint32_t>(c.encoding == kEncodingStored ? c.raw.size()
                                                                       : c.out.size()));
        w.u32(c.crc);
        const bool stored = c.encoding == kEncodingStored;
        const bool ok =
            put(w.buffer().data(), w.size()) &&
            (stored ? put(c.raw.data(), c.raw.size()) : put(c.out.data(), c.out.size()));
        // Returned for reuse even when the write failed; the error itself is kept in m_error.
        m_spare.push_back(std::move(m_pending.front()));
        m_pending.pop_front();
        if (!ok)
            return false;
    }
    return m_error.empty();
}

bool ImageStreamWriter::endSection() {
    if (!m_inSection)
        return fail("no section open");
    if (m_sectionLeft != 0)
        return fail("less data than the section's map holds");
    // The last chunk may be short. A section of 10 stored blocks in chunks of 4 is written as 4, 4
    // and 2, and the reader expects just that division.
    if (!m_fill.empty() && !flushChunk())
        return false;
    m_inSection = false;
    // The next section's header follows this section's last chunk.
    return drain(0);
}

// Ends the image with the trailer and the digest. The digest covers everything before it, trailer
// included.
bool ImageStreamWriter::finish() {
    if (m_inSection || m_sectionsLeft != 0)
        return fail("image data ended before its sections");
    if (!drain(0))
        return false;
    ByteWriter w;
    w.u32(kEndMagic);
    // Taken before put() advances m_written, so the trailer states the length of what precedes it.
    const std::uint64_t before = m_written;
    w.u32(static_cast<std::uint32_t>(before));
    w.u32(static_cast<std::uint32_t>(before >> 32));
    if (!put(w.buffer().data(), w.size()))
        return false;
    const std::optional<Sha256::Digest> digest = m_sha.finish();
    if (!digest)
        return fail("cannot compute the image digest");
    m_digest = *digest;
    // Goes straight to the sink: the hash is already closed, and the digest cannot cover itself.
    if (!m_sink.write(m_digest.data(), m_digest.size()))
        return fail(m_sink.errorText());
    m_written += m_digest.size();
    return true;
}

// ---------------------------------------------------------------- reader

struct ImageStreamReader::Chunk {
    // Counts within the section's stored blocks, not within the segment. The section's extents
    // give the real position.
    std::uint64_t first = 0;
    std::uint32_t blocks = 0;
    std::uint8_t encoding = 0;
    std::uint32_t crc = 0;
    ChunkBuffer encoded;
    std::vector<std::uint8_t> decoded; // a stored chunk is read straight into it
    std::string error;
    std::future<void> job;
};

ImageStreamReader::ImageStreamReader(ByteSource& source, unsigned threads,
                                     const std::atomic<bool>* cancel)
    : m_source(source), m_pool(threads), m_cancel(cancel) {}

ImageStreamReader::~ImageStreamReader() {
    // The feeding thread and the decode jobs use this object and its chunks, so they have to end
    // first; destroying a std::thread that is still joinable would also terminate the program.
    stopFeeding();
}

// For the calling thread only. It joins the feeding thread, which therefore must not come here and
// hands its errors back through a string instead.
bool ImageStreamReader::fail(std::string text) {
    if (m_error.empty())
        m_error = std::move(text);
    m_sectionsLeft = 0;
    stopFeeding();
    return false;
}

// Reads exactly n bytes and adds them to the digest and the count. It runs on the caller's thread
// between sections and on the feeding thread within one, never on both at once, so m_read and
// m_sha need no lock. It leaves m_error alone for the reason given at fail().
bool ImageStreamReader::readBytes(void* data, std::size_t n, const char* what, std::string& error) {
    if (m_cancel && m_cancel->load()) {
        error = "interrupted";
        return false;
    }
    const std::ptrdiff_t got = m_source.read(data, n);
    if (got < 0) {
        error = m_source.errorText();
        return false;
    }
    // A short count is taken as the end of the stream, so a source must deliver all n bytes
    // whenever it has them.
    if (std::size_t(got) != n) {
        error = std::string("the image ends early (in ") + what + ")";
        return false;
    }
    m_read += n;
    if (!m_sha.update(data, n)) {
        error = "cannot compute the image digest";
        return false;
    }
    return true;
}

// The form of readBytes for the calling thread: an error is recorded at once and ends the reading.
bool ImageStreamReader::get(void* data, std::size_t n, const char* what) {
    if (!m_error.empty())
        return false;
    std::string error;
    return readBytes(data, n, what, error) || fail(std::move(error));
}

bool ImageStreamReader::readLeadingPart(ImageInfo& info, DescriptionBlock& description) {
    std::array<std::uint8_t, kPrefixSize> prefix{};
    if (!get(prefix.data(), prefix.size(), "the image header"))
        return false;
    std::memcpy(description.data(), prefix.data(), description.size());
    ByteReader r(prefix.data() + 512, prefix.size() - 512);
    std::uint32_t magic = 0, version = 0;
    r.u32(magic);
    r.u32(version);
    r.u32(m_compression);
    // These 37 bytes are passed over unread; the fields below depend on the exact distance.
    r.skip(4 + 17 + 16);
    if (magic != CompressedFileHandle::kMagic)
        return fail("not an image file (wrong magic number)");
    if (version != CompressedFileHandle::kVersion)
        return fail("unsupported image format version " + std::to_string(version));
    r.u32(info.dwHeaderWord);
    r.u16(info.nHeaderShort);
    for (std::int32_t& v : info.tmCreated)
        r.i32(v);
    r.bytes(info.szTag);
    r.bytes(info.abHeaderExtra);
    r.u16(info.geometry.numCylinders);
    r.u16(info.geometry.numHead);
    r.u16(info.geometry.numSectors);

    // The tree, through the one reader of segment records and its limits.
    const SegmentTreeStatus tree =
        info.ReadSegmentTree([this](std::uint8_t* out, std::size_t n) -> std::ptrdiff_t {
            return get(out, n, "the segment tree") ? std::ptrdiff_t(n) : -1;
        });
    if (tree == SegmentTreeStatus::ReadFailed)
        return false; // get() has said why
    if (tree != SegmentTreeStatus::Ok)
        return fail(segmentTreeProblem(tree));
    // Only the pointer is kept, and nextSection looks segments up through it. The caller's info
    // must outlive the reading of sections.
    m_info = &info;

    // Tested after the tree has been read, so info is already filled in when an image without disk
    // data is refused.
    if (m_compression != CompressedFileHandle::kTypeLzs)
        return fail("the image holds no disk data (compression type " +
                    std::to_string(m_compression) + ", not 2)");
    std::array<std::uint8_t, 16> head{};
    if (!get(head.data(), head.size(), "the data header"))
        return false;
    ByteReader h(head.data(), head.size());
    std::uint32_t dataMagic = 0, dataVersion = 0;
    h.u32(dataMagic);
    h.u32(dataVersion);
    m_dataVersion = dataVersion;
    h.u32(m_chunkBlocks);
    h.u32(m_sectionsLeft);
    if (dataMagic != kDataMagic)
        return fail("the image holds no disk data in a form this program reads");
    if (dataVersion != kDataVersionLzs && dataVersion != kDataVersion)
        return fail("unsupported disk data version " + std::to_string(dataVersion));
    // A zero would later be a divisor in nextSection, and the upper limit bounds the memory one
    // chunk can claim.
    if (m_chunkBlocks == 0 || m_chunkBlocks > kMaxChunkBlocks)
        return fail("invalid chunk size in the data header");
    if (m_sectionsLeft > std::uint32_t(info.segmentCount()))
        return fail("the data header announces more sections than there are segments");
    // nextSection demands an index greater than this one, so a section for segment 0 is never
    // accepted.
    m_lastSegment = 0;
    return true;
}

bool ImageStreamReader::nextSection(SectionHeader& out) {
    // False means either that no section is left or that an error occurred. finish() tells the two
    // apart, as it fails after any error.
    if (!m_error.empty() || m_sectionsLeft == 0 || !m_info)
        return false;
    // Unread chunks still lie in the stream ahead of the next header, and the feeding thread may
    // be reading them.
    if (m_chunksRead != m_chunksTotal)
        return fail("section left before its data was read");
    // Version 1 counts the segment's blocks and its extents in 32 bits,
    // version 2 in 64.
    const bool wide = m_dataVersion >= kDataVersion;
    std::array<std::uint8_t, 24> head{};
    // Eight bytes of fixed fields, then two counts of 8 bytes each or of 4 each.
    const std::size_t headSize = wide ? 24 : 16;
    if (!get(head.data(), headSize, "a section header"))
        return false;
    ByteReader r(head.data(), headSize);
    std::uint32_t magic = 0;
    r.u32(magic);
    r.u16(out.segmentIndex);
    r.u8(out.fill);
    r.skip(1);
    const std::uint64_t size = readStreamCount(r, wide);
    const std::uint64_t count = readStreamCount(r, wide);
    out.sizeInBlocks = size;
    if (magic != kSectionMagic)
        return fail("damaged image: a section header is expected");
    // Strictly ascending indices rule out duplicates as well as disorder. The upper bound has to
    // hold before the segment is looked up below.
    if (int(out.segmentIndex) <= m_lastSegment || out.segmentIndex >= m_info->segmentCount())
        return fail("damaged image: section for segment " + std::to_string(out.segmentIndex) +
                    " out of order or unknown");
    const Segment& seg = *m_info->segment(out.segmentIndex);
    if (out.sizeInBlocks != seg.sizeInBlocks())
        return fail("damaged image: section size differs from its segment");
    if (out.sizeInBlocks > (wide ? kMaxSectionBlocks : kMaxSectionBlocksV1))
        return fail("damaged image: section of segment " + std::to_string(out.segmentIndex) +
                    " larger than this program stores");
    if (seg.contentType == kContentFree || seg.contentType == kContentContainer)
        return fail("damaged image: data for a free or container segment");
    if (out.fill != kFillAny && out.fill != kFillZero)
        return fail("damaged image: unknown fill");
    // Each extent holds at least one block, so there cannot be more extents than blocks. The count
    // is limited before the map is read because its checksum comes only after the map.
    if (count > kMaxExtents || count > out.sizeInBlocks)
        return fail("damaged image: too many extents in a section");
    std::uint32_t crc = crcOf(head.data(), headSize);
    if (!readSectionMap(out, count, crc))
        return false;
    std::array<std::uint8_t, 4> tail{};
    if (!get(tail.data(), tail.size(), "a section map"))
        return false;
    std::uint32_t stored = 0;
    ByteReader(tail.data(), tail.size()).u32(stored);
    if (stored != crc)
        return fail("damaged image: checksum of the section map of segment " +
                    std::to_string(out.segmentIndex));
    if (!extentsValid(out.extents, out.sizeInBlocks))
        return fail("damaged image: invalid section map");
    --m_sectionsLeft;
    m_lastSegment = out.segmentIndex;
    m_sectionStored = out.storedBlocks();
    m_totalStored += m_sectionStored;
    // Rounds up: 10 stored blocks in chunks of 4 give 13 / 4 = 3 chunks. An empty map gives 0, and
    // nextChunk then returns false without starting a thread.
    m_chunksTotal = (m_sectionStored + m_chunkBlocks - 1) / m_chunkBlocks;
    m_chunksRead = 0;
    return true;
}

// The extents of a section, `count` of them (already checked against the
// limits), read in pieces so that memory grows only with what the stream
// really holds; `crc` goes on over their bytes.
bool ImageStreamReader::readSectionMap(SectionHeader& out, std::uint64_t count,
                                       std::uint32_t& crc) {
    const bool wide = m_dataVersion >= kDataVersion;
    const std::size_t extentBytes = wide ? 16 : 8;
    out.extents.clear();
    std::vector<std::uint8_t> piece;
    for (std::uint64_t done = 0; done < count;) {
        // At most 8192 extents at a time: a count of 20000 is read as 8192, 8192 and 3616.
        const std::size_t n = std::size_t(std::min<std::uint64_t>(count - done, 8192));
        piece.resize(n * extentBytes);
        if (!get(piece.data(), piece.size(), "a section map"))
            return false;
        // zlib's crc32 continues from an earlier result, so the pieces give the same checksum as
        // one pass over header and map.
        crc = std::uint32_t(crc32(crc, piece.data(), static_cast<uInt>(piece.size())));
        ByteReader lr(piece.data(), piece.size());
        for (std::size_t k = 0; k < n; ++k) {
            Extent e;
            e.start = readStreamCount(lr, wide);
            e.count = readStreamCount(lr, wide);
            out.extents.push_back(e);
        }
        done += n;
    }
    return true;
}

// On the feeding thread: the chunk record `index` of the open section.
bool ImageStreamReader::readChunkRecord(Chunk& c, std::uint64_t index, std::string& error) {
    std::array<std::uint8_t, kChunkHeaderSize> head{};
    if (!readBytes(head.data(), head.size(), "a chunk header", error))
        return false;
    ByteReader r(head.data(), head.size());
    std::uint32_t magic = 0, length = 0;
    r.u32(magic);
    r.u8(c.encoding);
    r.skip(3);
    r.u32(c.blocks);
    r.u32(length);
    r.u32(c.crc);
    c.first = index * m_chunkBlocks;
    c.error.clear();
    auto damaged = [&error](const char* what) {
        error = std::string("damaged image: ") + what;
        return false;
    };
    // The map fixes each chunk's size. With 10 stored blocks in chunks of 4, record 2 starts at
    // block 8 and must hold min(4, 10 - 8) = 2 blocks.
    const std::uint64_t expected =
        std::min<std::uint64_t>(m_chunkBlocks, m_sectionStored - c.first);
    if (magic != kChunkMagic)
        return damaged("a chunk header is expected");
    if (c.blocks != expected)
        return damaged("chunk size differs from the section map");
    const std::size_t bytes = std::size_t(c.blocks) * kBlockSize;
    if (c.encoding == kEncodingStored) {
        if (length != bytes)
            return damaged("stored chunk of the wrong length");
        // A stored chunk needs no decoding, so its bytes go directly where the worker checks them.
        c.decoded.resize(bytes);
        return readBytes(c.decoded.data(), bytes, "a chunk", error);
    }
    // LZS chunks are accepted in either data version, Zstandard chunks only from kDataVersion on.
    // In both cases the length is checked against the codec's bound before a buffer of that size
    // is made.
    if (c.encoding == kEncodingLzs) {
        if (length == 0 || length > lzs::compressBound(bytes))
            return damaged("compressed chunk of impossible length");
    } else if (c.encoding == kEncodingZstd && m_dataVersion >= kDataVersion) {
        if (length == 0 || length > zstdchunk::compressBound(bytes))
            return damaged("compressed chunk of impossible length");
    } else {
        return damaged("unknown chunk encoding");
    }
    c.encoded.resize(length);
    return readBytes(c.encoded.data(), length, "a chunk", error);
}

namespace {

// On a worker: a chunk's bytes, decoded and checked against its checksum.
template <class Chunk> void decodeAndCheckChunk(Chunk& c) {
    const std::size_t bytes = std::size_t(c.blocks) * kBlockSize;
    if (c.encoding != kEncodingStored) {
        c.decoded.resize(bytes);
        if (!decodeStreamChunk(c.encoding, c.encoded.data(), c.encoded.size(), c.decoded.data(),
                               bytes)) {
            c.error = "damaged image: a chunk does not decompress";
            return;
        }
    }
    // The checksum is of the raw bytes, as on the writing side, so it covers stored chunks and the
    // result of decoding alike.
    if (crcOf(c.decoded.data(), c.decoded.size()) != c.crc)
        c.error = "damaged image: checksum mismatch in a chunk";
}

} // namespace

// The feeding thread of a section: reads its chunk records in order while
// fewer than `depth` wait, and hands each to the pool.
void ImageStreamReader::feedSection() {
    // Three chunks for each worker but no fewer than 4: one worker gives 4, four workers give 12.
    const std::size_t depth = std::max<std::size_t>(4, std::size_t(m_pool.size()) * 3);
    std::string error;
    for (std::uint64_t i = 0; i < m_chunksTotal; ++i) {
        std::unique_ptr<Chunk> c;
        {
            // Held only while waiting and taking a spare. The stream is read without the lock, so
            // nextChunk can go on taking chunks meanwhile.
            std::unique_lock lock(m_lock);
            m_changed.wait(lock, [&] { return m_stopFeed || m_ahead.size() < depth; });
            if (m_stopFeed)
                break;
            if (!m_spare.empty()) {
                c = std::move(m_spare.back());
                m_spare.pop_back();
            }
        }
        if (!c)
            c = std::make_unique<Chunk>();
        if (!readChunkRecord(*c, i, error))
            break;
        Chunk* chunk = c.get();
        // Submitted before the chunk is queued, so that nextChunk finds a valid future in whatever
        // it takes from m_ahead.
        chunk->job = m_pool.submit([chunk] { decodeAndCheckChunk(*chunk); });
        {
            std::lock_guard lock(m_lock);
            m_ahead.push_back(std::move(c));
        }
        m_changed.notify_all();
    }
    {
        std::lock_guard lock(m_lock);
        // Set together with m_feedEnded under one lock, so that a waiting nextChunk cannot see the
        // end without its cause. An empty text means there was no read error.
        m_feedError = std::move(error);
        m_feedEnded = true;
    }
    m_changed.notify_all();
}

// Ends the feeding thread and the decoding of what it queued.
void ImageStreamReader::stopFeeding() {
    {
        std::lock_guard lock(m_lock);
        m_stopFeed = true;
    }
    m_changed.notify_all();
    // Waits for a read already under way to return. After the join no other thread touches
    // m_ahead, which is why the loops below take no lock.
    if (m_feeder.joinable())
        m_feeder.join();
    // Workers may still be writing into these chunks, so they can become spares only once their
    // jobs are done.
    for (auto& c : m_ahead)
        if (c->job.valid())
            c->job.wait();
    for (auto& c : m_ahead)
        m_spare.push_back(std::move(c));
    m_ahead.clear();
    // Reset only after the join, since the feeding thread could otherwise miss the request. The
    // next section then starts with clean flags and a new thread.
    m_stopFeed = false;
    m_feedEnded = false;
}

// Delivers the section's chunks in order, one for each call. firstStoredBlock counts stored blocks
// only, and `data` loses its former contents.
bool ImageStreamReader::nextChunk(std::uint64_t& firstStoredBlock,
                                  std::vector<std::uint8_t>& data) {
    if (!m_error.empty() || m_chunksRead >= m_chunksTotal)
        return false;
    if (m_cancel && m_cancel->load())
        return fail("interrupted");
    // Started with the first chunk of each section rather than in nextSection, so a section
    // without chunks never has a feeding thread.
    if (!m_feeder.joinable())
        m_feeder = std::thread([this] { feedSection(); });
    std::unique_ptr<Chunk> c;
    std::string feedError;
    {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [&] { return !m_ahead.empty() || m_feedEnded; });
        // A damaged or cut-short stream ends the reading at once, before the
        // chunks ahead of the damage are delivered.
        if (m_feedEnded && !m_feedError.empty())
            feedError = m_feedError;
        else if (!m_ahead.empty()) {
            c = std::move(m_ahead.front());
            m_ahead.pop_front();
        }
    }
    // A place in the queue may be free now, which the feeding thread could be waiting for.
    m_changed.notify_all();
    if (!c)
        return fail(feedError.empty() ? "image data ended before its chunks" : feedError);
    // Waits for the decoding outside the lock, so that the feeding thread can keep queueing.
    c->job.get();
    if (!c->error.empty()) {
        const std::string text = c->error + " (segment " + std::to_string(m_lastSegment) +
                                 ", block " + std::to_string(c->first) + " of its stored blocks)";
        {
            std::lock_guard lock(m_lock);
            m_spare.push_back(std::move(c));
        }
        return fail(text);
    }
    firstStoredBlock = c->first;
    // The caller's old buffer goes into the chunk and is reused with it, which saves an allocation
    // when the same vector is passed each time.
    data.swap(c->decoded);
    ++m_chunksRead;
    {
        std::lock_guard lock(m_lock);
        m_spare.push_back(std::move(c));
    }
    // The section's last chunk: the stream is the caller's again.
    if (m_chunksRead == m_chunksTotal)
        stopFeeding();
    return true;
}

bool ImageStreamReader::finish() {
    if (!m_error.empty())
        return false;
    // The trailer can only be read from the right place once all announced sections and their
    // chunks are behind.
    if (m_sectionsLeft != 0 || m_chunksRead != m_chunksTotal)
        return fail("image data not read to its end");
    std::array<std::uint8_t, 12> tail{};
    if (!get(tail.data(), tail.size(), "the trailer"))
        return false;
    ByteReader r(tail.data(), tail.size());
    std::uint32_t magic = 0, lo = 0, hi = 0;
    r.u32(magic);
    r.u32(lo);
    r.u32(hi);
    if (magic != kEndMagic)
        return fail("damaged image: the trailer is expected");
    // get() has already counted the 12 trailer bytes. If 1000 bytes came before, m_read is 1012
    // and the trailer must say 1000.
    if ((std::uint64_t(hi) << 32 | lo) != m_read - tail.size())
        return fail("damaged image: the trailer's length differs from the data read");
    // Closed before the stored digest is read, and that read goes straight to the source, because
    // the digest does not cover its own bytes.
    const std::optional<Sha256::Digest> computed = m_sha.finish();
    if (!computed)
        return fail("cannot compute the image digest");
    std::array<std::uint8_t, 32> stored{};
    const std::ptrdiff_t got = m_source.read(stored.data(), stored.size());
    if (got != std::ptrdiff_t(stored.size()))
        return fail("the image ends early (in the digest)");
    m_read += stored.size();
    if (stored != *computed)
        return fail("damaged image: the SHA-256 digest of the image does not match");
    std::uint8_t extra = 0;
    // Only a clean end of the stream, a read of 0 bytes, passes; a read error is refused in the
    // same way as an extra byte.
    if (m_source.read(&extra, 1) != 0)
        return fail("damaged image: bytes after the digest");
    return true;
}

} // namespace obrix::disk
