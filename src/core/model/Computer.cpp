/*
 * Copies a computer and moves it to and from its stored form. write and read must keep the same
 * field order: the fixed part with the image count, then the images, then the status block. The
 * master status is never stored and lives in a block of its own, so copying has to carry over its
 * absence too.
 */
#include "model/Computer.h"

#include <memory>

namespace obrix {

void CComputer::reset() {
    *this = CComputer();
}

CMasterStatus& CComputer::masterStatus() {
    if (!m_masterStatus)
        m_masterStatus = std::make_unique<CMasterStatus>();
    return *m_masterStatus;
}

// A computer without a block reads from one shared constant, so a look allocates nothing. A
// reference taken that way stays on the defaults and does not follow a block made later.
const CMasterStatus& CComputer::masterStatus() const {
    static const CMasterStatus kDefaults;
    return m_masterStatus ? *m_masterStatus : kDefaults;
}

void CComputer::copyFrom(const CComputer& other) {
    if (&other == this)
        return;
    uid = other.uid;
    szAlias = other.szAlias;
    szName = other.szName;
    szUserName = other.szUserName;
    szCompany = other.szCompany;
    szProductId = other.szProductId;
    netAddr = other.netAddr;
    szHostName = other.szHostName;
    lstImages.clear();
    for (const CImageRef& img : other.lstImages) {
        auto copy = std::make_unique<CImageRef>();
        copy->copyWholeFrom(img);
        lstImages.append(copy);
    }
    status = other.status;
    // masterStatus() makes the block if this computer has none yet; dropping it in the other case
    // lets an old status read as the defaults again.
    if (other.m_masterStatus)
        masterStatus() = *other.m_masterStatus;
    else
        m_masterStatus.reset();
}

bool CComputer::write(ByteWriter& w) const {
    if (lstImages.size() > 0xFFFF)
        return false;
    uid.write(w);
    w.bytes(szAlias.bytes);
    w.bytes(szName.bytes);
    w.bytes(szUserName.bytes);
    w.bytes(szCompany.bytes);
    w.bytes(szProductId.bytes);
    netAddr.write(w);
    w.bytes(szHostName.bytes);
    w.u16(static_cast<std::uint16_t>(lstImages.size()));
    bool ok = true;
    // After a failed image the stored count no longer matches what follows, so a false result
    // means the buffer must be dropped.
    for (const CImageRef& img : lstImages)
        if (!(ok = img.write(w)))
            break;
    status.write(w);
    return ok;
}

bool CComputer::read(ByteReader& r) {
    lstImages.clear();
    // The fixed part is checked whole once; its fields are read from it in
    // place, each into its own field.
    ByteReader head = r.part(kHeadStoredSize);
    std::uint16_t count = 0;
    bool ok = head.ok() && uid.read(head) && head.bytes(szAlias.bytes) &&
              head.bytes(szName.bytes) && head.bytes(szUserName.bytes) &&
              head.bytes(szCompany.bytes) && head.bytes(szProductId.bytes) && netAddr.read(head) &&
              head.bytes(szHostName.bytes) && head.u16(count);
    if (!ok)
        return false;
    // An image takes at least 345 bytes and the status follows even when there are none, so a
    // count the data cannot back is refused before the first image is made.
    if (!r.canHoldBytes(std::uint64_t(count) * CImageRef::kFixedStoredSize +
                        CStatus::kStoredSize)) {
        r.fail();
        return false;
    }
    for (std::uint16_t i = 0; i < count; ++i) {
        auto img = std::make_unique<CImageRef>();
        if (!img->read(r))
            return false;
        lstImages.append(img);
    }
    return status.read(r);
}

} // namespace obrix
