/*
 * Pins down the byte layout of the stored records and the rules by which they start, reset, copy
 * and compare in memory. Sizes and offsets are checked on bytes written through a ByteWriter, so a
 * field that is moved, widened or added shows up as a shifted position. Many tests start from a
 * sample set whose nonzero reserved bytes and prompt bits make a lost or wrongly copied field
 * visible.
 */
#include "model/Set.h"
#include "monitor/MasterStatus.h"

#include "support/SampleSets.h"

#include <gtest/gtest.h>

namespace obrix {
namespace {

std::string bytesOf(const CSet& s) {
    ByteWriter w;
    EXPECT_TRUE(s.write(w));
    return w.take();
}

// An image reference grows by 38 bytes for each partition. An empty set is 647 bytes of head, 345
// of imgBase, 404 of compNext and two four-byte counts, for lstImages and lstComputers: 1404 in
// all.
TEST(Records, StoredSizes) {
    ByteWriter w;
    CStatus().write(w);
    EXPECT_EQ(w.size(), 86u);

    ByteWriter p;
    CPartitionEntry().write(p);
    EXPECT_EQ(p.size(), 38u);

    CImageRef img;
    ByteWriter i0;
    img.write(i0);
    EXPECT_EQ(i0.size(), 345u);
    img.lstPartitions.append(std::make_unique<CPartitionEntry>());
    img.lstPartitions.append(std::make_unique<CPartitionEntry>());
    ByteWriter i2;
    img.write(i2);
    EXPECT_EQ(i2.size(), 345u + 2 * 38);

    CComputer c;
    ByteWriter c0;
    c.write(c0);
    EXPECT_EQ(c0.size(), 404u);

    CSet set;
    EXPECT_EQ(bytesOf(set).size(), 647u + 345 + 404 + 4 + 4);
}

// Numbers are stored low byte first, so a range start of 7 is 07 00 00 00. The casts to
// std::uint8_t matter where the top bit is set, since a signed char would read 0xE0 as -32.
// Expected strings with zero bytes are built with a length, or they would end at the first zero.
TEST(Records, FieldOffsetsOfTheSetHeadAndImageReference) {
    auto set = test::makeSampleSet(0);
    const std::string b = bytesOf(*set);
    EXPECT_EQ(b[0], 1) << "nVersion";
    EXPECT_EQ(std::uint8_t(b[1]), 0xE0) << "abReserved";
    EXPECT_EQ(b.substr(25, 13), "Lab Computers") << "szName";
    EXPECT_EQ(std::uint8_t(b[285]), 0x11) << "fLicensing";
    EXPECT_EQ(b[286], 1) << "nMemberOf";
    EXPECT_EQ(b.substr(287, 11), "ENGINEERING");
    EXPECT_EQ(std::uint8_t(b[351]), 0x12) << "fTcpIp";
    EXPECT_EQ(std::uint8_t(b[352]), 192) << "ipFrom, first number first";
    EXPECT_EQ(std::uint8_t(b[355]), 10);
    EXPECT_EQ(std::uint8_t(b[367]), 1) << "ipGateway last byte";
    EXPECT_EQ(b.substr(368, 11), "lab.example");
    // Addresses take four bytes each: three DNS entries fill 432 to 443 and two WINS entries 444
    // to 451, which puts fNwClient at 452. Adding 3 picks an entry's last number.
    EXPECT_EQ(std::uint8_t(b[432 + 3]), 2) << "first DNS";
    EXPECT_EQ(std::uint8_t(b[444 + 3]), 5) << "first WINS";
    EXPECT_EQ(b[452], 1) << "fNwClient";
    EXPECT_EQ(b.substr(453, 8), "NWSERVER");
    EXPECT_EQ(b.substr(501, 6), "NWTREE");
    EXPECT_EQ(b.substr(549, 2), "OU");
    EXPECT_EQ(b.substr(613, 4), std::string("\x01\0\0\0", 4)) << "bPrefTree";
    EXPECT_EQ(b[621], 2) << "fCompName";
    EXPECT_EQ(b.substr(622, 3), "LAB");
    EXPECT_EQ(b.substr(638, 4), std::string("\x07\0\0\0", 4)) << "nRangeStart";
    EXPECT_EQ(b[642], 0) << "bAppend";
    EXPECT_EQ(b.substr(643, 4), std::string(4, '\0')) << "bNumericRange";

    const std::size_t img = 647; // imgBase follows the head
    EXPECT_EQ(b.substr(img, 9), "..\\IMAGES");
    EXPECT_EQ(b[img + 260], 2) << "bReservedA";
    EXPECT_EQ(std::uint8_t(b[img + 261]), 0xA1) << "abReserved";
    EXPECT_EQ(b[img + 269], 10) << "tmCreated[0]";
    EXPECT_EQ(b[img + 305], 3) << "bReservedB";
    EXPECT_EQ(b[img + 306], 4) << "bReservedC";
    EXPECT_EQ(b.substr(img + 307, 4), std::string("\xa1\x0f\xe9\x03", 4)) << "drive sizes";
    EXPECT_EQ(b.substr(img + 311, 3), "/x1");
    // The two-byte count closes the fixed 345 bytes, and the partition entries follow directly.
    EXPECT_EQ(b.substr(img + 343, 2), std::string("\x03\0", 2)) << "partition count";
    EXPECT_EQ(b[img + 345], 1) << "first partition's nPartNum";
    EXPECT_EQ(b.substr(img + 345 + 2, 6), "FAT16 ");
}

TEST(Records, Defaults) {
    CSet s;
    EXPECT_EQ(s.nNewComputers, 10);
    EXPECT_EQ(s.fTcpIp, 1);
    EXPECT_EQ(s.fCompName, 1);
    EXPECT_EQ(s.szFixedText.view(), "COMPUTER");
    EXPECT_EQ(s.nRangeStart, 1u);
    EXPECT_EQ(s.bAppend, 1);
    EXPECT_EQ(s.bNumericRange, 1u);
    EXPECT_FALSE(s.uid.isZero());
    EXPECT_NE(s.uid, s.compNext.uid);

    CPartitionEntry e;
    EXPECT_EQ(e.nPartNum, 255);
    EXPECT_EQ(e.bSegNum, 255);
    EXPECT_EQ(e.bByPercent, 1);

    CStatus st;
    EXPECT_EQ(st.bSlave, 1);
    EXPECT_EQ(st.fStatus, 0);

    CMasterStatus m;
    EXPECT_EQ(m.bContinue, 1);
    // A master status starts with a zero uidMaster, while a new set has a uid of its own at once.
    EXPECT_TRUE(m.uidMaster.isZero());
    m.uidJob = Uid{1, 2, 3};
    m.abReserved = {1, 2, 3, 4};
    m.lstClients.push_back(Uid{4, 5, 6});
    m.bContinue = 0;
    m.nPart = 3;
    m.status.fStatus = 7;
    m.reset();
    EXPECT_EQ(m.bContinue, 1);
    EXPECT_EQ(m.nPart, 0);
    EXPECT_EQ(m.status.fStatus, 0);
    EXPECT_EQ(m.uidJob, (Uid{1, 2, 3})) << "reset keeps the uids, reserved field and lists";
    EXPECT_EQ(m.lstClients.size(), 1u);
    EXPECT_EQ(m.abReserved[3], 4);

    // The path field takes 260 bytes with its terminator, so a longer text is cut at 259
    // characters instead of being refused.
    const CImageRef cut(std::string(300, 'p'));
    EXPECT_EQ(cut.szPath.length(), 259u);
}

// A reset drops the computers, the names, the file name and the settings but keeps imgBase and
// lstImages. The new uid stops the emptied set from passing for the old one.
TEST(Records, ResetKeepsTheImagesAndGivesANewIdentity) {
    auto set = test::makeSampleSet(4);
    set->bModified = 1;
    const Uid old = set->uid;
    set->reset();
    EXPECT_NE(set->uid, old);
    EXPECT_TRUE(set->szName.empty());
    EXPECT_TRUE(set->szFile.empty());
    EXPECT_EQ(set->fTcpIp, 1);
    EXPECT_EQ(set->szFixedText.view(), "COMPUTER");
    EXPECT_TRUE(set->lstComputers.empty());
    EXPECT_TRUE(set->compNext.szName.empty());
    EXPECT_EQ(set->imgBase.lstPartitions.size(), 3u);
    EXPECT_EQ(set->lstImages.size(), 2u);
    EXPECT_EQ(set->bModified, 0u);
}

TEST(Records, CopyReplacesContentAndLeavesReservedBlocks) {
    auto src = test::makeSampleSet(3);
    src->szFile = "/data/lab.zqs";
    src->nNewComputers = 55;
    src->lstComputers[0].masterStatus().nPart = 4;
    CSet dst;
    // dst starts with a computer of its own, so a copy that appended would end with four.
    dst.lstComputers.append(std::make_unique<CComputer>());
    dst.copyFrom(*src);
    EXPECT_EQ(dst.uid, src->uid);
    EXPECT_EQ(dst.szFile, "/data/lab.zqs");
    EXPECT_EQ(dst.nNewComputers, 55);
    ASSERT_EQ(dst.lstComputers.size(), 3u) << "the copy replaces, never doubles, the computers";
    EXPECT_EQ(dst.lstComputers[0].uid, src->lstComputers[0].uid);
    EXPECT_EQ(dst.lstComputers[0].masterStatus().nPart, 4);
    // Different addresses show that dst holds its own object and does not share the one in src.
    EXPECT_NE(&dst.lstComputers[0], &src->lstComputers[0]);
    // The sample's reserved bytes are not zero, so zeros here show that they were skipped. For
    // images inside the lists the rule is the opposite: their reserved bytes are copied.
    EXPECT_EQ(dst.abReserved, (std::array<std::uint8_t, 16>{})) << "not copied";
    EXPECT_EQ(dst.imgBase.abReserved, (std::array<std::uint8_t, 8>{})) << "not copied";
    EXPECT_EQ(dst.imgBase.lstPartitions.size(), 3u);
    EXPECT_EQ(dst.compNext.uid, src->compNext.uid);
    // Foreign image lists come across whole, to be written back as read.
    EXPECT_EQ(dst.lstImages[0].abReserved, src->lstImages[0].abReserved);
    EXPECT_EQ(dst.lstComputers[0].lstImages[0].abReserved,
              src->lstComputers[0].lstImages[0].abReserved);
}

TEST(Records, CopyResizeSettings) {
    auto a = test::makeSampleSet(0);
    CImageRef b;
    b.copyFrom(a->imgBase);
    // The fields are overwritten first, so the 301, 31 and 0 found later must come from the
    // sample, and the 77 must have been left alone.
    for (CPartitionEntry& e : b.lstPartitions) {
        e.nNewSize = 1;
        e.nPercent = 2;
        e.bByPercent = 9;
        e.nMinSize = 77;
    }
    b.bReservedA = b.bReservedB = 0;
    a->imgBase.copyResizeSettingsTo(b);
    EXPECT_EQ(b.bReservedA, 2);
    EXPECT_EQ(b.bReservedB, 3);
    EXPECT_EQ(b.lstPartitions[1].nNewSize, 301);
    EXPECT_EQ(b.lstPartitions[1].nPercent, 31);
    EXPECT_EQ(b.lstPartitions[1].bByPercent, 0);
    EXPECT_EQ(b.lstPartitions[1].nMinSize, 77) << "limits are not settings";
}

TEST(Records, SharedSettingsCompareAndTake) {
    auto a = test::makeSampleSet(0);
    CSet b;
    EXPECT_FALSE(a->SameSharedSettings(b));
    b.TakeSharedSettings(*a);
    EXPECT_TRUE(a->SameSharedSettings(b));
    EXPECT_TRUE(b.szName.empty()) << "the name is not a shared setting";

    struct Change {
        const char* what;
        void (*apply)(CSet&);
        bool same;
    };
    // A row with same set to false must break equality. Case is ignored in the path, domain and
    // member name, and the set's name and ipFrom take no part. The sample's fTcpIp is 0x12, so
    // 0x02 drops just the prompt bit, and that counts as a difference.
    const Change changes[] = {
        {"path case", [](CSet& s) { s.imgBase.szPath.assign("..\\images\\base1.img"); }, true},
        {"domain case", [](CSet& s) { s.szTcpDomain.assign("LAB.EXAMPLE"); }, true},
        {"member name case", [](CSet& s) { s.szMemberOf.assign("engineering"); }, true},
        {"name", [](CSet& s) { s.szName.assign("other"); }, true},
        {"ipFrom",
         [](CSet& s) {
             s.ipFrom = IpAddress{{1, 2, 3, 4}};
         },
         true},
        {"prompt bit", [](CSet& s) { s.fTcpIp = 0x02; }, false},
        {"netmask",
         [](CSet& s) {
             s.ipNetmask = IpAddress{{255, 0, 0, 0}};
         },
         false},
        {"third dns", [](CSet& s) { s.ipDns[2] = IpAddress{}; }, false},
        {"wins", [](CSet& s) { s.ipWins[1] = IpAddress{}; }, false},
        {"context", [](CSet& s) { s.szContext.assign("O=Other"); }, false},
        {"login scripts", [](CSet& s) { s.bLoginScripts = 0; }, false},
        {"member of", [](CSet& s) { s.nMemberOf = 2; }, false},
    };
    for (const Change& c : changes) {
        // A new set for each row keeps the changes from adding up and hiding one another.
        CSet x;
        x.TakeSharedSettings(*a);
        c.apply(x);
        EXPECT_EQ(a->SameSharedSettings(x), c.same) << c.what;
    }
}

TEST(Records, FindComputerByIdentity) {
    auto set = test::makeSampleSet(3);
    const Uid id = set->lstComputers[2].uid;
    // The result points at the list's own element, not at a copy; an unknown uid gives null.
    EXPECT_EQ(set->findComputer(id), &set->lstComputers[2]);
    EXPECT_EQ(set->findComputer(Uid{1, 1, 1}), nullptr);
}

// Both conditions must hold: bSlave is 0 and the code is one that shows. kSending appears with
// both values of bSlave to prove that a slave's status is not shown.
TEST(StatusCodes, TheConsoleShowsAMastersStatusWhileItsCodeIsOdd) {
    struct Case {
        std::int32_t bSlave;
        std::uint8_t code;
        bool shows;
    };
    const Case cases[] = {
        {0, status_code::kMasterServing, true},
        {0, status_code::kSending, true},
        {0, status_code::kAwaitingReports, true},
        {0, status_code::kFailed, true},
        {0, status_code::kNone, false},
        {0, status_code::kFinished, false},
        {0, status_code::kWaitingForClient, false},
        {1, status_code::kSending, false},
    };
    for (const Case& c : cases) {
        CStatus st;
        st.bSlave = c.bSlave;
        st.fStatus = c.code;
        // The code is cast to int because streaming a std::uint8_t prints a character.
        EXPECT_EQ(st.showsMasterStatus(), c.shows)
            << "bSlave " << c.bSlave << ", code " << int(c.code);
    }
}

} // namespace
} // namespace obrix
