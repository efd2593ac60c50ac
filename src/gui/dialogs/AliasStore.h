#pragma once

#include <string>
#include <vector>

namespace obrix {

// What the alias window needs of the process-wide alias list. Entries are
// known by their addresses, which stay valid while they are in the list
// (rows and dragged items point at them) and die with the next load.
class AliasStore {
public:
    using Entry = void*;

    virtual ~AliasStore() = default;
    // Rereads the alias file; false when it cannot be opened (the list is
    // then unchanged).
    virtual bool load() = 0;
    virtual std::vector<Entry> entries() const = 0;
    virtual std::string text(Entry entry) const = 0;
    // The new entry, or none when an equal alias (ignoring case) exists.
    virtual Entry add(const std::string& text) = 0;
    virtual bool remove(Entry entry) = 0;
    virtual void rename(Entry entry, const std::string& text) = 0;
    virtual Entry find(const std::string& text) const = 0;
    // Whether the last add, remove or rename reached the file.
    virtual bool lastSaveSucceeded() const { return true; }
};

} // namespace obrix
