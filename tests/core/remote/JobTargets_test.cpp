/*
 * Follows a reboot request from the entries of a job to the datagrams handed to a recording
 * transport. JobTargetSource looks up each selected uid among the job's entries, and uids without
 * a usable address are counted as skipped instead of being sent to. The request context ties
 * together source, password check, transport and counts.
 */
#include "RemoteFakes.h"

#include "queue/Job.h"
#include "remote/JobTargets.h"
#include "remote/RemoteDatagram.h"
#include "remote/RemoteProcedures.h"

#include <gtest/gtest.h>

#include <memory>

namespace obrix {
namespace {

class AlwaysOk final : public PasswordCheck {
public:
    bool ask() override { return true; }
};

void addEntry(CJob& job, Uid uid, NetworkNumber net, NodeAddress node) {
    auto e = std::make_unique<CJobIndex>();
    e->uid = uid;
    e->netAddr = net;
    e->nodeAddr = node;
    job.lstEntries.append(std::move(e));
}

TEST(JobTargetSource, TakesTheEntriesAddressesAsStored) {
    CJob job;
    const Uid a{1, 0, 0}, b{2, 0, 0}, cleared{3, 0, 0};
    addEntry(job, a, {10, 1, 0, 255}, test::node(1));
    addEntry(job, b, {10, 2, 0, 255}, test::node(2));
    // Entries cleared by the console, or never served by the master, hold
    // no address: they are skipped rather than broadcast to everybody.
    addEntry(job, cleared, {0xFF, 0xFF, 0xFF, 0xFF}, test::node(3));
    const Uid unserved{4, 0, 0};
    addEntry(job, unserved, {0, 0, 0, 0}, test::node(4));

    // The entry for b is found by uid, not by position, and an unknown uid gives no target.
    JobTargetSource source(job);
    auto t = source.targetFor(b);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->netAddr, (NetworkNumber{10, 2, 0, 255}));
    EXPECT_EQ(t->nodeAddr, test::node(2));
    EXPECT_FALSE(source.targetFor(Uid{9, 0, 0}));

    test::RecordingTransport transport;
    AlwaysOk ok;
    // Of these four only a has an address: cleared holds all 0xFF, unserved all zeros, and uid 9
    // is not in the job. That makes one addressed and three skipped.
    std::vector<Uid> selected{cleared, Uid{9, 0, 0}, a, unserved};
    RemoteRequestCounts counts;
    RemoteRequestContext context{source, ok, transport, transport.pause()};
    context.counts = &counts;
    ASSERT_EQ(runRebootRequest(selected, context), RemoteRequestResult::Sent);
    auto d = transport.datagrams();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0]->network, (NetworkNumber{10, 1, 0, 255}));
    EXPECT_EQ(d[0]->datagram.at(remote_layout::kCountOffset), 1);
    EXPECT_EQ(counts.addressed, 1u);
    EXPECT_EQ(counts.skipped, 3u);
    EXPECT_FALSE(counts.authenticated);
    EXPECT_EQ(remoteSkippedText(counts.skipped),
              "3 computers were skipped: no network address is recorded for them (not served "
              "by the master yet, or status cleared).");
    EXPECT_EQ(remoteSkippedText(0), "");

    // Nothing left to address: nothing is sent.
    test::RecordingTransport none;
    std::vector<Uid> onlyCleared{cleared, unserved};
    RemoteRequestContext nothing{source, ok, none, none.pause()};
    nothing.counts = &counts;
    // The result is Sent even though no datagram went out, so a caller has to look at the counts.
    // They start afresh on each run: skipped is 2 here, not 3 + 2.
    ASSERT_EQ(runRebootRequest(onlyCleared, nothing), RemoteRequestResult::Sent);
    EXPECT_TRUE(none.events.empty());
    EXPECT_EQ(counts.skipped, 2u);
}

} // namespace
} // namespace obrix
