/*
 * Covers the in-memory settings store and the text form of a window placement. The store tests
 * write values as integers or strings and read them back by section and name. The placement tests
 * run a table of texts through parse, then check format and that its output parses back to an
 * equal placement.
 */
#include "base/SettingsKeys.h"
#include "base/SettingsStore.h"
#include "base/WindowPlacement.h"

#include <gtest/gtest.h>

namespace obrix {
namespace {

TEST(MemorySettingsStore, KeepsValuesPerSection) {
    MemorySettingsStore store;
    EXPECT_EQ(store.readInt(settings::kHorzSplitPos.section, settings::kHorzSplitPos.name,
                            settings::kHorzSplitPos.fallback),
              200);
    store.writeInt("Settings", "HorzSplitPos", 321);
    store.writeString("LastSetsLoaded", "File0", "/data/a.zqs");
    store.writeString("LastSetsLoaded", "File1", "/data/b.zqs");
    // The C++ literal holds one backslash. The longer name is a section of its own, so Width0 does
    // not show up among the names in Settings below.
    store.writeString("Settings\\Columns", "Width0", "80");
    EXPECT_EQ(store.readInt("Settings", "HorzSplitPos"), 321);
    EXPECT_EQ(store.readString("LastSetsLoaded", "File1"), "/data/b.zqs");
    EXPECT_EQ(store.valueNames("LastSetsLoaded"), (std::vector<std::string>{"File0", "File1"}));
    EXPECT_EQ(store.valueNames("Settings"), (std::vector<std::string>{"HorzSplitPos"}));
    store.remove("LastSetsLoaded", "File0");
    EXPECT_FALSE(store.readString("LastSetsLoaded", "File0"));
    store.writeString("Settings", "Bad", "12x");
    // Reading without a fallback yields nothing for "12x", not the leading 12.
    EXPECT_FALSE(store.readInt("Settings", "Bad")) << "an integer is all digits";
}

// The expected placement is compared only for valid texts, so rejected rows leave it empty.
struct PlacementCase {
    const char* text;
    bool valid;
    WindowPlacement expected;
};

// A failing case names its text, not the struct's raw bytes.
void PrintTo(const PlacementCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class PlacementParse : public testing::TestWithParam<PlacementCase> {};

TEST_P(PlacementParse, AllSixNumbersOrNothing) {
    const PlacementCase& c = GetParam();
    auto p = WindowPlacement::parse(c.text);
    // This must be an ASSERT, since going on after a mismatch could dereference an empty result.
    ASSERT_EQ(p.has_value(), c.valid) << c.text;
    if (c.valid) {
        EXPECT_EQ(*p, c.expected);
    }
}

// The second number is not always kept: 2 is read back as 1, while 5 stays 5. Negative coordinates
// are accepted, and the last row fails because 99999999999 exceeds a 32-bit int.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlacementParse,
    testing::Values(PlacementCase{"0,1,10,20,300,400", true, {0, 1, 10, 20, 300, 400}},
                    PlacementCase{"2,5,-8,-8,1928,1088", true, {2, 5, -8, -8, 1928, 1088}},
                    PlacementCase{"0,2,10,20,300,400", true, {0, 1, 10, 20, 300, 400}},
                    PlacementCase{"0,1,10,20,300", false, {}},
                    PlacementCase{"", false, {}},
                    PlacementCase{"0,1,10,20,300,x", false, {}},
                    PlacementCase{"0;1;10;20;300;400", false, {}},
                    PlacementCase{"0,1,10,20,300,99999999999", false, {}}));

TEST(WindowPlacement, FormatsWithAForcedOrKeptShowCommand) {
    WindowPlacement p{0, 3, 10, 20, 300, 400};
    EXPECT_EQ(p.format(), "0,3,10,20,300,400");
    // The argument replaces only the second number, here 3 with 5; the other five stay as they
    // are.
    EXPECT_EQ(p.format(WindowPlacement::kShowShow), "0,5,10,20,300,400");
    EXPECT_EQ(p.format(WindowPlacement::kShowHide), "0,0,10,20,300,400");
    EXPECT_EQ(WindowPlacement::parse(p.format()), p);
}

} // namespace
} // namespace obrix
