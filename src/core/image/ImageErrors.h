#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace obrix {

// Result codes of the image reader: 0 is success.
enum ImageError : int {
    kImageOk = 0,
    kErrNotOpen = 11,
    kErrOpenFailed = 12,
    kErrBadMode = 13,
    kErrLzsInit = 14,
    kErrCloseFailed = 15,
    kErrReadFailed = 16, // also a compressed block or its header too short
    kErrWriteFailed = 17,
    kErrBadBlockMarker = 18,
    kErrEndOfBlocks = 19,
    kErrShortWrite = 20, // returned, never kept as the sticky error
    kErrCompressFailed = 21,
    kErrDecompressFailed = 22,
    kErrOutOfMemory = 30,
    kErrIndexRange = 34,
    kErrBadMagic = 49,
    kErrBadVersion = 50,
    kErrNoPartitions = 62,
    kErrBadCompression = 71,
    kErrAppendFailed = -31, // a segment could not be added to a Map
};

// Every code of the image reader, for tables and tests.
inline constexpr ImageError kAllImageErrors[] = {
    kErrNotOpen,        kErrOpenFailed,       kErrBadMode,        kErrLzsInit,     kErrCloseFailed,
    kErrReadFailed,     kErrWriteFailed,      kErrBadBlockMarker, kErrEndOfBlocks, kErrShortWrite,
    kErrCompressFailed, kErrDecompressFailed, kErrOutOfMemory,    kErrIndexRange,  kErrBadMagic,
    kErrBadVersion,     kErrNoPartitions,     kErrBadCompression, kErrAppendFailed};

// What a code of the image reader means, in words for the user; a code the
// reader never returns says so with its number.
std::string imageErrorText(int code);

// Thrown by the constructors of the image reader.
struct Bad_Alloc : std::runtime_error {
    Bad_Alloc() : std::runtime_error("Bad_Alloc") {}
};
// Thrown by Map indexing past its count.
struct Range_Error : std::out_of_range {
    Range_Error() : std::out_of_range("Range_Error") {}
};
// Thrown by a file handle constructed on a path it cannot open.
struct Open_Failure : std::runtime_error {
    explicit Open_Failure(int code) : std::runtime_error("Open_Failure"), code(code) {}
    int code;
};

} // namespace obrix
