/*
 * Builds a CSet whose contents depend only on the requested computer count, and compares two sets
 * field by field through gtest. Small integers seed the nested images and computers, so a swapped
 * or lost element shows up as a mismatch. The comparison follows the same nesting, from the set
 * down to images, partitions and computers, and labels a nested failure with the element it came
 * from. A field added to the model needs both a value in the builder and a check in the
 * comparison, or its loss goes unnoticed.
 */
#include "support/SampleSets.h"

#include <gtest/gtest.h>

#include <string>

namespace obrix::test {

namespace {

// The seed keeps images apart: 20 gives tmCreated the values 200 to 208 and 21 starts at 210, so
// the nine entries do not overlap. In abReserved neighbouring seeds share values but differ at
// each index. Seed 88 is the highest that fits there without wrapping, as 0xA0 + 88 + 7 is 255.
void fillImage(CImageRef& img, int seed, int partitions) {
    img.szPath.assign("..\\IMAGES\\BASE" + std::to_string(seed) + ".IMG");
    img.bReservedA = std::uint8_t(seed + 1);
    img.bReservedB = std::uint8_t(seed + 2);
    img.bReservedC = std::uint8_t(seed + 3);
    for (int i = 0; i < 9; ++i)
        img.tmCreated[i] = seed * 10 + i;
    img.szSwitches.assign("/x" + std::to_string(seed));
    for (int i = 0; i < 8; ++i)
        img.abReserved[i] = std::uint8_t(0xA0 + seed + i);
    img.nOrigDriveSize = std::uint16_t(4000 + seed);
    img.nMinDriveSize = std::uint16_t(1000 + seed);
    // Partition 0 is FAT16, not resizeable and sized by percent; partition 1 is NTFS with both
    // flags the other way round, so an image needs two partitions to cover both values of each
    // flag.
    for (int p = 0; p < partitions; ++p) {
        auto e = std::make_unique<CPartitionEntry>();
        e->nPartNum = std::uint8_t(p + 1);
        e->bSystemID = std::uint8_t(0x06 + p);
        e->szType.assign(p ? "NTFS  " : "FAT16 ");
        e->bResizeable = std::uint8_t(p % 2);
        e->nOrigSize = std::int16_t(100 + p);
        e->nMinSize = std::int16_t(50 + p);
        e->nMaxSize = std::int16_t(2000 + p);
        e->nNewSize = std::int16_t(300 + p);
        e->nPercent = std::uint16_t(30 + p);
        e->bByPercent = std::uint8_t(p % 2 ? 0 : 1);
        for (int i = 0; i < 8; ++i)
            e->abReserved[i] = std::uint8_t(0x10 * p + i);
        img.lstPartitions.append(e);
    }
}

void fillComputer(CComputer& c, int n) {
    const std::string s = std::to_string(n);
    c.szAlias.assign("alias" + s);
    c.szName.assign("PC" + s);
    c.szUserName.assign("user" + s);
    c.szCompany.assign("company" + s);
    c.szProductId.assign("12345-OEM-" + s);
    c.netAddr = IpAddress{{10, 0, std::uint8_t(n >> 8), std::uint8_t(n)}};
    c.szHostName.assign("host" + s);
    // The remainders keep these fields small, so they can repeat between computers: 1 and 15 both
    // give fStatus 1. For 9999 they are 1, 3 and 99.
    c.status.bSlave = n % 2;
    c.status.fStatus = std::uint8_t(n % 7);
    c.status.pctComplete = std::uint8_t(n % 100);
    c.status.szStatus.assign("Status " + s);
}

} // namespace

std::unique_ptr<CSet> makeSampleSet(int computers) {
    auto set = std::make_unique<CSet>();
    for (int i = 0; i < 16; ++i)
        set->abReserved[i] = std::uint8_t(0xE0 + i);
    set->szName.assign("Lab Computers");
    set->fLicensing = 0x11;
    set->nMemberOf = 1;
    set->szMemberOf.assign("ENGINEERING");
    set->fTcpIp = 0x12;
    set->ipFrom = IpAddress{{192, 168, 1, 10}};
    set->ipTo = IpAddress{{192, 168, 1, 99}};
    set->ipNetmask = IpAddress{{255, 255, 255, 0}};
    set->ipGateway = IpAddress{{192, 168, 1, 1}};
    set->szTcpDomain.assign("lab.example");
    set->ipDns = {IpAddress{{192, 168, 1, 2}}, IpAddress{{192, 168, 1, 3}},
                  IpAddress{{192, 168, 1, 4}}};
    set->ipWins = {IpAddress{{192, 168, 1, 5}}, IpAddress{{192, 168, 1, 6}}};
    set->fNwClient = 0x01;
    set->szPrefServer.assign("NWSERVER");
    set->szPrefTree.assign("NWTREE");
    set->szContext.assign("OU=Lab.O=Example");
    set->bPrefTree = 1;
    set->bLoginScripts = 1;
    set->fCompName = 0x02;
    set->szFixedText.assign("LAB");
    set->nRangeStart = 7;
    set->bAppend = 0;
    set->bNumericRange = 0;
    // Seeds 1, 20, 21 and 40 go to the base image, the two images of the set and the first
    // computer's image, so an image that ends up in the wrong list has the wrong values.
    fillImage(set->imgBase, 1, 3);
    for (int i = 0; i < 2; ++i) {
        auto img = std::make_unique<CImageRef>();
        fillImage(*img, 20 + i, i + 1);
        set->lstImages.append(img);
    }
    // The numbered computers start at 1, so 9999 keeps this entry's names apart from theirs for
    // any count below 9999.
    fillComputer(set->compNext, 9999);
    for (int i = 0; i < computers; ++i) {
        auto c = std::make_unique<CComputer>();
        fillComputer(*c, i + 1);
        // One computer gets an image and the rest keep an empty list, so a count of at least two
        // covers both cases.
        if (i == 0) {
            auto img = std::make_unique<CImageRef>();
            fillImage(*img, 40, 2);
            c->lstImages.append(img);
        }
        set->lstComputers.append(c);
    }
    return set;
}

namespace {

void expectSameImage(const CImageRef& a, const CImageRef& b, const std::string& where) {
    SCOPED_TRACE(where);
    EXPECT_EQ(a.szPath, b.szPath);
    EXPECT_EQ(a.bReservedA, b.bReservedA);
    EXPECT_EQ(a.bReservedB, b.bReservedB);
    EXPECT_EQ(a.bReservedC, b.bReservedC);
    EXPECT_EQ(a.tmCreated, b.tmCreated);
    EXPECT_EQ(a.szSwitches, b.szSwitches);
    EXPECT_EQ(a.abReserved, b.abReserved);
    EXPECT_EQ(a.nOrigDriveSize, b.nOrigDriveSize);
    EXPECT_EQ(a.nMinDriveSize, b.nMinDriveSize);
    // A failed ASSERT returns from this function only: it keeps the loop from indexing past the
    // shorter list, and the caller goes on with its next check.
    ASSERT_EQ(a.lstPartitions.size(), b.lstPartitions.size());
    for (std::size_t i = 0; i < a.lstPartitions.size(); ++i) {
        // Copies, so that bSegNum can be levelled without touching the const inputs before the
        // entries are compared whole.
        CPartitionEntry x = a.lstPartitions[i];
        CPartitionEntry y = b.lstPartitions[i];
        x.bSegNum = y.bSegNum = 0; // not stored
        EXPECT_EQ(x, y) << "partition " << i;
    }
}

void expectSameComputer(const CComputer& a, const CComputer& b, const std::string& where) {
    SCOPED_TRACE(where);
    EXPECT_EQ(a.uid, b.uid);
    EXPECT_EQ(a.szAlias, b.szAlias);
    EXPECT_EQ(a.szName, b.szName);
    EXPECT_EQ(a.szUserName, b.szUserName);
    EXPECT_EQ(a.szCompany, b.szCompany);
    EXPECT_EQ(a.szProductId, b.szProductId);
    EXPECT_EQ(a.netAddr, b.netAddr);
    EXPECT_EQ(a.szHostName, b.szHostName);
    EXPECT_EQ(a.status, b.status);
    ASSERT_EQ(a.lstImages.size(), b.lstImages.size());
    // The label grows on the way down, so a failure here is traced as, for example, "computer 0
    // image 0".
    for (std::size_t i = 0; i < a.lstImages.size(); ++i)
        expectSameImage(a.lstImages[i], b.lstImages[i], where + " image " + std::to_string(i));
}

} // namespace

// EXPECT checks carry on after a mismatch, so one call can report several fields. A differing list
// size ends the function instead: if lstImages differs in length, no entry of lstComputers is
// compared.
void expectSameStoredFields(const CSet& a, const CSet& b) {
    EXPECT_EQ(a.nVersion, b.nVersion);
    EXPECT_EQ(a.abReserved, b.abReserved);
    EXPECT_EQ(a.uid, b.uid);
    EXPECT_EQ(a.szName, b.szName);
    EXPECT_EQ(a.fLicensing, b.fLicensing);
    EXPECT_EQ(a.nMemberOf, b.nMemberOf);
    EXPECT_EQ(a.szMemberOf, b.szMemberOf);
    EXPECT_EQ(a.fTcpIp, b.fTcpIp);
    EXPECT_EQ(a.ipFrom, b.ipFrom);
    EXPECT_EQ(a.ipTo, b.ipTo);
    EXPECT_EQ(a.ipNetmask, b.ipNetmask);
    EXPECT_EQ(a.ipGateway, b.ipGateway);
    EXPECT_EQ(a.szTcpDomain, b.szTcpDomain);
    EXPECT_EQ(a.ipDns, b.ipDns);
    EXPECT_EQ(a.ipWins, b.ipWins);
    EXPECT_EQ(a.fNwClient, b.fNwClient);
    EXPECT_EQ(a.szPrefServer, b.szPrefServer);
    EXPECT_EQ(a.szPrefTree, b.szPrefTree);
    EXPECT_EQ(a.szContext, b.szContext);
    EXPECT_EQ(a.bPrefTree, b.bPrefTree);
    EXPECT_EQ(a.bLoginScripts, b.bLoginScripts);
    EXPECT_EQ(a.fCompName, b.fCompName);
    EXPECT_EQ(a.szFixedText, b.szFixedText);
    EXPECT_EQ(a.nRangeStart, b.nRangeStart);
    EXPECT_EQ(a.bAppend, b.bAppend);
    EXPECT_EQ(a.bNumericRange, b.bNumericRange);
    expectSameImage(a.imgBase, b.imgBase, "imgBase");
    expectSameComputer(a.compNext, b.compNext, "compNext");
    ASSERT_EQ(a.lstImages.size(), b.lstImages.size());
    for (std::size_t i = 0; i < a.lstImages.size(); ++i)
        expectSameImage(a.lstImages[i], b.lstImages[i], "lstImages " + std::to_string(i));
    ASSERT_EQ(a.lstComputers.size(), b.lstComputers.size());
    for (std::size_t i = 0; i < a.lstComputers.size(); ++i)
        expectSameComputer(a.lstComputers[i], b.lstComputers[i],
                           "computer " + std::to_string(i));
}

} // namespace obrix::test
