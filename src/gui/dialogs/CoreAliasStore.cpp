/*
 * Passes the alias window's calls to the shared CAliasList, handing out the address of each
 * AliasEntry as the opaque Entry. The calls that change the list also record in m_saved whether
 * the change was saved.
 */
#include "dialogs/CoreAliasStore.h"

#include "aliases/AliasList.h"

namespace obrix {

bool CoreAliasStore::load() { return m_list.load(); }

std::vector<AliasStore::Entry> CoreAliasStore::entries() const {
    std::vector<Entry> out;
    for (AliasEntry& e : m_list)
        out.push_back(&e);
    return out;
}

std::string CoreAliasStore::text(Entry entry) const {
    return static_cast<const AliasEntry*>(entry)->str();
}

AliasStore::Entry CoreAliasStore::add(const std::string& text) {
    if (!m_list.add(text, &m_saved))
        return nullptr;
    // The list keeps at most 31 characters of the text.
    return m_list.find(AliasEntry(text).view());
}

bool CoreAliasStore::remove(Entry entry) {
    // Looked up before the removal, since a removed entry can no longer be found. An unknown entry
    // returns false yet leaves m_saved true, as there was nothing to save.
    const bool known = m_list.contains(static_cast<const AliasEntry*>(entry));
    const bool ok = m_list.remove(static_cast<const AliasEntry*>(entry));
    m_saved = ok || !known;
    return ok;
}

void CoreAliasStore::rename(Entry entry, const std::string& text) {
    m_saved = m_list.rename(static_cast<AliasEntry*>(entry), text);
}

AliasStore::Entry CoreAliasStore::find(const std::string& text) const {
    return const_cast<CAliasList&>(m_list).find(text);
}

} // namespace obrix
