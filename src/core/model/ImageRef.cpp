/*
 * Copies an image reference in full or in part and moves it to and from its stored form, a fixed
 * part of 345 bytes followed by the partition entries. write and read must keep the same field
 * order. The description is in neither, so a read leaves the old one in place.
 */
#include "model/ImageRef.h"

#include <memory>

namespace obrix {

void CImageRef::copyFrom(const CImageRef& other) {
    if (&other == this)
        return;
    szPath = other.szPath;
    bReservedA = other.bReservedA;
    bReservedB = other.bReservedB;
    bReservedC = other.bReservedC;
    tmCreated = other.tmCreated;
    szSwitches = other.szSwitches;
    nMinDriveSize = other.nMinDriveSize;
    nOrigDriveSize = other.nOrigDriveSize;
    lstPartitions.clear();
    lstPartitions.reserve(other.lstPartitions.size());
    for (const CPartitionEntry& e : other.lstPartitions)
        lstPartitions.append(std::make_unique<CPartitionEntry>(e));
}

void CImageRef::copyWholeFrom(const CImageRef& other) {
    copyFrom(other);
    abReserved = other.abReserved;
    szDescription = other.szDescription;
}

void CImageRef::copyResizeSettingsTo(CImageRef& other) const {
    other.bReservedA = bReservedA;
    other.bReservedB = bReservedB;
    // Partitions are paired by position, not by nPartNum, and only as far as the shorter list
    // goes: with 3 here and 2 there, the third is left out.
    const std::size_t n = std::min(lstPartitions.size(), other.lstPartitions.size());
    for (std::size_t i = 0; i < n; ++i) {
        other.lstPartitions[i].nNewSize = lstPartitions[i].nNewSize;
        other.lstPartitions[i].nPercent = lstPartitions[i].nPercent;
        other.lstPartitions[i].bByPercent = lstPartitions[i].bByPercent;
    }
}

bool CImageRef::write(ByteWriter& w) const {
    if (lstPartitions.size() > 0xFFFF)
        return false;
    w.bytes(szPath.bytes);
    w.u8(bReservedA);
    w.bytes(abReserved);
    for (std::int32_t v : tmCreated)
        w.i32(v);
    w.u8(bReservedB);
    w.u8(bReservedC);
    w.u16(nOrigDriveSize);
    w.u16(nMinDriveSize);
    w.bytes(szSwitches.bytes);
    w.u16(static_cast<std::uint16_t>(lstPartitions.size()));
    for (const CPartitionEntry& e : lstPartitions)
        e.write(w);
    return true;
}

bool CImageRef::read(ByteReader& r) {
    // A reader with nothing left is refused before the list is cleared, so the reference stays as
    // it was; a later failure leaves it partly filled.
    if (r.atEnd()) {
        r.fail();
        return false;
    }
    lstPartitions.clear();
    bool ok = r.bytes(szPath.bytes) && r.u8(bReservedA) && r.bytes(abReserved);
    for (std::int32_t& v : tmCreated)
        ok = ok && r.i32(v);
    std::uint16_t count = 0;
    ok = ok && r.u8(bReservedB) && r.u8(bReservedC) && r.u16(nOrigDriveSize) &&
         r.u16(nMinDriveSize) && r.bytes(szSwitches.bytes) && r.u16(count);
    if (!ok)
        return false;
    // A count of 65,535 would need 2,490,330 bytes at 38 each; checking this first keeps a damaged
    // count from reserving room for entries that are not there.
    if (!r.canHold(count, CPartitionEntry::kStoredSize)) {
        r.fail();
        return false;
    }
    lstPartitions.reserve(count);
    for (std::uint16_t i = 0; i < count; ++i) {
        auto entry = std::make_unique<CPartitionEntry>();
        if (!entry->read(r))
            return false;
        lstPartitions.append(entry);
    }
    return true;
}

} // namespace obrix
