#include "disk/ZstdChunk.h"

#include <zstd.h>

#include <memory>

namespace obrix::disk::zstdchunk {

namespace {

// Chunks are at most 1 MiB: no frame of ours needs a larger window, and a
// frame asking for one is refused before anything is allocated for it.
constexpr int kMaxWindowLog = 20;

struct CctxFree {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct DctxFree {
    void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

ZSTD_CCtx* threadCompressContext() {
    thread_local std::unique_ptr<ZSTD_CCtx, CctxFree> ctx(ZSTD_createCCtx());
    return ctx.get();
}

ZSTD_DCtx* threadDecodeContext() {
    thread_local std::unique_ptr<ZSTD_DCtx, DctxFree> ctx([] {
        ZSTD_DCtx* d = ZSTD_createDCtx();
        if (d && ZSTD_isError(ZSTD_DCtx_setParameter(d, ZSTD_d_windowLogMax, kMaxWindowLog))) {
            ZSTD_freeDCtx(d);
            d = nullptr;
        }
        return d;
    }());
    return ctx.get();
}

} // namespace

std::size_t compressBound(std::size_t n) {
    return ZSTD_compressBound(n);
}

std::size_t compress(const std::uint8_t* src, std::size_t n, int level, std::uint8_t* dst,
                     std::size_t capacity) {
    ZSTD_CCtx* c = threadCompressContext();
    if (!c)
        return 0;
    // The chunk record carries its own CRC-32 of the decoded bytes; the
    // frame declares its size so that the reader can check it first.
    ZSTD_CCtx_reset(c, ZSTD_reset_session_and_parameters);
    if (ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 0)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 1)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_dictIDFlag, 0)))
        return 0;
    const std::size_t rc = ZSTD_compress2(c, dst, capacity, src, n);
    return ZSTD_isError(rc) ? 0 : rc;
}

bool decode(const std::uint8_t* src, std::size_t n, std::uint8_t* dst, std::size_t bytes) {
    ZSTD_DCtx* d = threadDecodeContext();
    if (!d || n == 0)
        return false;
    // Exactly one frame, declaring the size the section map implies.
    if (ZSTD_findFrameCompressedSize(src, n) != n)
        return false;
    if (ZSTD_getFrameContentSize(src, n) != bytes)
        return false;
    const std::size_t rc = ZSTD_decompressDCtx(d, dst, bytes, src, n);
    return !ZSTD_isError(rc) && rc == bytes;
}

} // namespace obrix::disk::zstdchunk
