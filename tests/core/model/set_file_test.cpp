/*
 * Checks that sets survive saving and loading through real files in a temporary directory, and
 * that damaged bytes are refused. load and save work on a path and maintain szFile and bModified,
 * while read and write handle the bytes alone. The tests demand that a failed load leaves the set
 * as it was and a failed save leaves the previous file. Waits between tries go through a fake
 * timing, so a test can tell whether any took place.
 */
#include "model/Set.h"

#include "base/RetryingOpen.h"
#include "support/FakeRetryTiming.h"
#include "support/SampleSets.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace obrix {
namespace {

using test::TempDir;

class SetFile : public testing::Test {
protected:
    TempDir dir;
    // timing has to be declared before scopedTiming, which is built from it: members are
    // constructed in this order and destroyed in reverse.
    test::FakeRetryTiming timing;
    ScopedRetryTiming scopedTiming{timing};

    std::string saved(const CSet& set) {
        ByteWriter w;
        EXPECT_TRUE(set.write(w));
        return w.take();
    }
};

TEST_F(SetFile, SaveAndLoadKeepEveryStoredField) {
    auto set = test::makeSampleSet(3);
    // The memory-only fields get values other than their defaults, so finding the defaults after
    // loading shows that they were not written.
    set->nNewComputers = 77;
    set->bShowLicenseAgreement = 1;
    set->bModified = 1;
    ASSERT_TRUE(set->save(dir / "lab.zqs"));
    EXPECT_EQ(set->bModified, 0u);
    EXPECT_EQ(set->szFile, (dir / "lab.zqs").string());

    CSet back;
    ASSERT_TRUE(back.load(dir / "lab.zqs"));
    test::expectSameStoredFields(*set, back);
    EXPECT_EQ(back.nNewComputers, 10) << "memory only";
    EXPECT_EQ(back.bShowLicenseAgreement, 0u) << "memory only";
    EXPECT_EQ(back.imgBase.lstPartitions[0].bSegNum, 255) << "not stored";
    EXPECT_EQ(back.szFile, (dir / "lab.zqs").string());
    EXPECT_EQ(dir.read("lab.zqs"), saved(back)) << "written back byte for byte";
}

TEST_F(SetFile, LoadStoresTheAbsolutePath) {
    CSet set;
    set.szName.assign("x");
    ASSERT_TRUE(set.save(dir / "a.zqs"));
    std::filesystem::create_directory(dir / "sub");
    test::ScopedCurrentDir cd(dir.path());
    CSet back;
    // The stored path is absolute and free of dot parts, so a later save without a path reaches
    // the same file even if the current directory has changed. sub has to exist for the system to
    // resolve this path.
    ASSERT_TRUE(back.load("./sub/../a.zqs"));
    EXPECT_EQ(back.szFile, (dir / "a.zqs").string());
}

TEST_F(SetFile, ForeignBytesComeBackByteForByte) {
    auto set = test::makeSampleSet(2);
    std::string bytes = saved(*set);
    // Another program's bytes after the terminators of the text fields.
    bytes[25 + 20] = 'Z';         // inside szName, after its terminator
    bytes[647 + 200] = 'Q';       // inside imgBase.szPath
    dir.write("foreign.zqs", bytes);

    CSet back;
    ASSERT_TRUE(back.load(dir / "foreign.zqs"));
    EXPECT_EQ(back.szName.view(), "Lab Computers");
    ASSERT_EQ(back.lstImages.size(), 2u);
    EXPECT_EQ(back.lstImages[1].szPath.view(), "..\\IMAGES\\BASE21.IMG");
    ASSERT_TRUE(back.save());
    EXPECT_EQ(dir.read("foreign.zqs"), bytes);
}

TEST_F(SetFile, NewerVersionIsRefusedAndTheSetIsUnchanged) {
    auto other = test::makeSampleSet(1);
    std::string bytes = saved(*other);
    bytes[0] = 2;
    dir.write("v2.zqs", bytes);

    auto set = test::makeSampleSet(2);
    set->szFile = "mine.zqs";
    const std::string before = saved(*set);
    std::string error;
    EXPECT_FALSE(set->load(dir / "v2.zqs", &error));
    EXPECT_NE(error.find("newer version"), std::string::npos);
    EXPECT_EQ(saved(*set), before);
    EXPECT_EQ(set->szFile, "mine.zqs");

    // The version has to be checked before anything else is read, because the layout after it may
    // differ in a newer file.
    ByteReader r(bytes.data(), bytes.size());
    CSet direct;
    const Uid id = direct.uid;
    EXPECT_FALSE(direct.read(r));
    EXPECT_EQ(r.position(), 1u) << "nothing after the version byte is read";
    EXPECT_EQ(direct.uid, id);
}

TEST_F(SetFile, EveryTruncationFailsAndLeavesTheSetAlone) {
    auto set = test::makeSampleSet(2);
    const std::string bytes = saved(*set);
    // Each cut is a shorter prefix: inside the head, the base image, compNext,
    // the foreign images, and in the middle of the computer list.
    CSet target;
    target.szName.assign("untouched");
    // The loop stops one byte short of the full length, which would be a valid set.
    for (std::size_t len = 0; len < bytes.size(); ++len) {
        ByteReader r(bytes.data(), len);
        CSet fresh;
        ASSERT_FALSE(fresh.read(r)) << "prefix of " << len << " bytes";
    }
    // The cut falls inside the last computer, which takes at least 404 bytes, so the head and the
    // first computer are complete by then. None of that may reach target.
    dir.write("cut.zqs", bytes.substr(0, bytes.size() - 50));
    EXPECT_FALSE(target.load(dir / "cut.zqs"));
    EXPECT_EQ(target.szName.view(), "untouched");
    EXPECT_TRUE(target.lstComputers.empty());
}

TEST_F(SetFile, HugeAnnouncedCountsFailQuickly) {
    CSet set;
    std::string bytes = saved(set);
    // Count of lstComputers is the last four bytes; announce 4 billion and
    // follow with two computers.
    ByteWriter two;
    CComputer().write(two);
    CComputer().write(two);
    // Reading has to run out of data at the third computer instead of first making room for
    // 4294967295 of them, and the two complete ones are not kept.
    bytes.replace(bytes.size() - 4, 4, std::string("\xff\xff\xff\xff", 4));
    bytes += two.buffer();
    ByteReader r(bytes.data(), bytes.size());
    CSet fresh;
    EXPECT_FALSE(fresh.read(r));
    EXPECT_TRUE(fresh.lstComputers.empty());

    // The same for the image list, and for a computer's own image count.
    std::string images = saved(set);
    images.replace(images.size() - 8, 4, std::string("\xff\xff\xff\x7f", 4));
    ByteReader r2(images.data(), images.size());
    EXPECT_FALSE(CSet().read(r2));

    CComputer c;
    ByteWriter cw;
    c.write(cw);
    std::string cb = cw.take();
    // These two bytes announce 65535 images, but 86 of the 404 bytes are left after them, fewer
    // than the 345 one image needs.
    cb[316] = '\xff';
    cb[317] = '\xff';
    ByteReader r3(cb.data(), cb.size());
    EXPECT_FALSE(CComputer().read(r3));
}

TEST_F(SetFile, ComputersWithTheSameNameAreKeptInFileOrder) {
    CSet set;
    for (int i = 0; i < 2; ++i) {
        auto c = std::make_unique<CComputer>();
        c->szName.assign("TWIN");
        // The host names tell the twins apart, so a load that merged or swapped them would be
        // noticed.
        c->szHostName.assign(i ? "second" : "first");
        set.lstComputers.append(c);
    }
    ASSERT_TRUE(set.save(dir / "twins.zqs"));
    CSet back;
    ASSERT_TRUE(back.load(dir / "twins.zqs"));
    ASSERT_EQ(back.lstComputers.size(), 2u);
    EXPECT_EQ(back.lstComputers[0].szHostName.view(), "first");
    EXPECT_EQ(back.lstComputers[1].szHostName.view(), "second");
}

TEST_F(SetFile, SaveWithoutAFileNameFailsAndTouchesNothing) {
    // The empty directory is made current so that a file written under a stray relative name would
    // show up in it.
    test::ScopedCurrentDir cd(dir.path());
    CSet set;
    set.bModified = 1;
    EXPECT_FALSE(set.save());
    EXPECT_EQ(set.bModified, 1u);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(SetFile, AFailedSaveKeepsThePreviousFileAndTheModifiedFlag) {
    auto small = test::makeSampleSet(1);
    ASSERT_TRUE(small->save(dir / "lab.zqs"));
    const std::string before = dir.read("lab.zqs");

    auto big = test::makeSampleSet(200);
    // Two hundred computers need over 80000 bytes, far above the limit set below, so the save
    // cannot finish.
    big->bModified = 1;
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process. With the signal
    // ignored, the write fails with an error instead.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = saved;
    limit.rlim_cur = before.size() + 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const bool ok = big->save(dir / "lab.zqs");
    // The limit and the signal handler apply to the whole process, so both are put back before the
    // checks and later tests run.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_FALSE(ok);
    EXPECT_EQ(big->bModified, 1u) << "the user must still be asked about the unsaved set";
    EXPECT_EQ(dir.read("lab.zqs"), before);
    CSet back;
    EXPECT_TRUE(back.load(dir / "lab.zqs"));
}

TEST_F(SetFile, UnreadableFilesFailToLoad) {
    CSet set;
    EXPECT_FALSE(set.load(dir / "absent.zqs"));
    dir.write("empty.zqs", "");
    EXPECT_FALSE(set.load(dir / "empty.zqs"));
    std::filesystem::create_directory(dir / "dir.zqs");
    EXPECT_FALSE(set.load(dir / "dir.zqs"));
    // A missing file, an empty one and a directory fail at once, without a wait for another try.
    EXPECT_TRUE(timing.sleeps.empty());
}

} // namespace
} // namespace obrix
