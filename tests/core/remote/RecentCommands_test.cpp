/*
 * Tests the list of recent commands, kept in one settings section as the values Cmd0, Cmd1 and so
 * on. readRecentCommands collects what is set among the first sixteen, and rewriteRecentCommands
 * writes the list back with the picked or typed command in front.
 */
#include "base/SettingsKeys.h"
#include "base/SettingsStore.h"
#include "remote/RecentCommands.h"

#include <gtest/gtest.h>

namespace obrix {
namespace {

constexpr auto kSection = settings::kSectionExecuteCommands;

// The default differs from an empty string, so a value never written can be told from one written
// empty.
std::string cmd(const SettingsStore& s, int i) {
    return s.readString(kSection, "Cmd" + std::to_string(i), "<unset>");
}

TEST(RecentCommands, ReadsTheNonEmptyValuesOfTheFirstSixteen) {
    MemorySettingsStore s;
    s.writeString(kSection, "Cmd0", "first");
    s.writeString(kSection, "Cmd1", "");
    s.writeString(kSection, "Cmd2", "third");
    s.writeString(kSection, "Cmd15", "last");
    s.writeString(kSection, "Cmd16", "beyond");
    // The empty Cmd1 leaves no gap, so an index into this list is not always the number in the
    // value's name.
    EXPECT_EQ(readRecentCommands(s), (std::vector<std::string>{"first", "third", "last"}));
}

TEST(RecentCommands, PickedEntryMovesToTheFront) {
    MemorySettingsStore s;
    std::vector<std::string> entries{"a", "b", "c", "d"};
    for (int i = 0; i < 4; ++i)
        s.writeString(kSection, "Cmd" + std::to_string(i), entries[i]);
    // Index 2 is the picked entry: it leaves its place and goes to the front, and the others keep
    // their order.
    rewriteRecentCommands(s, entries, 2, "c");
    EXPECT_EQ(cmd(s, 0), "c");
    EXPECT_EQ(cmd(s, 1), "a");
    EXPECT_EQ(cmd(s, 2), "b");
    EXPECT_EQ(cmd(s, 3), "d");
}

TEST(RecentCommands, TypedCommandGoesFirstAndValuesBeyondStay) {
    MemorySettingsStore s;
    s.writeString(kSection, "Cmd5", "old five");
    std::vector<std::string> entries{"a", "b"};
    rewriteRecentCommands(s, entries, std::nullopt, "new");
    EXPECT_EQ(cmd(s, 0), "new");
    EXPECT_EQ(cmd(s, 1), "a");
    EXPECT_EQ(cmd(s, 2), "b");
    // Three entries are written and nothing after them is touched or cleared, so Cmd3 stays unset
    // and Cmd5 keeps its text.
    EXPECT_EQ(cmd(s, 3), "<unset>");
    EXPECT_EQ(cmd(s, 5), "old five");
}

TEST(RecentCommands, CancelWithoutSelectionRewritesTheListAsItWas) {
    MemorySettingsStore s;
    std::vector<std::string> entries{"a", "b"};
    // With no index and no text nothing goes in front; an empty Cmd0 would push the list down.
    rewriteRecentCommands(s, entries, std::nullopt, "");
    EXPECT_EQ(cmd(s, 0), "a");
    EXPECT_EQ(cmd(s, 1), "b");
    EXPECT_EQ(cmd(s, 2), "<unset>");
}

TEST(RecentCommands, TypedDuplicateIsStoredTwice) {
    MemorySettingsStore s;
    std::vector<std::string> entries{"a", "b"};
    // Without an index the typed text is not compared with the entries, so "b" stays in its old
    // place as well.
    rewriteRecentCommands(s, entries, std::nullopt, "b");
    EXPECT_EQ(readRecentCommands(s), (std::vector<std::string>{"b", "a", "b"}));
}

TEST(RecentCommands, OnlySixteenEntriesCount) {
    MemorySettingsStore s;
    std::vector<std::string> entries;
    for (int i = 0; i < 20; ++i)
        entries.push_back("e" + std::to_string(i));
    // The text is empty but index 3 is picked, so e3 goes first. Then come e0 to e2 and e4 to e15,
    // 16 in all, and e16 to e19 are dropped.
    rewriteRecentCommands(s, entries, 3, "");
    EXPECT_EQ(cmd(s, 0), "e3");
    EXPECT_EQ(cmd(s, 15), "e15");
    EXPECT_EQ(cmd(s, 16), "<unset>");
    EXPECT_EQ(readRecentCommands(s).size(), 16u);
}

} // namespace
} // namespace obrix
