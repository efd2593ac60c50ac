#pragma once

#include "base/ByteStream.h"
#include "base/FixedText.h"
#include "base/OwningList.h"
#include "base/RecordPool.h"
#include "model/ImageRef.h"
#include "model/IpAddress.h"
#include "model/Status.h"
#include "model/Uid.h"
#include "monitor/MasterStatus.h"

#include <memory>

namespace obrix {

// One computer that is to receive the image, with the values the client-side
// configuration tool gives it. A set holds each in a record of its own,
// from the record pool: a queue's load makes a hundred thousand.
struct CComputer : RecordPoolAllocated<CComputer> {
    Uid uid = NewUid();
    FixedText<32> szAlias;
    FixedText<16> szName;
    FixedText<64> szUserName;
    FixedText<64> szCompany;
    FixedText<64> szProductId;
    IpAddress netAddr;
    FixedText<64> szHostName;
    OwningList<CImageRef> lstImages;
    CStatus status;

    // Memory only: the status of the master program as seen for this
    // computer. Only a job's master ever has one, so it is made when first
    // written; reading one that was never written gives the defaults.
    CMasterStatus& masterStatus();
    const CMasterStatus& masterStatus() const;

    // The fixed part with the image count, read as one piece before the
    // image list; the least a computer takes with the status block.
    static constexpr std::size_t kHeadStoredSize = 316 + 2;
    static constexpr std::size_t kMinStoredSize = kHeadStoredSize + CStatus::kStoredSize;

    // The defaults of a new computer, with a new uid.
    void reset();
    // Every field, the uid, images, status and master status included.
    void copyFrom(const CComputer& other);

    bool write(ByteWriter& w) const;
    bool read(ByteReader& r);

    CComputer() = default;
    // A computer about to be read: no new uid.
    explicit CComputer(ForReadingTag) : uid{} {}
    CComputer(CComputer&&) noexcept = default;
    CComputer& operator=(CComputer&&) noexcept = default;

private:
    std::unique_ptr<CMasterStatus> m_masterStatus;
};

} // namespace obrix
