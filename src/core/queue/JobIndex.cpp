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
    return r.bytes(szAlias.bytes) && r.bytes(szName.bytes) && r.u8(fStatus) && uid.read(r) &&
           r.u8(bMaster) && r.bytes(netAddr) && r.bytes(nodeAddr);
}

} // namespace obrix
