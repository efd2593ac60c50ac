/*
 * Checks the status report a master leaves in the queue directory, from its bytes to its effect on
 * a job. The first tests fix the file layout and the refusal of damaged input, using sampleReport
 * for contents and bytesOf for the written form. ApplyTest then feeds reports to ApplyMasterStatus
 * and follows two separate places in the job: the status block of a computer and the entry with
 * the same uid. The last group works on real files in a temporary queue directory, deleting them
 * by job or rewriting one to ask for an abort.
 */
#include "base/RetryingOpen.h"
#include "core/queue/QueueTestData.h"
#include "monitor/MasterStatus.h"
#include "monitor/StatusFiles.h"
#include "queue/JobQueue.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace obrix;
using namespace obrix::test;

namespace {

// Gives the fields recognisable values, so that swapped or shifted ones show up in the byte
// checks. Client uids start at 100 and failed ones at 200, which tells the two lists apart.
CMasterStatus sampleReport(std::size_t clients, std::size_t failed) {
    CMasterStatus m;
    m.uidMaster = {0x3A2B1C0D, 500, 1};
    m.uidJob = {0x11223344, 5, 6};
    m.abReserved = {0xDE, 0xAD, 0xBE, 0xEF};
    m.bContinue = 1;
    m.bPingClients = 3;
    m.nMaxBandwidth = 100;
    m.nPart = 2;
    m.pctPartComplete = 40;
    m.pctTotComplete = 70;
    m.nBcastSpeed = 0x1234;
    m.status.bSlave = 0;
    m.status.fStatus = 7;
    m.status.pctComplete = 70;
    m.status.szStatus.assign("Sending partition 2");
    for (std::size_t i = 0; i < clients; ++i)
        m.lstClients.push_back({std::uint32_t(100 + i), 1, 2});
    for (std::size_t i = 0; i < failed; ++i)
        m.lstFailed.push_back({std::uint32_t(200 + i), 3, 4});
    return m;
}

std::string bytesOf(const CMasterStatus& m) {
    ByteWriter w;
    // EXPECT and not ASSERT, because an ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(m.write(w));
    return w.take();
}

TEST(MasterStatusFile, SizesAndOffsets) {
    // With both lists empty there are 121 bytes of fixed fields and two 2-byte counts. A uid adds
    // 8 bytes, so two clients and one failed give 125 + 3 * 8 = 149.
    EXPECT_EQ(bytesOf(sampleReport(0, 0)).size(), 125u);
    const std::string b = bytesOf(sampleReport(2, 1));
    ASSERT_EQ(b.size(), 149u);
    EXPECT_EQ(u32At(b, 0), 0x3A2B1C0Du);
    EXPECT_EQ(u32At(b, 8), 0x11223344u);
    EXPECT_EQ(b.substr(16, 4), "\xDE\xAD\xBE\xEF");
    EXPECT_EQ(u32At(b, 20), 1u);
    EXPECT_EQ(u32At(b, 24), 3u);
    // Bandwidth 100 in two bytes, low byte first, then part 2, 40 and 70 percent in one byte each,
    // and the speed 0x1234 in two.
    EXPECT_EQ(b.substr(28, 7), std::string("\x64\x00\x02\x28\x46\x34\x12", 7));
    EXPECT_EQ(u32At(b, 35), 0u); // the master's bSlave
    EXPECT_EQ(std::uint8_t(b[39]), 7);
    // Built from a pointer, so the text ends at the first zero byte and not at the end of its
    // field.
    EXPECT_EQ(std::string(b.data() + 41), "Sending partition 2");
    // The client count sits at 121 and its uids at 123 and 131. The failed count follows directly
    // at 139, so its offset moves with the number of clients.
    EXPECT_EQ(b.substr(121, 2), std::string("\x02\x00", 2));
    EXPECT_EQ(u32At(b, 123), 100u);
    EXPECT_EQ(u32At(b, 131), 101u);
    EXPECT_EQ(b.substr(139, 2), std::string("\x01\x00", 2));
    EXPECT_EQ(u32At(b, 141), 200u);
}

TEST(MasterStatusFile, ReadGivesBackEveryField) {
    const CMasterStatus m = sampleReport(3, 2);
    const std::string b = bytesOf(m);
    CMasterStatus back;
    back.lstClients.push_back({9, 9, 9}); // emptied by the read
    ByteReader r(b.data(), b.size());
    ASSERT_TRUE(back.read(r));
    EXPECT_EQ(back, m);
}

// Cut or lying files are refused; the list uids read so far remain, but a
// report caught half-written never reads as whole.
TEST(MasterStatusFile, DamagedFilesAreRefused) {
    const std::string good = bytesOf(sampleReport(2, 2));
    struct Case {
        const char* what;
        std::string bytes;
        std::size_t clientsKept;
    };
    // Announces 65,535 clients but carries 16 bytes, enough for two uids. The read must stop at
    // the end of the data and report failure.
    std::string hugeCounts = good.substr(0, 121) + "\xFF\xFF" + std::string(16, '\x01');
    const Case cases[] = {
        {"empty", "", 0},
        {"cut in the fixed part", good.substr(0, 60), 0},
        {"without the counts", good.substr(0, 121), 0},
        {"cut in the clients", good.substr(0, 131), 1},
        {"without the failed count", good.substr(0, 139), 2},
        {"cut in the failed", good.substr(0, 150), 2},
        {"counts beyond the file", hugeCounts, 2},
    };
    // The kept counts follow from the layout: a cut at 131 leaves one whole uid after the count at
    // 121, a cut at 139 leaves both. At 150 the clients are complete and the second failed uid is
    // cut after one byte, which still refuses the report.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CMasterStatus back;
        ByteReader r(c.bytes.data(), c.bytes.size());
        EXPECT_FALSE(back.read(r));
        EXPECT_EQ(back.lstClients.size(), c.clientsKept);
    }
}

TEST(MasterStatusFile, SerializeNeedsAGoodStream) {
    CMasterStatus m = sampleReport(1, 0);
    EXPECT_FALSE(m.serialize(nullptr, CMasterStatus::Direction::Read));
    EXPECT_FALSE(m.serialize(nullptr, CMasterStatus::Direction::Write));
    FilePtr f(std::tmpfile());
    ASSERT_TRUE(f);
    ASSERT_TRUE(m.serialize(f.get(), CMasterStatus::Direction::Write));
    // Moves back to the start, and C also requires a repositioning between writing to a stream and
    // reading from it.
    std::rewind(f.get());
    CMasterStatus back;
    ASSERT_TRUE(back.serialize(f.get(), CMasterStatus::Direction::Read));
    EXPECT_EQ(back, m);
    // A stream opened for writing only is in error after a read.
    FilePtr w(std::fopen("/dev/null", "wb"));
    ASSERT_TRUE(w);
    // Reading from a write-only stream sets its error flag. The write below must then be refused,
    // although /dev/null itself would accept the bytes.
    std::fgetc(w.get());
    EXPECT_FALSE(back.serialize(w.get(), CMasterStatus::Direction::Write));
}

TEST(MasterStatusFile, FileWithoutPathIsNamedFromTheMaster) {
    TempDir dir;
    CJobQueue queue(dir.path()); // makes the queue directory
    CMasterStatus m = sampleReport(2, 1);
    ASSERT_TRUE(m.writeFile(dir.path()));
    // The name joins the low 16 bits of the master's seconds with its milliseconds, in hex:
    // 0x3A2B1C0D gives 1C0D and 500 gives 01F4. The path made this way is also stored in the
    // report.
    EXPECT_EQ(m.szPath, (dir / "jobqueue" / "1C0D01F4.zst").string());
    EXPECT_EQ(readBytes(m.szPath).size(), 149u);
    CMasterStatus back(m.szPath);
    ASSERT_TRUE(back.readFile());
    EXPECT_EQ(back, m);
    CMasterStatus missing((dir / "jobqueue" / "none.zst").string());
    EXPECT_FALSE(missing.readFile());
}

TEST(MasterStatusRecord, ResetKeepsIdentityReservedAndLists) {
    CMasterStatus m = sampleReport(2, 1);
    m.szPath = "x";
    const CMasterStatus before = m;
    m.reset();
    EXPECT_TRUE(m.szPath.empty());
    EXPECT_EQ(m.uidMaster, before.uidMaster);
    EXPECT_EQ(m.uidJob, before.uidJob);
    EXPECT_EQ(m.abReserved, before.abReserved);
    EXPECT_EQ(m.lstClients, before.lstClients);
    EXPECT_EQ(m.lstFailed, before.lstFailed);
    // Stays 1 while the numbers below go to 0, because 0 in this field is what RequestAbort
    // writes.
    EXPECT_EQ(m.bContinue, 1);
    EXPECT_EQ(m.bPingClients, 0);
    EXPECT_EQ(m.nMaxBandwidth, 0);
    EXPECT_EQ(m.nPart, 0);
    EXPECT_EQ(m.pctTotComplete, 0);
    EXPECT_EQ(m.nBcastSpeed, 0);
    EXPECT_EQ(m.status, CStatus());
    CMasterStatus copy;
    // copyFrom has to replace this entry; appending to it would make the comparison fail.
    copy.lstClients.push_back({1, 1, 1});
    copy.copyFrom(before);
    EXPECT_EQ(copy, before);
}

// --- applying a report to a job ---

class ApplyTest : public ::testing::Test {
protected:
    // Must stay declared before job, whose initializer reads it. The helpers below reach into
    // job.set and not into this set, since that is where reports are applied.
    std::unique_ptr<CSet> set = plainSet(4);
    CJob job{*set};
    CComputer& pc(std::size_t i) { return job.set.lstComputers[i]; }
    CJobIndex& entry(std::size_t i) { return job.lstEntries[i]; }
    CMasterStatus report;

    void SetUp() override {
        // Comes first because entry(i) and the entry checks need the list to be filled, with entry
        // i belonging to computer i.
        job.BuildEntries();
        report.uidMaster = pc(0).uid;
        report.uidJob = job.uid;
        report.status.bSlave = 0;
        report.status.fStatus = 7;
        report.status.pctComplete = 30;
        report.status.szStatus.assign("Sending");
        report.szPath = "/q/jobqueue/1.zst";
        // Computer 3 is left out on purpose, so a test can see that a computer the report does not
        // name stays untouched.
        report.lstClients = {pc(1).uid, pc(2).uid};
    }
};

TEST_F(ApplyTest, NoMatchingMasterChangesNothing) {
    report.uidMaster = NewUid();
    const std::uint8_t before = job.fStatus;
    EXPECT_FALSE(ApplyMasterStatus(report, job));
    EXPECT_EQ(job.fStatus, before);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(pc(i).status, CStatus());
        EXPECT_EQ(entry(i).fStatus, 0);
    }
}

TEST_F(ApplyTest, ServingMasterConnectsItsClients) {
    ASSERT_TRUE(ApplyMasterStatus(report, job));
    EXPECT_EQ(pc(0).status.bSlave, 0);
    EXPECT_EQ(pc(0).status.szStatus.str(), "Sending");
    EXPECT_EQ(pc(0).masterStatus(), report);
    EXPECT_EQ(entry(0).fStatus, 7);
    // With the master at status 7, its clients take over its code and percentage but get a fixed
    // text of their own, and are marked as slaves.
    for (std::size_t i : {1, 2}) {
        EXPECT_EQ(pc(i).status.bSlave, 1);
        EXPECT_EQ(pc(i).status.fStatus, 7);
        EXPECT_EQ(pc(i).status.pctComplete, 30);
        EXPECT_EQ(pc(i).status.szStatus.str(), "Connected to Master");
        EXPECT_EQ(entry(i).fStatus, 7);
    }
    EXPECT_EQ(pc(3).status, CStatus());
    EXPECT_EQ(job.fStatus, JOB_READY | JOB_PROCESSING);
}

TEST_F(ApplyTest, MasterNotServingPassesItsOwnStatus) {
    // With any code but 7 tried here, the fixed text is not used and the clients show the master's
    // own words.
    report.status.fStatus = 3;
    ASSERT_TRUE(ApplyMasterStatus(report, job));
    EXPECT_EQ(pc(1).status.szStatus.str(), "Sending");
    EXPECT_EQ(pc(1).status.pctComplete, 30);
    EXPECT_EQ(pc(1).status.fStatus, 3);

    // Without an entry for the master, clients keep the master's text too.
    job.lstEntries.remove(&entry(0));
    report.status.fStatus = 7;
    ASSERT_TRUE(ApplyMasterStatus(report, job));
    EXPECT_EQ(pc(1).status.szStatus.str(), "Sending");
}

// A client's own state (from the job file) stays; the master's copy fills
// only a block without one, and follows the master's later reports there.
TEST_F(ApplyTest, AClientsOwnStateIsKept) {
    pc(1).status.fStatus = 3;
    pc(1).status.pctComplete = 40;
    pc(1).status.szStatus.assign("Receiving partition 1 of 2");
    const CStatus own = pc(1).status;
    ASSERT_TRUE(ApplyMasterStatus(report, job));
    EXPECT_EQ(pc(1).status, own);
    // The entry takes the master's code even though the computer's own status block is left alone;
    // the two are updated by different rules.
    EXPECT_EQ(entry(1).fStatus, 7);
    EXPECT_EQ(pc(2).status.szStatus.str(), "Connected to Master");

    report.status.pctComplete = 55;
    ASSERT_TRUE(ApplyMasterStatus(report, job));
    EXPECT_EQ(pc(1).status, own);
    // Computer 2 had no state of its own, so its block was filled by the first report and goes on
    // following the master, here from 30 to 55.
    EXPECT_EQ(pc(2).status.pctComplete, 55);
    report.status.fStatus = 3;
    ASSERT_TRUE(ApplyMasterStatus(report, job));
    EXPECT_EQ(pc(2).status.szStatus.str(), "Sending");
    EXPECT_EQ(pc(1).status, own);
}

TEST_F(ApplyTest, FailedClientsAndEntriesWithoutComputer) {
    // Computer 2 is now in both lists, and the checks below expect the failure to win over the
    // connection.
    report.lstFailed = {pc(2).uid, pc(3).uid};
    pc(3).status.fStatus = 0xFF;
    pc(3).status.szStatus.assign("Disk error");
    // An entry whose computer is not in the set still follows the master.
    const Uid orphan = NewUid();
    auto e = std::make_unique<CJobIndex>();
    e->uid = orphan;
    job.lstEntries.append(e);
    report.lstClients.push_back(orphan);

    ASSERT_TRUE(ApplyMasterStatus(report, job));
    EXPECT_EQ(pc(2).status.fStatus, 0xFF);
    EXPECT_EQ(pc(2).status.szStatus.str(), "Error during Imaging process");
    EXPECT_EQ(pc(2).status.bSlave, 1);
    EXPECT_EQ(entry(2).fStatus, 0xFF);
    EXPECT_EQ(pc(3).status.szStatus.str(), "Disk error"); // failed already: kept
    // The appended entry has index 4, after those of the four computers. It is matched by uid
    // alone, as no computer carries it.
    EXPECT_EQ(entry(4).fStatus, 7);
    EXPECT_EQ(job.fStatus, JOB_READY | JOB_PROCESSING | JOB_FAILED);
}

// --- deleting status files ---

class DeleteStatusTest : public ::testing::Test {
protected:
    TempDir dir;
    // Declared after dir because it is built from its path; its constructor makes the jobqueue
    // directory that the helpers write into.
    CJobQueue queue{dir.path()};
    std::filesystem::path q(const char* name) { return dir / "jobqueue" / name; }
    // Writes a report that differs from a default one only in its job uid and path, the job uid
    // being what deletion by job goes by.
    void writeReport(const char* name, const Uid& job) {
        CMasterStatus m;
        m.uidJob = job;
        m.szPath = q(name).string();
        ASSERT_TRUE(m.writeFile());
    }
};

TEST_F(DeleteStatusTest, WithoutAJobEveryStatusFileGoes) {
    // Without a job the contents do not matter: this file goes although it is no valid report. The
    // .zqj file and the directory with the matching ending stay.
    writeBytes(q("a.zst"), "unreadable");
    writeReport("b.zst", NewUid());
    writeBytes(q("keep.zqj"), "x");
    std::filesystem::create_directory(q("dir.zst"));
    EXPECT_TRUE(DeleteStatusFiles(nullptr, dir.path()));
    EXPECT_FALSE(std::filesystem::exists(q("a.zst")));
    EXPECT_FALSE(std::filesystem::exists(q("b.zst")));
    EXPECT_TRUE(std::filesystem::exists(q("keep.zqj")));
    EXPECT_TRUE(std::filesystem::exists(q("dir.zst")));
    EXPECT_FALSE(DeleteStatusFiles(nullptr, dir.path())); // nothing left to delete
}

TEST_F(DeleteStatusTest, WithAJobOnlyItsReadableFilesGo) {
    CJob job;
    job.uid = {0x50000000, 10, 1};
    // Differs from the job's uid in the seconds alone, so a comparison of just milliseconds and
    // sequence would wrongly delete its file.
    const Uid sameButTime{0x50000001, 10, 1};
    writeReport("mine.zst", job.uid);
    writeReport("other.zst", sameButTime);
    // A report with empty lists has 125 bytes, so 100 cannot be read whole. The file stays even
    // though the job uid lies within the part that is left.
    writeBytes(q("torn.zst"), readBytes(q("mine.zst")).substr(0, 100));
    EXPECT_TRUE(DeleteStatusFiles(&job, dir.path()));
    EXPECT_FALSE(std::filesystem::exists(q("mine.zst")));
    EXPECT_TRUE(std::filesystem::exists(q("other.zst")));
    EXPECT_TRUE(std::filesystem::exists(q("torn.zst")));
    EXPECT_FALSE(DeleteStatusFiles(&job, dir.path()));
}

TEST_F(DeleteStatusTest, RelativeToTheCurrentDirectoryByDefault) {
    writeBytes(q("a.zst"), "x");
    // Has to be in place before the call, which is given no directory and works from the current
    // one.
    ScopedCurrentDir cwd(dir.path());
    EXPECT_TRUE(DeleteStatusFiles(nullptr));
    EXPECT_FALSE(std::filesystem::exists(q("a.zst")));
}

TEST_F(DeleteStatusTest, AbortRewritesTheReportWithContinueZero) {
    auto set = plainSet(1);
    CComputer& master = set->lstComputers[0];
    master.masterStatus() = sampleReport(2, 0);
    master.masterStatus().szPath = q("m.zst").string();
    // Junk on disk shows that the abort does not read the file back: the rewritten report comes
    // from the copy held in memory, with bContinue set to 0 and the clients and reserved bytes
    // carried over.
    writeBytes(q("m.zst"), "whatever the master wrote since");
    ASSERT_TRUE(RequestAbort(master));
    CMasterStatus back(q("m.zst").string());
    ASSERT_TRUE(back.readFile());
    EXPECT_EQ(back.bContinue, 0);
    EXPECT_EQ(back.lstClients, master.masterStatus().lstClients);
    EXPECT_EQ(back.abReserved, master.masterStatus().abReserved);
}

} // namespace
