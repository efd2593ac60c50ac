/*
 * Copies, compares, stores and loads a whole set. Its file is one record: the plain settings
 * behind a version byte, the base image, the template computer, then the image list and the
 * computer list, each behind a 32-bit count. load parses into a separate set and replaces this one
 * only after the checks; save builds the whole record in memory before it touches the file. Code
 * here that empties the computer list also discards the uid index kept beside it.
 */
#include "model/Set.h"

#include "base/WholeFile.h"

#include <memory>
#include <system_error>

namespace obrix {

// Normalising works on the text alone, so links are not followed. If no absolute path can be had,
// the result may still be relative.
std::filesystem::path absolutePath(const std::filesystem::path& p) {
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(p, ec);
    if (ec)
        return p.lexically_normal();
    return abs.lexically_normal();
}

// The base image and the image list outlive the reset: they are moved out before the assignment
// overwrites them and put back afterwards.
void CSet::reset() {
    CImageRef keptBase = std::move(imgBase);
    OwningList<CImageRef> keptImages = std::move(lstImages);
    *this = CSet();
    imgBase = std::move(keptBase);
    lstImages = std::move(keptImages);
}

// The copy is the same set, not a new one: it takes over the uid, the file name and the modified
// flag.
void CSet::copyFrom(const CSet& other) {
    if (&other == this)
        return;
    nVersion = other.nVersion;
    uid = other.uid;
    bModified = other.bModified;
    szName = other.szName;
    szFile = other.szFile;
    nNewComputers = other.nNewComputers;
    fLicensing = other.fLicensing;
    bShowLicenseAgreement = other.bShowLicenseAgreement;
    fTcpIp = other.fTcpIp;
    ipFrom = other.ipFrom;
    ipTo = other.ipTo;
    ipNetmask = other.ipNetmask;
    ipGateway = other.ipGateway;
    szTcpDomain = other.szTcpDomain;
    ipDns = other.ipDns;
    ipWins = other.ipWins;
    fNwClient = other.fNwClient;
    szPrefServer = other.szPrefServer;
    szPrefTree = other.szPrefTree;
    szContext = other.szContext;
    bPrefTree = other.bPrefTree;
    bLoginScripts = other.bLoginScripts;
    fCompName = other.fCompName;
    szFixedText = other.szFixedText;
    nRangeStart = other.nRangeStart;
    bAppend = other.bAppend;
    bNumericRange = other.bNumericRange;
    nMemberOf = other.nMemberOf;
    szMemberOf = other.szMemberOf;
    compNext.copyFrom(other.compNext);
    imgBase.copyFrom(other.imgBase);
    // The lists are replaced, not added to, so that copying into a set that
    // already has computers never doubles them.
    lstImages.clear();
    for (const CImageRef& img : other.lstImages) {
        auto copy = std::make_unique<CImageRef>();
        copy->copyWholeFrom(img);
        lstImages.append(copy);
    }
    lstComputers.clear();
    // The index described the computers just removed; holdsComputerUid rebuilds it from the new
    // list when it finds the two out of step.
    m_uidIndex = ComputerUidIndex();
    lstComputers.reserve(other.lstComputers.size());
    for (const CComputer& c : other.lstComputers) {
        auto copy = std::make_unique<CComputer>();
        copy->copyFrom(c);
        lstComputers.append(copy);
    }
}

// The address range, the naming rules and the computers do not count, so sets that differ only
// there are the same here. The fields must match those in TakeSharedSettings, after which the two
// sets compare as equal.
bool CSet::SameSharedSettings(const CSet& other) const {
    return equalsNoCase(imgBase.szPath.view(), other.imgBase.szPath.view()) &&
           fTcpIp == other.fTcpIp && ipNetmask == other.ipNetmask &&
           ipGateway == other.ipGateway &&
           equalsNoCase(szTcpDomain.view(), other.szTcpDomain.view()) && ipDns == other.ipDns &&
           ipWins == other.ipWins && fNwClient == other.fNwClient &&
           bPrefTree == other.bPrefTree &&
           equalsNoCase(szPrefServer.view(), other.szPrefServer.view()) &&
           equalsNoCase(szPrefTree.view(), other.szPrefTree.view()) &&
           equalsNoCase(szContext.view(), other.szContext.view()) &&
           bLoginScripts == other.bLoginScripts && nMemberOf == other.nMemberOf &&
           equalsNoCase(szMemberOf.view(), other.szMemberOf.view());
}

// Of the base image just the path is taken; the partitions and drive sizes stay as they were.
void CSet::TakeSharedSettings(const CSet& other) {
    imgBase.szPath = other.imgBase.szPath;
    fTcpIp = other.fTcpIp;
    ipNetmask = other.ipNetmask;
    ipGateway = other.ipGateway;
    szTcpDomain = other.szTcpDomain;
    ipDns = other.ipDns;
    ipWins = other.ipWins;
    fNwClient = other.fNwClient;
    bPrefTree = other.bPrefTree;
    szPrefServer = other.szPrefServer;
    szPrefTree = other.szPrefTree;
    szContext = other.szContext;
    bLoginScripts = other.bLoginScripts;
    nMemberOf = other.nMemberOf;
    szMemberOf = other.szMemberOf;
}

CComputer* CSet::findComputer(const Uid& id) {
    return m_computerLookup.find(lstComputers, id);
}

const CComputer* CSet::findComputer(const Uid& id) const {
    return m_computerLookup.find(const_cast<OwningList<CComputer>&>(lstComputers), id);
}

// readHead starts at abReserved because read has already taken the version byte. Flag widths
// differ and both sides must agree: bAppend takes one byte, while bPrefTree, bLoginScripts and
// bNumericRange take four each.
void CSet::writeHead(ByteWriter& w) const {
    w.u8(nVersion);
    w.bytes(abReserved);
    uid.write(w);
    w.bytes(szName.bytes);
    w.u8(fLicensing);
    w.u8(nMemberOf);
    w.bytes(szMemberOf.bytes);
    w.u8(fTcpIp);
    ipFrom.write(w);
    ipTo.write(w);
    ipNetmask.write(w);
    ipGateway.write(w);
    w.bytes(szTcpDomain.bytes);
    for (const IpAddress& a : ipDns)
        a.write(w);
    for (const IpAddress& a : ipWins)
        a.write(w);
    w.u8(fNwClient);
    w.bytes(szPrefServer.bytes);
    w.bytes(szPrefTree.bytes);
    w.bytes(szContext.bytes);
    w.u32(bPrefTree);
    w.u32(bLoginScripts);
    w.u8(fCompName);
    w.bytes(szFixedText.bytes);
    w.u32(nRangeStart);
    w.u8(bAppend);
    w.u32(bNumericRange);
}

bool CSet::write(ByteWriter& w) const {
    if (lstImages.size() > 0xFFFFFFFFu || lstComputers.size() > 0xFFFFFFFFu)
        return false;
    writeHead(w);
    bool ok = imgBase.write(w);
    // The call stands before ok so that it runs even after an earlier failure; once ok is false it
    // stays false.
    ok = compNext.write(w) && ok;
    w.u32(static_cast<std::uint32_t>(lstImages.size()));
    for (const CImageRef& img : lstImages)
        if (!(ok = img.write(w) && ok))
            break;
    w.u32(static_cast<std::uint32_t>(lstComputers.size()));
    for (const CComputer& c : lstComputers)
        if (!(ok = c.write(w) && ok))
            break;
    return ok;
}

bool CSet::readHead(ByteReader& r) {
    bool ok = r.bytes(abReserved) && uid.read(r) && r.bytes(szName.bytes) && r.u8(fLicensing) &&
              r.u8(nMemberOf) && r.bytes(szMemberOf.bytes) && r.u8(fTcpIp) && ipFrom.read(r) &&
              ipTo.read(r) && ipNetmask.read(r) && ipGateway.read(r) &&
              r.bytes(szTcpDomain.bytes);
    for (IpAddress& a : ipDns)
        ok = ok && a.read(r);
    for (IpAddress& a : ipWins)
        ok = ok && a.read(r);
    return ok && r.u8(fNwClient) && r.bytes(szPrefServer.bytes) && r.bytes(szPrefTree.bytes) &&
           r.bytes(szContext.bytes) && r.u32(bPrefTree) && r.u32(bLoginScripts) &&
           r.u8(fCompName) && r.bytes(szFixedText.bytes) && r.u32(nRangeStart) &&
           r.u8(bAppend) && r.u32(bNumericRange);
}

// A failure part way leaves the set partly filled, which is why load reads into a fresh one.
bool CSet::read(ByteReader& r) {
    if (r.atEnd()) {
        r.fail();
        return false;
    }
    std::uint8_t version = 0;
    // Versions 0 and 1 share this layout. The number is kept as read, so a save writes it back
    // unchanged.
    if (!r.u8(version) || version >= 2)
        return false;
    nVersion = version;
    if (!readHead(r) || !imgBase.read(r) || !compNext.read(r))
        return false;

    // Announced counts are checked against what the data can still hold
    // before anything is allocated or looped over.
    std::uint32_t count = 0;
    lstImages.clear();
    if (!r.u32(count))
        return false;
    // The extra 4 bytes are the computer count, which follows even an empty image list. The
    // product needs 64 bits: 12,449,181 images times 345 would wrap to 149 in 32 bits and could
    // pass the check.
    if (!r.canHoldBytes(std::uint64_t(count) * CImageRef::kFixedStoredSize + 4)) {
        r.fail();
        return false;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        auto img = std::make_unique<CImageRef>();
        if (!img->read(r))
            return false;
        lstImages.append(img);
    }

    lstComputers.clear();
    m_uidIndex = ComputerUidIndex();
    if (!r.u32(count))
        return false;
    if (!r.canHold(count, CComputer::kMinStoredSize)) {
        r.fail();
        return false;
    }
    lstComputers.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        // read fills in the stored uid, so no new one is drawn. Computers go straight into the
        // list, without the check for repeated uids that AddComputer makes.
        auto c = std::make_unique<CComputer>(kForReading);
        if (!c->read(r))
            return false;
        lstComputers.append(c);
    }
    bModified = 0;
    return true;
}

std::optional<std::string> setFileFault(const CSet& set, std::size_t bytesAfterRecord) {
    // A set file holds one set record and nothing else: what follows it
    // (a file of NUL bytes reads as an empty record and much more) is no
    // set file of ours.
    if (bytesAfterRecord != 0)
        return "not a set file (" + std::to_string(bytesAfterRecord) +
               " bytes after the set record)";
    if (set.uid == Uid{})
        return std::string("not a set file (the set has no identifier)");
    // The template compNext is not checked: GenerateNextName clears its name when the range no
    // longer gives one that fits.
    for (const CComputer& c : set.lstComputers)
        if (c.szName.view().empty())
            return std::string("damaged set file (a computer without a name)");
    return std::nullopt;
}

bool CSet::load(const std::filesystem::path& path, std::string* error) {
    auto data = readWholeFile(path, kMaxFileSize, error);
    if (!data)
        return false;
    ByteReader r(data->data(), data->size());
    // Until the move below this set is untouched, so a failed load keeps its settings, computers
    // and file name.
    CSet fresh;
    if (!fresh.read(r)) {
        if (error) {
            // read answers a version of 2 or more with the same false as damaged data, so the
            // first byte is looked at again to tell them apart. The cast keeps bytes from 128 up
            // from counting as negative.
            if (!data->empty() && static_cast<std::uint8_t>((*data)[0]) >= 2)
                *error = path.string() + ": set file of a newer version";
            else
                *error = path.string() + ": damaged or incomplete set file";
        }
        return false;
    }
    if (auto fault = setFileFault(fresh, r.remaining())) {
        if (error)
            *error = path.string() + ": " + *fault;
        return false;
    }
    // Fields the file does not hold keep their values.
    fresh.nNewComputers = nNewComputers;
    fresh.bShowLicenseAgreement = bShowLicenseAgreement;
    *this = std::move(fresh);
    szFile = absolutePath(path).string();
    bModified = 0;
    return true;
}

bool CSet::save(const std::optional<std::filesystem::path>& path, std::string* error) {
    // A given path becomes the set's file name before anything is written, and stays so if the
    // save then fails; without one the current name is used.
    if (path)
        szFile = absolutePath(*path).string();
    if (szFile.empty()) {
        if (error)
            *error = "the set has no file name";
        return false;
    }
    ByteWriter w;
    w.reserve(kHeadSize + 1024 + lstComputers.size() * CComputer::kMinStoredSize);
    if (!write(w)) {
        if (error)
            *error = "the set cannot be written";
        return false;
    }
    // On failure bModified keeps its value, so unsaved changes still count as unsaved.
    if (!writeFileAtomically(szFile, w.buffer(), error))
        return false;
    bModified = 0;
    return true;
}

} // namespace obrix
