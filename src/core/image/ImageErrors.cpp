/*
 * Maps the image reader's result codes to sentences for the user. It is a plain lookup without
 * state, and any int can be passed.
 */
#include "image/ImageErrors.h"

namespace obrix {

// The switch is over an int, so compilers do not point out an enumerator that has no case. A new
// ImageError needs its own line here, or it gets the default text.
std::string imageErrorText(int code) {
    switch (code) {
    case kImageOk:
        return "no error";
    case kErrNotOpen:
        return "the image file is not open";
    case kErrOpenFailed:
        return "the image file cannot be opened";
    case kErrBadMode:
        return "the image file was opened in a mode that does not allow this";
    case kErrLzsInit:
        return "the decompressor cannot be set up";
    case kErrCloseFailed:
        return "the image file cannot be closed";
    case kErrReadFailed:
        return "the image file cannot be read (it ends early or a block is cut short)";
    case kErrWriteFailed:
        return "the image file cannot be written";
    case kErrBadBlockMarker:
        return "a compressed block of the image is damaged (bad block marker)";
    case kErrEndOfBlocks:
        return "the image ends before its last block";
    case kErrShortWrite:
        return "not all of a block could be written";
    case kErrCompressFailed:
        return "a block cannot be compressed";
    case kErrDecompressFailed:
        return "a compressed block of the image is damaged (it cannot be decompressed)";
    case kErrOutOfMemory:
        return "not enough memory to read the image";
    case kErrIndexRange:
        return "the image's partition list refers to a partition it does not hold";
    case kErrBadMagic:
        return "not an image file (its signature is wrong)";
    case kErrBadVersion:
        return "an image file of a version this console does not read";
    case kErrNoPartitions:
        return "the image holds no partitions";
    case kErrBadCompression:
        return "the image uses a compression this console does not know";
    // ReadBody also returns this code for a segment tree that is nested too deeply or holds too
    // many segments.
    case kErrAppendFailed:
        return "the image's partition list is damaged (a partition cannot be added)";
    // The number is kept in the text so that a stray code can be traced: 1 gives "unknown image
    // error 1".
    default:
        return "unknown image error " + std::to_string(code);
    }
}

} // namespace obrix
