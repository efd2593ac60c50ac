/*
 * Keeps the alias list in step with its file and hands aliases to a set's computers. Loading reads
 * the file, parses its lines, drops repeats apart from case and sorts. Adding, removing and
 * renaming change the entries in memory first and then rewrite the whole file, so a failed save
 * leaves the change in memory. The two assigning functions work on the set alone: they mark it
 * modified and leave the list and its file as they are.
 */
#include "aliases/AliasList.h"

#include "base/FixedText.h"
#include "base/WholeFile.h"
#include "model/Set.h"

#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace obrix {

namespace {

std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = lowerAscii(c);
    return out;
}

// Compares as unsigned bytes, so bytes from 0x80 up sort after ASCII. When one text is the start
// of the other, the shorter comes first, as "pc1" before "PC10".
bool lessNoCase(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto ca = static_cast<unsigned char>(lowerAscii(a[i]));
        const auto cb = static_cast<unsigned char>(lowerAscii(b[i]));
        if (ca != cb)
            return ca < cb;
    }
    return a.size() < b.size();
}

// An alias as an entry holds it: up to a NUL, at most 31 characters.
std::string_view aliasText(std::string_view s) {
    s = s.substr(0, s.find('\0'));
    return s.substr(0, AliasEntry::maxLength);
}

} // namespace

std::vector<std::string> parseAliasLines(std::string_view bytes) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t cr = bytes.find('\r', pos);
        if (cr == std::string_view::npos)
            break; // a last line without CR is ignored
        // A blank line counts as an empty alias: "PC1", CR LF, CR LF gives "PC1" and "".
        out.emplace_back(aliasText(bytes.substr(pos, cr - pos)));
        // The character after the CR, normally the LF, goes with it.
        pos = cr + 2;
    }
    return out;
}

std::string formatAliasLines(const CAliasList& list) {
    std::string out;
    for (const AliasEntry& e : list) {
        out.append(e.view());
        out.append("\r\n");
    }
    return out;
}

bool CAliasList::load() {
    auto bytes = readWholeFile(m_file, kMaxFileSize);
    if (!bytes)
        return false;
    m_entries.clear();
    std::unordered_set<std::string> seen;
    for (const std::string& alias : parseAliasLines(*bytes)) {
        // The first spelling in the file wins: after "Lab1", a later "LAB1" is skipped.
        if (!seen.insert(lowered(alias)).second)
            continue;
        m_entries.append(std::make_unique<AliasEntry>(alias));
    }
    sort();
    return true;
}

bool CAliasList::save() const {
    return writeFileAtomically(m_file, formatAliasLines(*this));
}

void CAliasList::sort() {
    m_entries.sort(
        [](const AliasEntry& a, const AliasEntry& b) { return lessNoCase(a.view(), b.view()); });
}

AliasEntry* CAliasList::find(std::string_view text) {
    for (AliasEntry& e : m_entries)
        if (equalsNoCase(e.view(), text))
            return &e;
    return nullptr;
}

bool CAliasList::add(std::string_view text, bool* saved) {
    const std::string_view alias = aliasText(text);
    // The cut text is looked up, since two long texts that differ only after the 31st character
    // would be stored equal.
    if (find(alias))
        return false;
    m_entries.append(std::make_unique<AliasEntry>(alias));
    sort();
    const bool ok = save();
    if (saved)
        *saved = ok;
    return true;
}

bool CAliasList::remove(const AliasEntry* entry) {
    // The entry is destroyed here, so the caller's pointer must not be used afterwards, even when
    // the save then fails.
    if (!entry || !m_entries.remove(entry))
        return false;
    return save();
}

bool CAliasList::rename(AliasEntry* entry, std::string_view text) {
    if (!entry || !m_entries.contains(entry))
        return false;
    entry->assign(aliasText(text));
    return save();
}

bool AutoAssignAliases(CSet& set, const CAliasList& aliases) {
    // Each alias a computer carries takes one matching entry off the list.
    std::unordered_map<std::string_view, std::size_t> carried;
    // The keys are views into the computers' own alias fields, so the map is used only before
    // those fields are written below.
    for (const CComputer& c : set.lstComputers)
        if (!c.szAlias.empty())
            ++carried[c.szAlias.view()];
    std::vector<const AliasEntry*> free;
    for (const AliasEntry& e : aliases) {
        auto it = carried.find(e.view());
        if (it != carried.end() && it->second > 0) {
            --it->second;
            continue;
        }
        // With entries A, B, C and computers carrying B, none, none, `free` becomes A, C, given
        // out in that order.
        free.push_back(&e);
    }
    bool hadEmpty = false;
    bool assigned = false;
    std::size_t next = 0;
    for (CComputer& c : set.lstComputers) {
        if (!c.szAlias.empty())
            continue;
        hadEmpty = true;
        if (next == free.size())
            break;
        c.szAlias = *free[next++];
        assigned = true;
    }
    if (hadEmpty)
        set.bModified = 1;
    return assigned;
}

void AssignPickedAliases(CSet& set, const std::vector<CComputer*>& computers,
                         const std::vector<std::string>& aliases) {
    const std::size_t n = std::min(computers.size(), aliases.size());
    // A null computer still uses up the alias at its index.
    for (std::size_t i = 0; i < n; ++i)
        if (computers[i])
            computers[i]->szAlias.assign(aliasText(aliases[i]));
    if (!aliases.empty())
        set.bModified = 1;
}

} // namespace obrix
