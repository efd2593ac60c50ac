#include "model/Status.h"

namespace obrix {

void CStatus::write(ByteWriter& w) const {
    w.i32(bSlave);
    w.u8(fStatus);
    w.u8(pctComplete);
    w.bytes(szStatus.bytes);
}

bool CStatus::read(ByteReader& r) {
    if (!r.canHold(1, kStoredSize)) {
        r.fail();
        return false;
    }
    return r.i32(bSlave) && r.u8(fStatus) && r.u8(pctComplete) && r.bytes(szStatus.bytes);
}

} // namespace obrix
