/*
 * Adapts a CAliasList to the AliasStore interface, keeping only a reference to the list and the
 * outcome of the last save.
 */
#pragma once

#include "dialogs/AliasStore.h"

namespace obrix {

class CAliasList;

// The alias window's view of the core's process-wide alias list.
class CoreAliasStore final : public AliasStore {
public:
    // The list is not owned and must outlive this object.
    explicit CoreAliasStore(CAliasList& list) : m_list(list) {}

    bool load() override;
    std::vector<Entry> entries() const override;
    std::string text(Entry entry) const override;
    Entry add(const std::string& text) override;
    bool remove(Entry entry) override;
    void rename(Entry entry, const std::string& text) override;
    Entry find(const std::string& text) const override;
    bool lastSaveSucceeded() const override { return m_saved; }

    CAliasList& list() { return m_list; }

private:
    CAliasList& m_list;
    // Starts true, so no failure is reported before the first change.
    bool m_saved = true;
};

} // namespace obrix
