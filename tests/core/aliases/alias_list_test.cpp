/*
 * Checks the alias list, its file format and the two ways of handing aliases to the computers of a
 * set. Each file test works in its own temporary directory and compares both the entries in memory
 * and the bytes on disk, because changes to the list are saved as they are made. Loading sorts and
 * drops duplicates, while renaming does neither, and several tests depend on that difference. The
 * assignment tests build a set with given aliases, run the assignment and read the aliases and the
 * modified mark back.
 */
#include "aliases/AliasList.h"
#include "model/Set.h"
#include "support/FakeRetryTiming.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace obrix {
namespace {

using test::TempDir;

std::vector<std::string> entries(const CAliasList& list) {
    std::vector<std::string> out;
    for (const AliasEntry& e : list)
        out.push_back(e.str());
    return out;
}

TEST(AliasFile, LineRules) {
    struct Case {
        const char* name;
        // A std::string rather than a char pointer, so that the case with an embedded NUL can
        // carry all of its 11 bytes.
        std::string bytes;
        std::vector<std::string> want;
    } cases[] = {
        {"sorted, duplicates apart from case dropped",
         "beta\r\nAlpha\r\nALPHA\r\ngamma\r\n",
         {"Alpha", "beta", "gamma"}},
        {"last line without CR LF", "a\r\nb", {"a"}},
        {"line of 40 characters", std::string(40, 'x') + "\r\n", {std::string(31, 'x')}},
        {"empty line", "\r\nb\r\n", {"", "b"}},
        {"any character after CR is dropped", "a\rXb\r\n", {"a", "b"}},
        {"LF alone is part of the alias", "a\nb\r\n", {"a\nb"}},
        {"CR at the very end", "a\r", {"a"}},
        {"NUL ends the text", std::string("ab\0cd\r\nab\r\n", 11), {"ab"}},
        {"8-bit text kept", "\xE9t\xE9\r\n", {"\xE9t\xE9"}},
        {"stable among equals", "b\r\na\r\n", {"a", "b"}},
        {"empty file", "", {}},
    };
    // A new directory and list for each case, so no entries carry over from the one before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("alias.zqd", c.bytes);
        CAliasList list(dir / "alias.zqd");
        ASSERT_TRUE(list.load());
        EXPECT_EQ(entries(list), c.want);
    }
}

TEST(AliasFile, UnreadableFileLeavesTheListAlone) {
    TempDir dir;
    CAliasList list(dir / "alias.zqd");
    EXPECT_FALSE(list.load()); // missing
    dir.write("alias.zqd", "kept\r\n");
    ASSERT_TRUE(list.load());
    std::filesystem::remove(dir / "alias.zqd");
    // The path now exists but cannot be read as a file, which is a different failure from the
    // missing file above.
    std::filesystem::create_directory(dir / "alias.zqd");
    // Any retries sleep on the fake timing, so the failing load does not hold up the test.
    test::FakeRetryTiming timing;
    ScopedRetryTiming quick(timing);
    EXPECT_FALSE(list.load()); // a directory
    EXPECT_EQ(entries(list), std::vector<std::string>{"kept"});
}

TEST(AliasList, AddFindRemoveRenameSave) {
    TempDir dir;
    CAliasList list(dir / "alias.zqd");
    EXPECT_TRUE(list.add("Alpha"));
    EXPECT_TRUE(list.add("gamma"));
    EXPECT_TRUE(list.add("beta"));
    EXPECT_FALSE(list.add("ALPHA")); // the duplicate the window reports
    EXPECT_EQ(std::string(kMsgDuplicateAlias), "Error: Duplicate Alias name exists");
    EXPECT_EQ(entries(list), (std::vector<std::string>{"Alpha", "beta", "gamma"}));
    // No save is called here: add() writes the file itself, already in sorted order.
    EXPECT_EQ(dir.read("alias.zqd"), "Alpha\r\nbeta\r\ngamma\r\n");

    AliasEntry* beta = list.find("BETA");
    ASSERT_NE(beta, nullptr);
    EXPECT_EQ(beta->str(), "beta");
    EXPECT_EQ(list.find("delta"), nullptr);

    // Entries keep their addresses while others come and go.
    AliasEntry* alpha = list.find("alpha");
    ASSERT_TRUE(list.add("aardvark"));
    EXPECT_EQ(list.find("alpha"), alpha);

    // Renaming checks nothing and does not re-sort.
    ASSERT_TRUE(list.rename(alpha, "gamma"));
    EXPECT_EQ(entries(list), (std::vector<std::string>{"aardvark", "gamma", "beta", "gamma"}));
    EXPECT_EQ(dir.read("alias.zqd"), "aardvark\r\ngamma\r\nbeta\r\ngamma\r\n");

    // The pointer found before the rename and the other additions still picks out the right entry,
    // now third in the list.
    EXPECT_TRUE(list.remove(beta));
    EXPECT_FALSE(list.remove(beta));
    EXPECT_EQ(dir.read("alias.zqd"), "aardvark\r\ngamma\r\ngamma\r\n");

    // Long texts are held to 31 characters, then checked for duplicates.
    EXPECT_TRUE(list.add(std::string(40, 'z')));
    // The 35 letters are cut to 31 and then equal the stored 31 apart from case. Comparing before
    // the cut would have let them in.
    EXPECT_FALSE(list.add(std::string(35, 'Z')));
    EXPECT_EQ(list.at(list.size() - 1)->str(), std::string(31, 'z'));

    // What was written loads back the same.
    CAliasList again(dir / "alias.zqd");
    ASSERT_TRUE(again.load());
    // The list holds four entries, with gamma twice after the rename, but loading drops the second
    // one, so three come back.
    EXPECT_EQ(entries(again),
              (std::vector<std::string>{"aardvark", "gamma", std::string(31, 'z')}));
}

TEST(AliasList, FailedSaveKeepsTheChangeInMemory) {
    TempDir dir;
    // The parent directory is never created, so each save fails.
    CAliasList list(dir / "missing dir" / "alias.zqd");
    test::FakeRetryTiming timing;
    ScopedRetryTiming quick(timing);
    EXPECT_TRUE(list.add("a")); // the answer does not depend on the save
    EXPECT_EQ(list.size(), 1u);
    // Unlike add(), rename() and remove() answer false when the save fails, even though the change
    // has been made. A false answer therefore does not mean that the list is unchanged.
    EXPECT_FALSE(list.rename(list.at(0), "b"));
    EXPECT_EQ(list.at(0)->str(), "b");
    EXPECT_FALSE(list.remove(list.at(0)));
    EXPECT_TRUE(list.empty());
}

// Builds a set with one computer per alias, in the given order; an empty string stands for a
// computer without an alias.
CSet setWithAliases(std::initializer_list<const char*> aliases) {
    CSet set;
    for (const char* a : aliases) {
        auto c = std::make_unique<CComputer>();
        c->szAlias.assign(a);
        set.AddComputer(c);
    }
    // Cleared after the additions, so that a mark seen later can only come from the function under
    // test.
    set.bModified = 0;
    return set;
}

std::vector<std::string> aliasesOf(const CSet& set) {
    std::vector<std::string> out;
    for (const CComputer& c : set.lstComputers)
        out.push_back(c.szAlias.str());
    return out;
}

// Computers without an alias take the free entries in list order, and those that have one keep it,
// even if it is not in the list. In the first case C and A are carried, which leaves B, D, E and
// F; the two empty computers get B and D. The set is marked whenever some computer lacked an
// alias, even if none was free to give.
TEST(AutoAssignAliases, Table) {
    struct Case {
        const char* name;
        std::vector<std::string> list;
        std::initializer_list<const char*> before;
        std::vector<std::string> after;
        bool modified;
    } cases[] = {
        {"six aliases, four computers",
         {"A", "B", "C", "D", "E", "F"},
         {"C", "", "A", ""},
         {"C", "B", "A", "D"},
         true},
        {"first computer carries B", {"A", "B", "C"}, {"B", "", ""}, {"B", "A", "C"}, true},
        {"more computers than free aliases",
         {"A", "B"},
         {"", "A", "", ""},
         {"B", "A", "", ""},
         true},
        {"no free aliases still marks", {"A"}, {"A", ""}, {"A", ""}, true},
        {"every computer has one", {"A", "B"}, {"B", "X"}, {"B", "X"}, false},
        {"carried aliases compare with case", {"a", "b"}, {"A", ""}, {"A", "a"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        CAliasList list(dir / "alias.zqd");
        for (const std::string& a : c.list)
            list.add(a);
        CSet set = setWithAliases(c.before);
        AutoAssignAliases(set, list);
        EXPECT_EQ(aliasesOf(set), c.after);
        EXPECT_EQ(set.bModified != 0, c.modified);
    }
}

TEST(AutoAssignAliases, EachCarriedAliasTakesOneEntry) {
    // After a rename two entries may be equal: one carried copy frees the other.
    TempDir dir;
    // Two equal entries cannot come from the file, since loading drops duplicates, so the second A
    // is made by renaming B.
    dir.write("alias.zqd", "A\r\nB\r\n");
    CAliasList list(dir / "alias.zqd");
    ASSERT_TRUE(list.load());
    list.rename(list.find("B"), "A");
    CSet set = setWithAliases({"A", ""});
    EXPECT_TRUE(AutoAssignAliases(set, list));
    // The carried A uses up one of the two equal entries, and the other goes to the empty
    // computer.
    EXPECT_EQ(aliasesOf(set), (std::vector<std::string>{"A", "A"}));
}

TEST(AssignPickedAliases, PairsInRowOrder) {
    CSet set = setWithAliases({"", "", ""});
    // The selection order decides the pairing, not the order in the set: X goes to computer 2 and
    // Y to computer 0, while Z is left over.
    std::vector<CComputer*> selected = {&set.lstComputers[2], &set.lstComputers[0]};
    AssignPickedAliases(set, selected, {"X", "Y", "Z"});
    EXPECT_EQ(aliasesOf(set), (std::vector<std::string>{"Y", "", "X"}));
    EXPECT_EQ(set.bModified, 1u);

    CSet untouched = setWithAliases({""});
    // With nothing picked no alias changes, and the set must stay unmarked.
    AssignPickedAliases(untouched, {&untouched.lstComputers[0]}, {});
    EXPECT_EQ(untouched.bModified, 0u);
}

} // namespace
} // namespace obrix
