/*
 * Exercises how a set names and addresses its computers, with a scripted prompt recording the
 * messages a user would see. A set keeps the next computer ready in compNext: an add without a
 * given computer puts one on the list, moves the ranges on and prepares the following name, so a
 * name that cannot be made is known before the add that reports it. The other form of AddComputer
 * takes a finished computer and leaves the ranges alone. The last tests cover the page rules that
 * check typed range text, store it in the set and preview the names.
 */
#include "model/Address.h"
#include "model/Naming.h"
#include "model/Set.h"
#include "model/SetPageRules.h"
#include "support/ScriptedPrompt.h"

#include <gtest/gtest.h>

#include <vector>

namespace obrix {
namespace {

using test::ScriptedPrompt;

// The casts are needed because brace initialisation rejects narrowing a variable int to
// std::uint8_t.
IpAddress ipv4(int a, int b, int c, int d) {
    return IpAddress{{std::uint8_t(a), std::uint8_t(b), std::uint8_t(c), std::uint8_t(d)}};
}

std::vector<std::string> names(const CSet& set) {
    std::vector<std::string> out;
    for (const CComputer& c : set.lstComputers)
        out.push_back(c.szName.str());
    return out;
}

// Letters count from zero with no zero digit: 0 to 25 take one letter, 26 to 701 two and 702 to
// 18277 three. Plain base 26 would write 26 as ba, which here is 52. The last row is the largest
// 32-bit value.
TEST(Letters, BothDirections) {
    struct Case {
        std::uint32_t value;
        const char* letters;
    } cases[] = {{0, "a"},     {25, "z"},      {26, "aa"},
                 {27, "ab"},   {52, "ba"},     {701, "zz"},
                 {702, "aaa"}, {18277, "zzz"}, {4294967295u, "mwlqkwv"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.letters);
        EXPECT_EQ(NumberToLetters(c.value), c.letters);
        EXPECT_EQ(LettersToNumber(c.letters), std::int64_t(c.value));
    }
    // Reading is more lenient than writing: case is ignored and leading blanks are skipped, but a
    // digit or a blank further in gives -1.
    EXPECT_EQ(LettersToNumber("ZZ"), 701);
    EXPECT_EQ(LettersToNumber("  Ab"), 27);
    EXPECT_EQ(LettersToNumber("a1"), -1);
    EXPECT_EQ(LettersToNumber("a b"), -1);
    EXPECT_EQ(LettersToNumber(std::string(20, 'z')), -1); // beyond 64 bits
    // Going past 18277 brings in four-letter strings, from aaaa at 18278. ASSERT stops at the
    // first mismatch instead of reporting thousands.
    for (std::uint32_t v = 0; v < 20000; ++v)
        ASSERT_EQ(LettersToNumber(NumberToLetters(v)), std::int64_t(v)) << v;
}

TEST(AddComputer, DefaultSetGetsAutomaticNames) {
    CSet set;
    ScriptedPrompt prompt;
    ASSERT_TRUE(set.AddComputer(&prompt));
    const CComputer& c = set.lstComputers[0];
    // The uid's text has 16 characters and the name takes 15, so the first one is dropped.
    EXPECT_EQ(c.szName.length(), 15u);
    EXPECT_EQ(c.szName.str(), c.uid.toString().substr(1));
    EXPECT_EQ(c.szHostName.str(), c.szName.str());
    EXPECT_TRUE(c.netAddr.isZero());
    EXPECT_EQ(set.bModified, 1u);
    // compNext moved on to a name and uid of its own.
    EXPECT_NE(set.compNext.uid, c.uid);
    EXPECT_NE(set.compNext.szName, c.szName);
    EXPECT_TRUE(prompt.shown.empty());
}

// The rows with fixed text cross a change of width: 9 to 10 in digits, Z to AA in letters. bAppend
// puts the number or letters after the fixed text; without it they go in front.
TEST(AddComputer, StaticRanges) {
    struct Case {
        const char* fixed;
        std::uint32_t start;
        bool numeric;
        bool append;
        std::vector<std::string> want;
    } cases[] = {
        {"PC", 9, true, true, {"PC9", "PC10", "PC11"}},
        {"PC", 9, true, false, {"9PC", "10PC", "11PC"}},
        {"LAB", 25, false, true, {"LABZ", "LABAA", "LABAB"}},
        {"LAB", 25, false, false, {"ZLAB", "AALAB", "ABLAB"}},
        {"", 0, false, true, {"A", "B", "C"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixed);
        CSet set;
        set.fCompName = 2 | choice::kPromptBit; // the prompt bit does not matter
        set.szFixedText.assign(c.fixed);
        set.nRangeStart = c.start;
        set.bNumericRange = c.numeric;
        set.bAppend = c.append;
        set.fTcpIp = 1;
        ScriptedPrompt prompt;
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(set.AddComputer(&prompt));
        EXPECT_EQ(names(set), c.want);
        EXPECT_EQ(set.lstComputers[2].szHostName.str(), c.want[2]);
        // nRangeStart moves with the adds and does not keep the first value: from 9, three adds
        // use 9, 10 and 11 and leave 12 for the next name.
        EXPECT_EQ(set.nRangeStart, c.start + 3);
        EXPECT_TRUE(prompt.shown.empty());
    }
}

// With fCompName 0 the waiting name is used as it stands, so two computers may share it and the
// range start stays at 1.
TEST(AddComputer, NameLeftAloneWithoutNameChoice) {
    CSet set;
    set.fCompName = 0;
    set.compNext.szName.assign("KEEP");
    ScriptedPrompt prompt;
    ASSERT_TRUE(set.AddComputer(&prompt));
    ASSERT_TRUE(set.AddComputer(&prompt));
    EXPECT_EQ(names(set), (std::vector<std::string>{"KEEP", "KEEP"}));
    EXPECT_EQ(set.nRangeStart, 1u);
}

TEST(AddComputer, AddressRangeAdvances) {
    CSet set;
    set.fTcpIp = 2;
    set.ipFrom = ipv4(192, 168, 1, 253);
    ScriptedPrompt prompt;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(set.AddComputer(&prompt));
    EXPECT_EQ(set.lstComputers[0].netAddr, ipv4(192, 168, 1, 253));
    EXPECT_EQ(set.lstComputers[1].netAddr, ipv4(192, 168, 1, 254));
    EXPECT_EQ(set.lstComputers[2].netAddr, ipv4(192, 168, 2, 1));
    EXPECT_TRUE(prompt.shown.empty());
}

TEST(AddComputer, AddressRangeRunsOut) {
    CSet set;
    set.fTcpIp = 2;
    set.ipFrom = ipv4(223, 255, 255, 253);
    ScriptedPrompt prompt;
    ASSERT_TRUE(set.AddComputer(&prompt));
    EXPECT_TRUE(prompt.shown.empty());
    ASSERT_TRUE(set.AddComputer(&prompt));
    ASSERT_EQ(prompt.shown.size(), 1u);
    EXPECT_EQ(prompt.shown[0].text, kMsgAddressRangeExceeded);
    EXPECT_EQ(prompt.shown[0].icon, Prompt::Icon::None);
    // Computers added until the range is corrected carry the address reached.
    ASSERT_TRUE(set.AddComputer(&prompt));
    EXPECT_EQ(set.lstComputers[2].netAddr, ipv4(224, 0, 0, 0));
}

TEST(AddComputer, DhcpLeavesAddressAlone) {
    CSet set; // fTcpIp 1: DHCP
    // Under DHCP a computer still receives ipFrom as its address, but ipFrom does not advance, so
    // both get 10.0.0.1.
    set.ipFrom = ipv4(10, 0, 0, 1);
    ScriptedPrompt prompt;
    set.AddComputer(&prompt);
    set.AddComputer(&prompt);
    EXPECT_EQ(set.lstComputers[0].netAddr, ipv4(10, 0, 0, 1));
    EXPECT_EQ(set.lstComputers[1].netAddr, ipv4(10, 0, 0, 1));
}

TEST(AddComputer, RangeStopsBeforeANameGrowsTooLong) {
    CSet set;
    set.fCompName = 2;
    set.szFixedText.assign("ABCDEFGHIJ");
    // Ten letters and five digits make exactly 15 characters. Two such names are left, ending in
    // 99998 and 99999; 100000 would make 16, so asking for three does not fit.
    set.nRangeStart = 99998;
    ScriptedPrompt prompt;
    EXPECT_TRUE(rangeNamesFit(set, 2));
    EXPECT_FALSE(rangeNamesFit(set, 3));
    ASSERT_TRUE(set.AddComputer(&prompt));
    ASSERT_TRUE(set.AddComputer(&prompt));
    // An empty name in compNext marks that no next name could be made. The second add succeeds
    // without a message; the refusal and its message belong to the third.
    EXPECT_TRUE(set.compNext.szName.empty());
    EXPECT_FALSE(set.AddComputer(&prompt));
    EXPECT_EQ(names(set), (std::vector<std::string>{"ABCDEFGHIJ99998", "ABCDEFGHIJ99999"}));
    ASSERT_EQ(prompt.shown.size(), 1u);
    EXPECT_EQ(prompt.shown[0].text, kMsgRangeNameTooLong);

    // Correcting the range lets the set go on.
    set.szFixedText.assign("PC");
    EXPECT_TRUE(set.GenerateNextName());
    ASSERT_TRUE(set.AddComputer(&prompt));
    // The refused add did not use up its number, so the shorter text resumes at 100000.
    EXPECT_EQ(set.lstComputers[2].szName.str(), "PC100000");
}

TEST(AddComputer, RangeEndsAtItsLastValueInsteadOfStartingAgainAtZero) {
    for (bool numeric : {true, false}) {
        SCOPED_TRACE(numeric);
        CSet set;
        set.fCompName = 2;
        set.bNumericRange = numeric ? 1 : 0;
        set.szFixedText.assign("P");
        // Two values are left before 32 bits run out, so the second add hands out 4294967295 and
        // has nothing to advance to.
        set.nRangeStart = 4294967294u;
        ScriptedPrompt prompt;
        ASSERT_TRUE(set.AddComputer(&prompt));
        ASSERT_TRUE(set.AddComputer(&prompt));
        EXPECT_EQ(set.nRangeStart, 4294967295u) << "never wraps to 0";
        // nRangeStart reads 4294967295 both while that value is waiting and after it has been
        // given out. The number alone cannot say that the range is used up, and without rangeEnded
        // the last name could be given twice.
        EXPECT_TRUE(set.rangeEnded());
        EXPECT_TRUE(set.compNext.szName.empty());
        EXPECT_FALSE(set.GenerateNextName());
        EXPECT_FALSE(set.AddComputer(&prompt));
        ASSERT_EQ(set.lstComputers.size(), 2u);
        EXPECT_EQ(
            set.lstComputers[1].szName.str(), numeric ? "P4294967295" : "P" + [] {
                // Generated names are in upper case but NumberToLetters returns lower case, so
                // mwlqkwv is raised and the name is PMWLQKWV.
                std::string l = NumberToLetters(4294967295u);
                for (char& c : l)
                    c = char(c - 'a' + 'A');
                return l;
            }());
        ASSERT_EQ(prompt.shown.size(), 1u);
        EXPECT_EQ(prompt.shown[0].text, kMsgRangeEnded);

        // A copy (as the set read back from its file) knows it has ended too.
        CSet copy;
        copy.copyFrom(set);
        EXPECT_TRUE(copy.rangeEnded());
        EXPECT_FALSE(copy.nextRangeName());

        // A new range start lets the set go on.
        set.nRangeStart = 7;
        EXPECT_TRUE(set.GenerateNextName());
        ASSERT_TRUE(set.AddComputer(&prompt));
        EXPECT_EQ(set.lstComputers.size(), 3u);
    }
}

TEST(AddComputer, GivenComputerWithAHeldUidGetsANewOne) {
    CSet set;
    auto a = std::make_unique<CComputer>();
    a->szName.assign("A");
    // The uid is saved first because AddComputer takes the object over and leaves the pointer
    // null.
    const Uid first = a->uid;
    ASSERT_TRUE(set.AddComputer(a));
    EXPECT_FALSE(a);

    auto b = std::make_unique<CComputer>();
    b->uid = first;
    b->szName.assign("B");
    b->netAddr = ipv4(10, 0, 0, 9);
    ASSERT_TRUE(set.AddComputer(b));
    ASSERT_EQ(set.lstComputers.size(), 2u);
    EXPECT_EQ(set.lstComputers[0].uid, first);
    // A clash is settled in favour of the computer already on the list: the newcomer gets another
    // uid, keeps its name and address, and the add succeeds.
    EXPECT_NE(set.lstComputers[1].uid, first);
    EXPECT_EQ(set.lstComputers[1].szName.str(), "B");
    EXPECT_EQ(set.lstComputers[1].netAddr, ipv4(10, 0, 0, 9));
    // The ranges did not move.
    EXPECT_EQ(set.nRangeStart, 1u);

    std::unique_ptr<CComputer> none;
    EXPECT_FALSE(set.AddComputer(none));
}

TEST(AddComputer, UidCheckFollowsChangesMadeOutsideTheSet) {
    CSet set;
    std::vector<Uid> uids;
    for (int i = 0; i < 5; ++i) {
        auto c = std::make_unique<CComputer>();
        uids.push_back(c->uid);
        ASSERT_TRUE(set.AddComputer(c));
    }
    // A computer removed directly from the list frees its uid.
    set.lstComputers.remove(&set.lstComputers[4]);
    auto back = std::make_unique<CComputer>();
    back->uid = uids[4];
    ASSERT_TRUE(set.AddComputer(back));
    EXPECT_EQ(set.lstComputers[4].uid, uids[4]);

    // A computer appended directly is seen, even after a removal that
    // keeps the count.
    set.lstComputers.remove(&set.lstComputers[0]);
    auto outside = std::make_unique<CComputer>();
    const Uid outsideUid = outside->uid;
    set.lstComputers.append(outside);
    auto dup = std::make_unique<CComputer>();
    dup->uid = outsideUid;
    ASSERT_TRUE(set.AddComputer(dup));
    EXPECT_NE(set.lstComputers[5].uid, outsideUid);

    // A set loaded or copied over starts its index afresh.
    CSet other;
    auto o = std::make_unique<CComputer>();
    const Uid otherUid = o->uid;
    other.lstComputers.append(o);
    // An index left over from the old list would not know this computer, and dup2 would keep the
    // clashing uid.
    set.copyFrom(other);
    auto dup2 = std::make_unique<CComputer>();
    dup2->uid = otherUid;
    ASSERT_TRUE(set.AddComputer(dup2));
    EXPECT_NE(set.lstComputers[1].uid, otherUid);
}

// Each faulty row shows one message and returns the field to correct. A leading blank is refused
// here although LettersToNumber skips it. Ten letters with six digits make 16 characters, which is
// blamed on the fixed text. mwlqkww is one above the letters for 4294967295, so it is too large
// just as 4294967296 is.
TEST(StaticRangeChecks, MessagesAndFocus) {
    using pagerules::NamePageField;
    char combined[128];
    std::snprintf(combined, sizeof combined, pagerules::kFmtCombinedTooLong, 15);
    EXPECT_STREQ(combined,
                 "Fixed Text and Range Start fields combined cannot be longer than 15 characters");
    struct Case {
        const char* fixed;
        const char* start;
        NamePageField field;
        std::string message;
    } cases[] = {
        {"PC", "1", NamePageField::None, ""},
        {"PC", "abc", NamePageField::None, ""},
        {"PC", "", NamePageField::RangeStart,
         "Range Start field must contain at least one character or letter"},
        {"PC", "1a", NamePageField::RangeStart,
         "Range Start field must contain either all alphabetical characters or all numeric "
         "characters. Combinations of alphanumeric characters are not allowed."},
        {"PC", " 1", NamePageField::RangeStart, std::string(pagerules::kMsgRangeStartMixed)},
        {"ABCDEFGHIJ", "123456", NamePageField::FixedText, combined},
        {"ABCDEFGHIJ", "12345", NamePageField::None, ""},
        {"", "4294967296", NamePageField::RangeStart,
         std::string(pagerules::kMsgRangeStartTooLarge)},
        {"", "mwlqkww", NamePageField::RangeStart, std::string(pagerules::kMsgRangeStartTooLarge)},
        {"", "4294967295", NamePageField::None, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fixed) + "|" + c.start);
        ScriptedPrompt prompt;
        EXPECT_EQ(pagerules::checkStaticRange(c.fixed, c.start, prompt), c.field);
        if (c.message.empty()) {
            EXPECT_TRUE(prompt.shown.empty());
        } else {
            ASSERT_EQ(prompt.shown.size(), 1u);
            EXPECT_EQ(prompt.shown[0].text, c.message);
        }
    }
}

TEST(StaticRangeChecks, StoreThenGenerate) {
    CSet set;
    set.fCompName = 2;
    ASSERT_TRUE(pagerules::storeStaticRange(set, "LAB", "Ab", false));
    // Ab is read without regard to case, a being 0 and ab 27. The name is rebuilt from that
    // number, so the typed case is lost and AB comes out.
    EXPECT_EQ(set.nRangeStart, 27u);
    EXPECT_EQ(set.bNumericRange, 0u);
    EXPECT_EQ(set.bAppend, 0u);
    EXPECT_EQ(set.szFixedText.str(), "LAB");
    set.GenerateNextName();
    EXPECT_EQ(set.compNext.szName.str(), "ABLAB");
    EXPECT_EQ(set.compNext.szHostName.str(), "ABLAB");

    ASSERT_TRUE(pagerules::storeStaticRange(set, "PC", "0042", true));
    EXPECT_EQ(set.nRangeStart, 42u);
    EXPECT_EQ(set.bNumericRange, 1u);
    // Mixed text is refused before the stored start is touched, so the 42 read from 0042 stays.
    EXPECT_FALSE(pagerules::storeStaticRange(set, "PC", "4x", true));
    EXPECT_EQ(set.nRangeStart, 42u);
}

// The last value is start + count - 1: z is 25, so three computers end at 27, which is AB. The
// first name shows the start as typed, hence LABz beside LABAB. Without onlyPage the end is left
// open. Bad text such as 1x gives the syntax error even when staticRange is false, so the text is
// checked in both cases.
TEST(ResultPreview, OnePageAndFivePageForms) {
    struct Case {
        bool staticRange;
        const char* fixed;
        const char* start;
        bool append;
        std::uint32_t count;
        bool onlyPage;
        const char* want;
    } cases[] = {
        {true, "COMPUTER", "1", true, 10, true, "COMPUTER1...COMPUTER10"},
        {true, "COMPUTER", "1", true, 10, false, "COMPUTER1..."},
        {true, "PC", "9", false, 3, true, "9PC...11PC"},
        {true, "LAB", "z", true, 3, true, "LABz...LABAB"},
        {true, "LAB", "Y", false, 1, true, "YLAB...YLAB"},
        {false, "PC", "1", true, 3, true, ""},
        {false, "PC", "1x", true, 3, true, "<syntax error>"},
        {true, "PC", "", true, 3, true, "<syntax error>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(pagerules::resultPreview(c.staticRange, c.fixed, c.start, c.append, c.count,
                                           c.onlyPage),
                  c.want);
    }
}

} // namespace
} // namespace obrix
