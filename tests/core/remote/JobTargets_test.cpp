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
    // An entry cleared by the console still goes out as it stands.
    addEntry(job, cleared, {0xFF, 0xFF, 0xFF, 0xFF}, test::node(3));

    JobTargetSource source(job);
    auto t = source.targetFor(b);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->netAddr, (NetworkNumber{10, 2, 0, 255}));
    EXPECT_EQ(t->nodeAddr, test::node(2));
    EXPECT_FALSE(source.targetFor(Uid{9, 0, 0}));

    test::RecordingTransport transport;
    AlwaysOk ok;
    std::vector<Uid> selected{cleared, Uid{9, 0, 0}, a};
    ASSERT_EQ(runRebootRequest(selected, {source, ok, transport, transport.pause()}),
              RemoteRequestResult::Sent);
    auto d = transport.datagrams();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0]->network, (NetworkNumber{10, 1, 0, 255}));
    EXPECT_EQ(d[1]->network, (NetworkNumber{0xFF, 0xFF, 0xFF, 0xFF}));
}

} // namespace
} // namespace obrix
