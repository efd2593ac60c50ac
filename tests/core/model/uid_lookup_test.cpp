/*
 * Checks that lookup by uid stays right while the list behind it is appended to, cut, sorted,
 * rewritten or replaced. The tests compare addresses, so a result must be the very element now in
 * the list and not an equal one elsewhere. The first test drives one CSet through a chain of
 * changes and looks everything up after each; the others cover duplicate uids and the same lookup
 * over the entries of a CJob, including after a repeated parse.
 */
#include "model/Set.h"
#include "queue/Job.h"
#include "support/SampleSets.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace obrix {
namespace {

// Every computer is found at its own address, and a uid the list lacks is
// not, whatever was done to the list since the last lookup.
void expectFindsEvery(CSet& set) {
    // An ASSERT here leaves this helper but not the calling test, so later steps still run after a
    // failure.
    for (CComputer& c : set.lstComputers)
        ASSERT_EQ(set.findComputer(c.uid), &c) << c.uid.toString();
    EXPECT_EQ(set.findComputer(Uid{1, 2, 3}), nullptr);
    // The const overload is a separate function and is called through a const reference to make
    // sure it agrees with the other one.
    const CSet& constSet = set;
    if (!set.lstComputers.empty()) {
        EXPECT_EQ(constSet.findComputer(set.lstComputers[0].uid), &set.lstComputers[0]);
    }
}

TEST(UidLookup, FollowsEveryWayTheListChanges) {
    struct Step {
        const char* what;
        void (*change)(CSet&);
    };
    // The steps build on each other and their order matters: positions 5, 10 and 20 must exist
    // when they are used, so the steps that shrink the list to 7 and then to nothing come last.
    const std::vector<Step> steps = {
        {"append", [](CSet& s) { s.AddComputer(nullptr); }},
        {"append many",
         [](CSet& s) {
             for (int i = 0; i < 100; ++i) {
                 auto c = std::make_unique<CComputer>();
                 s.lstComputers.append(c);
             }
         }},
        {"remove in the middle", [](CSet& s) { s.lstComputers.remove(s.lstComputers.at(5)); }},
        {"remove the last and append one",
         [](CSet& s) {
             // Removing one and appending one leaves the size as it was, so a lookup that watched
             // nothing but the size would miss this change.
             s.lstComputers.remove(s.lstComputers.at(s.lstComputers.size() - 1));
             auto c = std::make_unique<CComputer>();
             s.lstComputers.append(c);
         }},
        {"sort backwards",
         [](CSet& s) {
             // Orders by descending sequence, then by descending milliseconds where the sequences
             // are equal.
             s.lstComputers.sort([](const CComputer& a, const CComputer& b) {
                 return b.uid.sequence < a.uid.sequence ||
                        (b.uid.sequence == a.uid.sequence && b.uid.millis < a.uid.millis);
             });
         }},
        {"swap two in the middle", [](CSet& s) { s.lstComputers.moveDown(s.lstComputers.at(10)); }},
        {"rewrite the first uid", [](CSet& s) { s.lstComputers[0].uid = NewUid(); }},
        {"rewrite a uid in the middle", [](CSet& s) { s.lstComputers[20].uid = NewUid(); }},
        {"copy from another set",
         [](CSet& s) {
             auto other = test::makeSampleSet(40);
             s.copyFrom(*other);
         }},
        {"move a fresh set in", [](CSet& s) { s = std::move(*test::makeSampleSet(7)); }},
        {"clear", [](CSet& s) { s.lstComputers.clear(); }},
    };
    auto set = test::makeSampleSet(30);
    expectFindsEvery(*set);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // The middle rewrite keeps both ends: the old uid is no longer
        // found, the new one from the next rebuild on, so ask for the old.
        const Uid middleOld =
            set->lstComputers.size() > 20 ? set->lstComputers[20].uid : Uid{9, 9, 9};
        step.change(*set);
        // This lookup has to come before expectFindsEvery, which already needs the new uid to be
        // found. The string_view makes the comparison go by text; two const char pointers would
        // compare addresses.
        if (std::string_view(step.what) == "rewrite a uid in the middle") {
            EXPECT_EQ(set->findComputer(middleOld), nullptr);
        }
        expectFindsEvery(*set);
    }
}

TEST(UidLookup, TheFirstOfEqualUidsIsFound) {
    auto set = test::makeSampleSet(4);
    // Positions 1 and 3 now share a uid. Once position 1 is removed, the former position 3 moves
    // to 2 and must be found there.
    set->lstComputers[3].uid = set->lstComputers[1].uid;
    EXPECT_EQ(set->findComputer(set->lstComputers[1].uid), &set->lstComputers[1]);
    set->lstComputers.remove(set->lstComputers.at(1));
    EXPECT_EQ(set->findComputer(set->lstComputers[2].uid), &set->lstComputers[2]);
}

TEST(UidLookup, EntriesOfAJobFollowRebuildsAndParses) {
    auto set = test::makeSampleSet(50);
    CJob job(*set);
    job.BuildEntries();
    for (CJobIndex& e : job.lstEntries)
        ASSERT_EQ(job.findEntry(e.uid), &e);
    std::string bytes;
    ASSERT_TRUE(job.serialize(bytes));
    CJob back;
    ASSERT_TRUE(back.parse(bytes));
    EXPECT_EQ(back.findEntry(set->lstComputers[49].uid), &back.lstEntries[49]);
    // A second parse replaces every entry: the old positions are not trusted.
    back.lstEntries.remove(back.lstEntries.at(0));
    // Entry 0 was removed from the list but is still in the serialized bytes, so the next parse
    // has to bring it back and make it findable again.
    EXPECT_EQ(back.findEntry(set->lstComputers[0].uid), nullptr);
    ASSERT_TRUE(back.parse(bytes));
    for (CJobIndex& e : back.lstEntries)
        ASSERT_EQ(back.findEntry(e.uid), &e);
    const CJob& constJob = back;
    EXPECT_EQ(constJob.findEntry(set->lstComputers[7].uid), &back.lstEntries[7]);
    back.lstEntries.clear();
    EXPECT_EQ(back.findEntry(set->lstComputers[7].uid), nullptr);
}

} // namespace
} // namespace obrix
