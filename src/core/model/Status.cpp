#include "model/Status.h"

namespace obrix {

void CStatus::write(ByteWriter& w) const {
    w.i32(bSlave);
    w.u8(fStatus);
    w.u8(pctComplete);
    w.bytes(szStatus.bytes);
}

bool CStatus::read(ByteReader& r) {
    // Nothing is read unless the whole block is there.
    ByteReader block = r.part(kStoredSize);
    return block.ok() && block.i32(bSlave) && block.u8(fStatus) && block.u8(pctComplete) &&
           block.bytes(szStatus.bytes);
}

} // namespace obrix
