#include "queue/JobIndex.h"

#include "model/Computer.h"

namespace obrix {

CJobIndex::CJobIndex(const CComputer& computer)
    : szAlias(computer.szAlias), szName(computer.szName.view()), fStatus(computer.status.fStatus),
      uid(computer.uid) {}

void CJobIndex::write(ByteWriter& w) const {
    w.bytes(szAlias.bytes);
    w.bytes(szName.bytes);
    w.u8(fStatus);
    uid.write(w);
    w.u8(bMaster);
    w.bytes(netAddr);
    w.bytes(nodeAddr);
}

bool CJobIndex::read(ByteReader& r) {
    // The entry is checked whole once, then read field by field from it.
    ByteReader entry = r.part(kStoredSize);
    return entry.ok() && entry.bytes(szAlias.bytes) && entry.bytes(szName.bytes) &&
           entry.u8(fStatus) && uid.read(entry) && entry.u8(bMaster) && entry.bytes(netAddr) &&
           entry.bytes(nodeAddr);
}

} // namespace obrix
