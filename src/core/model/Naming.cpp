#include "model/Naming.h"

#include "base/Prompt.h"
#include "model/Address.h"
#include "model/Set.h"

#include <algorithm>
#include <limits>
#include <memory>

namespace obrix {

std::string NumberToLetters(std::uint64_t value) {
    std::string out;
    std::uint64_t v = value;
    for (;;) {
        out.push_back(char('a' + v % 26));
        if (v / 26 == 0)
            break;
        v = v / 26 - 1;
    }
    std::reverse(out.begin(), out.end());
    return out;
}

std::int64_t LettersToNumber(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    text.remove_prefix(i);
    // The sum over all but the last letter of (p + 1) * 26^k, plus p of the
    // last, is the same as reading the letters as digits 1..26 and taking
    // one off at the end.
    std::int64_t value = 0;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    for (std::size_t k = 0; k < text.size(); ++k) {
        char c = text[k];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c < 'a' || c > 'z')
            return -1;
        const std::int64_t digit = (c - 'a') + 1;
        if (value > (kMax - digit) / 26)
            return -1;
        value = value * 26 + digit;
    }
    return text.empty() ? 0 : value - 1;
}

std::string staticRangeName(std::string_view fixedText, std::uint64_t value, bool numeric,
                            bool append) {
    std::string part;
    if (numeric) {
        part = std::to_string(value);
    } else {
        part = NumberToLetters(value);
        for (char& c : part)
            c = char(c - 'a' + 'A');
    }
    std::string out;
    if (append) {
        out.assign(fixedText);
        out += part;
    } else {
        out = part;
        out.append(fixedText);
    }
    return out;
}

// The set's computer operations live here beside the naming rules.

bool CSet::rangeEnded() const {
    if (nRangeStart != std::numeric_limits<std::uint32_t>::max())
        return false;
    // The value stays at its last one once used, so the range has ended when
    // a computer already carries its name (also after the set was reloaded).
    const std::string last =
        staticRangeName(szFixedText.view(), nRangeStart, bNumericRange != 0, bAppend != 0);
    for (const CComputer& c : lstComputers)
        if (c.szName.view() == last)
            return true;
    return false;
}

std::optional<std::string> CSet::nextRangeName() const {
    if (rangeEnded())
        return std::nullopt;
    std::string name =
        staticRangeName(szFixedText.view(), nRangeStart, bNumericRange != 0, bAppend != 0);
    if (name.size() > kMaxComputerName)
        return std::nullopt;
    return name;
}

bool CSet::GenerateNextName() {
    compNext.uid = NewUid();
    bool fits = true;
    if (fCompName & 0x02) {
        if (auto name = nextRangeName()) {
            compNext.szName.assign(*name);
        } else {
            // Never a cut name that could repeat an earlier one: the
            // template carries no name until the range is corrected.
            compNext.szName.clear();
            fits = false;
        }
    } else if (fCompName & 0x01) {
        compNext.szName.assign(compNext.uid.toString().substr(1));
    }
    compNext.szHostName.assign(compNext.szName.view());
    if (lstComputers.empty())
        compNext.netAddr = ipFrom;
    return fits;
}

bool CSet::AdvanceRange(Prompt* prompt) {
    if ((fCompName & 0x02) && nRangeStart != std::numeric_limits<std::uint32_t>::max())
        ++nRangeStart;
    GenerateNextName();
    if (fTcpIp & 0x02) {
        if (!NextHostAddress(compNext.netAddr)) {
            if (prompt)
                prompt->message(kMsgAddressRangeExceeded, Prompt::Icon::None);
            return false;
        }
    }
    return true;
}

bool CSet::AddComputer(Prompt* prompt) {
    if (lstComputers.empty())
        GenerateNextName();
    if ((fCompName & 0x02) && !nextRangeName()) {
        if (prompt)
            prompt->message(rangeEnded() ? kMsgRangeEnded : kMsgRangeNameTooLong,
                            Prompt::Icon::Exclamation);
        return false;
    }
    auto computer = std::make_unique<CComputer>();
    computer->copyFrom(compNext);
    if (!appendComputer(computer))
        return false;
    AdvanceRange(prompt);
    return true;
}

bool CSet::AddComputer(std::unique_ptr<CComputer>& computer) {
    // A computer handed over as a unique_ptr cannot be in the list already.
    if (!computer)
        return false;
    if (holdsComputerUid(computer->uid))
        computer->uid = NewUid();
    return appendComputer(computer);
}

bool CSet::appendComputer(std::unique_ptr<CComputer>& computer) {
    CComputer* raw = computer.get();
    if (!lstComputers.append(computer))
        return false;
    bModified = 1;
    // Keep the index in step when it was in step before this append.
    if (m_uidIndex.current(lstComputers, 1)) {
        m_uidIndex.insert(raw->uid);
        m_uidIndex.note(lstComputers);
    }
    return true;
}

bool CSet::holdsComputerUid(const Uid& id) {
    if (!m_uidIndex.current(lstComputers, 0))
        m_uidIndex.rebuild(lstComputers);
    if (!m_uidIndex.has(id))
        return false;
    // A hit is rare (the uid of a copied or reloaded computer): confirm it,
    // since a computer may have been removed behind the index.
    for (const CComputer& c : lstComputers)
        if (c.uid == id)
            return true;
    m_uidIndex.rebuild(lstComputers);
    return false;
}

namespace {

std::uint64_t packUid(const Uid& id) {
    return (std::uint64_t(id.seconds) << 32) | (std::uint64_t(id.millis) << 16) | id.sequence;
}

std::size_t slotOf(std::uint64_t key, std::size_t mask) {
    // splitmix64's finaliser spreads uids made in the same second.
    key ^= key >> 30;
    key *= 0xbf58476d1ce4e5b9ULL;
    key ^= key >> 27;
    key *= 0x94d049bb133111ebULL;
    key ^= key >> 31;
    return std::size_t(key) & mask;
}

} // namespace

void CSet::ComputerUidIndex::insert(const Uid& id) {
    const std::uint64_t key = packUid(id);
    if (sorted.empty() || key > sorted.back()) {
        sorted.push_back(key);
        return;
    }
    if (std::binary_search(sorted.begin(), sorted.end(), key))
        return;
    if (key == kFree) {
        holdsFreeKey = true;
        return;
    }
    if ((count + 1) * 2 > slotTable.size()) {
        std::vector<std::uint64_t> old(std::max<std::size_t>(64, slotTable.size() * 2), kFree);
        old.swap(slotTable);
        count = 0;
        for (std::uint64_t k : old)
            if (k != kFree) {
                std::size_t i = slotOf(k, slotTable.size() - 1);
                while (slotTable[i] != kFree)
                    i = (i + 1) & (slotTable.size() - 1);
                slotTable[i] = k;
                ++count;
            }
    }
    std::size_t i = slotOf(key, slotTable.size() - 1);
    while (slotTable[i] != kFree) {
        if (slotTable[i] == key)
            return;
        i = (i + 1) & (slotTable.size() - 1);
    }
    slotTable[i] = key;
    ++count;
}

bool CSet::ComputerUidIndex::has(const Uid& id) const {
    const std::uint64_t key = packUid(id);
    // Every key of the table was below the end of `sorted` when it came.
    if (sorted.empty() || key > sorted.back())
        return false;
    if (std::binary_search(sorted.begin(), sorted.end(), key))
        return true;
    if (key == kFree)
        return holdsFreeKey;
    if (slotTable.empty())
        return false;
    std::size_t i = slotOf(key, slotTable.size() - 1);
    while (slotTable[i] != kFree) {
        if (slotTable[i] == key)
            return true;
        i = (i + 1) & (slotTable.size() - 1);
    }
    return false;
}

void CSet::ComputerUidIndex::rebuild(const OwningList<CComputer>& list) {
    sorted.clear();
    slotTable.clear();
    count = 0;
    holdsFreeKey = false;
    sorted.reserve(list.size());
    for (const CComputer& c : list)
        sorted.push_back(packUid(c.uid));
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    note(list);
}

void CSet::ComputerUidIndex::note(const OwningList<CComputer>& list) {
    size = list.size();
    last = list.empty() ? nullptr : list.at(list.size() - 1);
    lastUid = last ? last->uid : Uid{};
}

bool CSet::ComputerUidIndex::current(const OwningList<CComputer>& list,
                                     std::size_t appended) const {
    if (list.size() != size + appended)
        return false;
    const std::size_t n = list.size() - appended;
    const CComputer* lastNow = n == 0 ? nullptr : list.at(n - 1);
    return lastNow == last && (!last || last->uid == lastUid);
}

} // namespace obrix

namespace obrix {
bool rangeNamesFit(const CSet& set, std::uint32_t count) {
    if (!(set.fCompName & 0x02) || count == 0)
        return true;
    const std::uint64_t last = std::uint64_t(set.nRangeStart) + count - 1;
    if (last > std::numeric_limits<std::uint32_t>::max())
        return false;
    return staticRangeName(set.szFixedText.view(), last, set.bNumericRange != 0, set.bAppend != 0)
               .size() <= kMaxComputerName;
}
} // namespace obrix
