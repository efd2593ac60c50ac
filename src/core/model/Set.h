#pragma once

#include "base/ByteStream.h"
#include "base/FixedText.h"
#include "base/OwningList.h"
#include "model/Computer.h"
#include "model/ImageRef.h"
#include "model/IpAddress.h"
#include "model/Uid.h"
#include "model/UidLookup.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace obrix {

class Prompt;

// Choice bytes hold the chosen radio button in the low four bits and the
// "prompt user for confirmation" box in bit 0x10.
namespace choice {
inline constexpr std::uint8_t kPromptBit = 0x10;
inline constexpr std::uint8_t kIndexMask = 0x0F;
inline std::uint8_t index(std::uint8_t f) {
    return f & kIndexMask;
}
inline bool prompts(std::uint8_t f) {
    return (f & kPromptBit) != 0;
}
} // namespace choice

// One set: a base image, the computers that are to receive it, and the
// settings the configuration tool applies to each of them. One set file
// (".zqs") holds one set record; job files embed the same record.
class CSet {
public:
    std::uint32_t bModified = 0;      // memory only
    std::uint16_t nNewComputers = 10; // memory only, 1..32767
    // Memory only. Relative to the data directory until first saved or
    // loaded, absolute afterwards. Held as a string so that no path is cut.
    std::string szFile;

    std::uint8_t nVersion = 1;
    std::array<std::uint8_t, 16> abReserved{};
    Uid uid = NewUid();
    FixedText<260> szName;
    std::uint8_t fLicensing = 0;
    std::uint32_t bShowLicenseAgreement = 0; // memory only
    std::uint8_t fTcpIp = 1;
    IpAddress ipFrom;
    IpAddress ipTo;
    IpAddress ipNetmask;
    IpAddress ipGateway;
    FixedText<64> szTcpDomain;
    std::array<IpAddress, 3> ipDns{};
    std::array<IpAddress, 2> ipWins{};
    std::uint8_t fNwClient = 0;
    FixedText<48> szPrefServer;
    FixedText<48> szPrefTree;
    FixedText<64> szContext;
    std::uint32_t bPrefTree = 0;
    std::uint32_t bLoginScripts = 0;
    std::uint8_t fCompName = 1;
    FixedText<16> szFixedText{"COMPUTER"};
    std::uint32_t nRangeStart = 1;
    std::uint8_t bAppend = 1;
    std::uint32_t bNumericRange = 1;
    std::uint8_t nMemberOf = 0; // 1 domain, 2 workgroup, 0 not chosen
    FixedText<64> szMemberOf;
    CImageRef imgBase;
    OwningList<CImageRef> lstImages;
    OwningList<CComputer> lstComputers;
    CComputer compNext;

    static constexpr std::uint8_t kVersion = 1;
    static constexpr std::size_t kHeadSize = 647;
    // Largest set file the loader accepts.
    static constexpr std::size_t kMaxFileSize = std::size_t(1) << 30;

    CSet() = default;
    // A set about to be read: no new uids.
    explicit CSet(ForReadingTag) : uid{}, compNext(kForReading) {}
    explicit CSet(std::string file) : szFile(std::move(file)) {}
    CSet(CSet&&) = default;
    CSet& operator=(CSet&&) = default;

    // Every field to its default with a new uid; the image references stay.
    void reset();
    // Replaces this set's content with a copy of `other`: identity, file,
    // every setting but the reserved block, and copies of its images and
    // computers.
    void copyFrom(const CSet& other);

    // The settings an import needs to agree on across all its lines.
    bool SameSharedSettings(const CSet& other) const;
    void TakeSharedSettings(const CSet& other);

    // The computer of lstComputers with that uid, in constant time (see
    // UidLookup); the first one when several share it.
    CComputer* findComputer(const Uid& id);
    const CComputer* findComputer(const Uid& id) const;

    // Computer naming and address assignment. compNext always holds the
    // name, host name and address the next added computer gets.
    //
    // Gives compNext a new uid, the next name (automatic, static range, or
    // unchanged), that name as host name, and for an empty set the first
    // address of the range. False when the static range's next name would
    // not fit in a computer name; compNext then carries no name.
    bool GenerateNextName();
    // Moves the static range and the address range on by one computer. False
    // (after the message) when the address range runs out.
    bool AdvanceRange(Prompt* prompt);
    // Appends a copy of compNext and advances the ranges. Refused, with a
    // message, when the static range's name for it does not fit.
    bool AddComputer(Prompt* prompt);
    // Appends a given computer, which keeps its name and address; a uid the
    // set already holds is replaced by a new one. On success the set owns
    // the computer; on refusal the caller keeps it.
    bool AddComputer(std::unique_ptr<CComputer>& computer);
    // The static range's name for nRangeStart, or none when it is longer
    // than a computer name can hold or the range has ended.
    std::optional<std::string> nextRangeName() const;
    // Whether the static range has used its last value (4294967295): the
    // next value would wrap to 0 and repeat the first names.
    bool rangeEnded() const;

    // One set record at the writer's or reader's position. A record of a
    // newer version is refused before anything else is read.
    bool write(ByteWriter& w) const;
    bool read(ByteReader& r);

    // Reads the set file; on success szFile becomes its absolute path. On
    // failure the set is left exactly as it was, and `error` says why.
    // Besides a record that reads whole, a set file must hold nothing after
    // it, a set uid and a name for every computer (setFileFault).
    bool load(const std::filesystem::path& path, std::string* error = nullptr);
    // Writes the set file whole, to `path` (which then becomes szFile) or to
    // szFile. The previous file survives a failed save.
    bool save(const std::optional<std::filesystem::path>& path = std::nullopt,
              std::string* error = nullptr);

private:
    void writeHead(ByteWriter& w) const;
    bool readHead(ByteReader& r);

    bool appendComputer(std::unique_ptr<CComputer>& computer);
    bool holdsComputerUid(const Uid& id);

    // The uids of lstComputers, so that adding tens of thousands of given
    // computers does not scan the list for each. Other code may change the
    // list directly; the index notices a changed size or last entry and is
    // rebuilt, and every hit is confirmed against the list.
    struct ComputerUidIndex {
        // New uids only grow, so most arrive above all others and go to the
        // end of `sorted`; the others go to a small open-addressing table,
        // where kFree marks an empty slot.
        static constexpr std::uint64_t kFree = ~std::uint64_t(0);
        std::vector<std::uint64_t> sorted;
        std::vector<std::uint64_t> slotTable;
        std::size_t count = 0;
        bool holdsFreeKey = false;
        // What the index was last in step with.
        std::size_t size = 0;
        const CComputer* last = nullptr;
        Uid lastUid;

        void insert(const Uid& id);
        bool has(const Uid& id) const;
        void rebuild(const OwningList<CComputer>& list);
        void note(const OwningList<CComputer>& list);
        bool current(const OwningList<CComputer>& list, std::size_t appended) const;
    };
    ComputerUidIndex m_uidIndex;
    // Positions by uid for findComputer; a cache that const lookups fill.
    mutable UidLookup<CComputer> m_computerLookup;
};

// The absolute, normalised form of a path (the current directory for a
// relative one).
std::filesystem::path absolutePath(const std::filesystem::path& p);

// Why a set record read whole from a set file is still refused, given how
// many bytes of the file follow it; none when it is sound.
std::optional<std::string> setFileFault(const CSet& set, std::size_t bytesAfterRecord);

} // namespace obrix
