/*
 * Runs the reboot and execute requests from a selection of computers to the recorded datagrams,
 * with scripted answers in place of the user. A request asks for the password, then, for execute,
 * the command line, and only then sends to the selected computers found in the target list. The
 * fakes count how often they were asked, which lets the tests prove that a cancelled step stops
 * the later ones. The last two tests cover EntryPasswordCheck, which repeats the password question
 * until the answer is right or the user cancels.
 */
#include "RemoteFakes.h"

#include "remote/ConsolePassword.h"
#include "remote/PasswordArea.h"
#include "remote/RemoteDatagram.h"
#include "remote/RemoteProcedures.h"
#include "support/ScriptedPrompt.h"

#include <gtest/gtest.h>

#include <deque>

namespace obrix {
namespace {

using test::node;
using test::RecordingTransport;
using test::ScriptedPrompt;

// Gives the same answer every time, so one object can serve several requests.
class ScriptedCheck final : public PasswordCheck {
public:
    explicit ScriptedCheck(bool answer) : m_answer(answer) {}
    bool ask() override {
        ++asked;
        return m_answer;
    }
    int asked = 0;

private:
    bool m_answer;
};

// An empty optional stands for a cancelled prompt, an empty string for one confirmed without text;
// the requests report the two differently.
class ScriptedCommandPrompt final : public CommandLinePrompt {
public:
    explicit ScriptedCommandPrompt(std::optional<std::string> answer) : m_answer(answer) {}
    std::optional<std::string> chooseCommandLine() override {
        ++asked;
        return m_answer;
    }
    int asked = 0;

private:
    std::optional<std::string> m_answer;
};

class ScriptedEntry final : public PasswordEntry {
public:
    std::optional<std::string> enterPassword() override {
        ++asked;
        // A queue that has run out answers as a cancel, so a check that asks too often ends
        // instead of looping for ever.
        if (answers.empty())
            return std::nullopt;
        auto a = answers.front();
        answers.pop_front();
        return a;
    }
    std::deque<std::optional<std::string>> answers;
    int asked = 0;
};

Uid uid(std::uint32_t n) {
    return Uid{n, 0, 0};
}

// Nodes 1 and 3 share a network and node 2 has its own, so selecting all three must give two
// datagrams.
struct ProcedureTest : ::testing::Test {
    ProcedureTest() {
        targets.add({{10, 0, 1, 255}, node(1), uid(1)});
        targets.add({{10, 0, 2, 255}, node(2), uid(2)});
        targets.add({{10, 0, 1, 255}, node(3), uid(3)});
    }
    // The pause callback keeps a pointer to the fixture's transport, so the context must not
    // outlive the test.
    RemoteRequestContext context(PasswordCheck& check) {
        return {targets, check, transport, transport.pause()};
    }
    RemoteTargetList targets;
    RecordingTransport transport;
};

TEST_F(ProcedureTest, RebootSendsToTheSelectedComputersThatHaveEntries) {
    ScriptedCheck ok(true);
    // uid(99) has no entry in the target list and must be skipped without failing the request.
    std::vector<Uid> selected{uid(3), uid(99), uid(1), uid(2)};
    EXPECT_EQ(runRebootRequest(selected, context(ok)), RemoteRequestResult::Sent);
    EXPECT_EQ(ok.asked, 1);
    auto d = transport.datagrams();
    ASSERT_EQ(d.size(), 2u);
    auto first = decodeRemoteDatagram(d[0]->datagram);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kind, DecodedRemoteDatagram::Kind::Reboot);
    // Nodes follow the order of the selection, not of the target list: 3 was selected before 1.
    EXPECT_EQ(first->nodes, (std::vector<NodeAddress>{node(3), node(1)}));
}

TEST_F(ProcedureTest, CancelledPasswordSendsNothingAndAsksNoCommand) {
    ScriptedCheck cancel(false);
    ScriptedCommandPrompt command(std::string("calc"));
    std::vector<Uid> selected{uid(1)};
    EXPECT_EQ(runRebootRequest(selected, context(cancel)), RemoteRequestResult::Cancelled);
    EXPECT_EQ(runExecuteRequest(selected, context(cancel), command),
              RemoteRequestResult::Cancelled);
    // The password comes first, so a refused one must end the request before the command prompt
    // appears.
    EXPECT_EQ(command.asked, 0);
    EXPECT_TRUE(transport.events.empty());
}

TEST_F(ProcedureTest, ExecuteSendsTheChosenCommand) {
    ScriptedCheck ok(true);
    ScriptedCommandPrompt command(std::string("ipconfig /renew"));
    std::vector<Uid> selected{uid(2)};
    EXPECT_EQ(runExecuteRequest(selected, context(ok), command), RemoteRequestResult::Sent);
    auto d = transport.datagrams();
    ASSERT_EQ(d.size(), 1u);
    auto decoded = decodeRemoteDatagram(d[0]->datagram);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->commandLine, "ipconfig /renew");
    EXPECT_EQ(d[0]->network, (NetworkNumber{10, 0, 2, 255}));
}

TEST_F(ProcedureTest, ExecuteCancelledOrEmptyCommandSendsNothing) {
    ScriptedCheck ok(true);
    ScriptedCommandPrompt cancel(std::nullopt);
    ScriptedCommandPrompt empty(std::string(""));
    std::vector<Uid> selected{uid(1)};
    EXPECT_EQ(runExecuteRequest(selected, context(ok), cancel), RemoteRequestResult::Cancelled);
    // The user did confirm here, so the result names the bad command rather than a cancel.
    EXPECT_EQ(runExecuteRequest(selected, context(ok), empty), RemoteRequestResult::InvalidCommand);
    EXPECT_TRUE(transport.events.empty());
}

TEST_F(ProcedureTest, NoTargetsStillAsksAndSendsNothing) {
    ScriptedCheck ok(true);
    std::vector<Uid> selected{uid(42)};
    // Sent means that no send failed, not that a datagram went out.
    EXPECT_EQ(runRebootRequest(selected, context(ok)), RemoteRequestResult::Sent);
    EXPECT_EQ(ok.asked, 1);
    EXPECT_TRUE(transport.events.empty());
}

TEST_F(ProcedureTest, FailedSendIsReported) {
    ScriptedCheck ok(true);
    // The two computers are on different networks and need two datagrams; the failure of the first
    // must keep the second from being sent.
    transport.failAt = 1;
    std::vector<Uid> selected{uid(1), uid(2)};
    EXPECT_EQ(runRebootRequest(selected, context(ok)), RemoteRequestResult::SendFailed);
    EXPECT_EQ(transport.sends, 1);
}

TEST(EntryPasswordCheck, NoPasswordAnswersOkWithoutAsking) {
    AreaConsolePassword area{PasswordArea(noPasswordPattern())};
    ScriptedEntry entry;
    ScriptedPrompt prompt;
    EntryPasswordCheck check(area, entry, prompt);
    EXPECT_TRUE(check.ask());
    // The answer must come from the stored area alone, with neither an entry nor a message shown.
    EXPECT_EQ(entry.asked, 0);
    EXPECT_TRUE(prompt.shown.empty());
}

TEST(EntryPasswordCheck, WrongPasswordAsksAgainUntilRightOrCancel) {
    auto digest = makePasswordDigest("Secret");
    ASSERT_TRUE(digest);
    AreaConsolePassword area{PasswordArea(*digest)};
    ScriptedPrompt prompt;
    {
        ScriptedEntry entry;
        // The first answer differs from the password only in the case of one letter, so this also
        // shows that case matters.
        entry.answers = {std::string("secret"), std::string("Secret")};
        EntryPasswordCheck check(area, entry, prompt);
        EXPECT_TRUE(check.ask());
        EXPECT_EQ(entry.asked, 2);
    }
    {
        ScriptedEntry entry;
        entry.answers = {std::string("nope"), std::nullopt};
        EntryPasswordCheck check(area, entry, prompt);
        EXPECT_FALSE(check.ask());
    }
    // Both blocks share the prompt, and each holds one wrong password. The right answer and the
    // cancel add no message, which leaves two.
    ASSERT_EQ(prompt.shown.size(), 2u);
    for (const auto& s : prompt.shown) {
        EXPECT_EQ(s.text, kInvalidPasswordText);
        EXPECT_EQ(s.icon, Prompt::Icon::Exclamation);
    }
}

} // namespace
} // namespace obrix
