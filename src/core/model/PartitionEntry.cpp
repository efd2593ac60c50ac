/*
 * Moves one partition's size setting to and from its 38 stored bytes, in the same field order both
 * ways; bSegNum is not among them and keeps its value on a read.
 */
#include "model/PartitionEntry.h"

namespace obrix {

void CPartitionEntry::write(ByteWriter& w) const {
    w.u8(nPartNum);
    w.u8(bSystemID);
    w.bytes(szType.bytes);
    w.u8(bResizeable);
    w.i16(nOrigSize);
    w.i16(nMinSize);
    w.i16(nMaxSize);
    w.i16(nNewSize);
    w.u16(nPercent);
    w.u8(bByPercent);
    w.bytes(abReserved);
}

bool CPartitionEntry::read(ByteReader& r) {
    // With fewer than 38 bytes left no field is touched.
    if (!r.canHold(1, kStoredSize)) {
        r.fail();
        return false;
    }
    return r.u8(nPartNum) && r.u8(bSystemID) && r.bytes(szType.bytes) && r.u8(bResizeable) &&
           r.i16(nOrigSize) && r.i16(nMinSize) && r.i16(nMaxSize) && r.i16(nNewSize) &&
           r.u16(nPercent) && r.u8(bByPercent) && r.bytes(abReserved);
}

} // namespace obrix
