#pragma once

#include "base/FixedText.h"
#include "base/OwningList.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace obrix {

class CSet;
struct CComputer;

// One alias: at most 31 characters. Its address stays valid while it is in
// the list; views and ITEM_ALIAS items point at it.
using AliasEntry = FixedText<32>;

inline constexpr std::string_view kAliasFileName = "alias.zqd";
inline constexpr std::string_view kMsgDuplicateAlias = "Error: Duplicate Alias name exists";
inline constexpr std::string_view kMsgAliasFileNotWritten = "Error: Unable to write the alias file";

// The process-wide list of computer aliases and its file "alias.zqd": one
// alias a line, each followed by CR LF. Kept sorted, case-insensitively,
// after every load and add; no two entries are equal apart from case, as far
// as loading and adding go (renaming checks nothing and does not re-sort).
class CAliasList {
public:
    explicit CAliasList(std::filesystem::path file = std::filesystem::path(kAliasFileName))
        : m_file(std::move(file)) {}

    // Replaces the entries with the file's. False, and the list unchanged,
    // when the file cannot be read.
    bool load();
    // Rewrites the file whole; false when that fails.
    bool save() const;

    // The first entry equal to `text` apart from case, or none.
    AliasEntry* find(std::string_view text);
    // Refused when an equal entry exists; otherwise adds, sorts and saves
    // (the save does not change the answer; `saved`, when given, tells
    // whether it succeeded). Texts are cut to 31 characters.
    bool add(std::string_view text, bool* saved = nullptr);
    // Removes and destroys the entry, then saves; true only when the entry
    // was in the list and the save succeeded.
    bool remove(const AliasEntry* entry);
    // Gives the entry a new text and saves; false when the entry is not in
    // the list or the save failed.
    bool rename(AliasEntry* entry, std::string_view text);

    std::size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    AliasEntry* at(std::size_t i) { return m_entries.at(i); }
    bool contains(const AliasEntry* entry) const { return m_entries.contains(entry); }
    auto begin() { return m_entries.begin(); }
    auto end() { return m_entries.end(); }
    auto begin() const { return m_entries.begin(); }
    auto end() const { return m_entries.end(); }

    const std::filesystem::path& file() const { return m_file; }

    // The largest alias file that is read.
    static constexpr std::size_t kMaxFileSize = std::size_t(64) << 20;

private:
    void sort();

    std::filesystem::path m_file;
    OwningList<AliasEntry> m_entries;
};

// The aliases of an alias file's bytes in file order, each cut to 31
// characters: text up to a CR, whose next character is dropped; a last line
// without CR is not an alias.
std::vector<std::string> parseAliasLines(std::string_view bytes);

// The bytes of an alias file for these aliases.
std::string formatAliasLines(const CAliasList& list);

// Gives free aliases of the list, in list order, to the computers of the
// set that have none, in the set's order. An alias is free when no computer
// of the set carries it (exactly, case counts). Marks the set modified when
// a computer had no alias. True when an alias was given.
bool AutoAssignAliases(CSet& set, const CAliasList& aliases);

// The pick list's choice: the first alias to the first computer, and so on
// until either runs out. Marks the set modified when any alias was chosen.
void AssignPickedAliases(CSet& set, const std::vector<CComputer*>& computers,
                         const std::vector<std::string>& aliases);

} // namespace obrix
