/*
 * Feeds the listener packets built by the real command classes and checks the outcome, the
 * argument lists it would start and its log. request() builds a command, signs it if asked, and
 * takes the datagram from Capture; a test then hands those bytes to handle() with a chosen time.
 * Fixture stands in for process starting, so started grows only when the listener gets as far as
 * the starter. Signing time and receiving time are both passed in, so no result depends on the
 * real clock.
 */
#include "RemoteListener.h"

#include "remote/RemoteCommand.h"
#include "remote/RemoteTransport.h"

#include <gtest/gtest.h>

#include <sstream>

namespace obrix::client {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;
const Clock::time_point kNow = Clock::time_point(1'790'000'000'000ms);
const NodeAddress kUs{0x02, 0, 0, 0, 0, 0x07};
const NodeAddress kOther{0x02, 0, 0, 0, 0, 0x08};

// Copies each datagram, since the span need not stay valid after the call, and reports the full
// size as sent.
struct Capture final : RemoteTransport {
    std::vector<std::vector<std::uint8_t>> sent;
    std::ptrdiff_t send(const NetworkNumber&, std::span<const std::uint8_t> d) override {
        sent.emplace_back(d.begin(), d.end());
        return static_cast<std::ptrdiff_t>(d.size());
    }
};

// The fixed seed gives the same key on each call, so the signer in request() and the consoleKey in
// the tests match without sharing an object.
SigningKey key() {
    std::array<std::uint8_t, kSigningSeedSize> seed{};
    seed.fill(0x42);
    return SigningKey::fromSeed(seed);
}

// Without a command the request is a reboot. The time reaches only the signer, so it has no effect
// on an unsigned request.
std::vector<std::uint8_t> request(std::optional<std::string> command, std::vector<NodeAddress> to,
                                  bool sign, Clock::time_point at = kNow) {
    std::unique_ptr<CRemoteCommand> c;
    if (command) {
        auto e = std::make_unique<CExecuteCommand>();
        EXPECT_TRUE(e->setCommandLine(*command));
        c = std::move(e);
    } else {
        c = std::make_unique<CRebootCommand>();
    }
    for (const auto& n : to)
        c->addTarget({127, 0, 0, 1}, n);
    if (sign)
        c->authenticate(std::make_shared<KeyRequestSigner>(key(), [at] { return at; }));
    Capture t;
    c->send(t, [](auto) {});
    return t.sent.at(0);
}

// The starter captures this, so a copied Fixture would still record into the original's list. It
// always reports success, so a StartFailed outcome has to come from the listener itself.
struct Fixture {
    std::ostringstream log;
    std::vector<std::vector<std::string>> started;
    ProgramStarter starter = [this](const std::vector<std::string>& argv, std::string&) {
        started.push_back(argv);
        return true;
    };
};

TEST(RemoteListener, ActsOnlyOnRequestsForItsMacAndSplitsWithoutAShell) {
    Fixture f;
    RemoteVerifierOptions o;
    o.consoleKey = key().publicKey();
    RemoteActionConfig config;
    config.rebootCommand = "/sbin/reboot --force";
    RemoteListener l(o, kUs, config, f.log, f.starter);

    EXPECT_EQ(l.handle(request(std::nullopt, {kOther}, true), kNow), RemoteOutcome::NotForUs);
    EXPECT_EQ(l.handle(request(std::nullopt, {kOther, kUs}, true), kNow), RemoteOutcome::Started);
    EXPECT_EQ(l.handle(request("touch '/tmp/a b' $HOME;id", {kUs}, true), kNow),
              RemoteOutcome::Started);
    // Three requests were handled but only two started: the one for kOther alone must not reach
    // the starter.
    ASSERT_EQ(f.started.size(), 2u);
    EXPECT_EQ(f.started[0], (std::vector<std::string>{"/sbin/reboot", "--force"}));
    // No expansion, no command separator: the words as they are.
    EXPECT_EQ(f.started[1], (std::vector<std::string>{"touch", "/tmp/a b", "$HOME;id"}));
    EXPECT_EQ(l.handle(request("echo 'open", {kUs}, true), kNow), RemoteOutcome::StartFailed);
    EXPECT_NE(f.log.str().find("reboot (authenticated): started"), std::string::npos);
}

TEST(RemoteListener, RefusesUnauthenticatedForgedReplayedAndStaleRequestsWithAKey) {
    Fixture f;
    RemoteVerifierOptions o;
    o.consoleKey = key().publicKey();
    RemoteListener l(o, kUs, {}, f.log, f.starter);
    const auto good = request("id", {kUs}, true);
    auto forged = good;
    // Changed after signing, so the trailer no longer matches the bytes.
    forged[603] = 'x';
    EXPECT_EQ(l.handle(request("id", {kUs}, false), kNow), RemoteOutcome::Refused);
    EXPECT_EQ(l.handle(forged, kNow), RemoteOutcome::Refused);
    EXPECT_EQ(l.handle(request("id", {kUs}, true, kNow - 5min), kNow), RemoteOutcome::Refused);
    EXPECT_EQ(l.handle(good, kNow), RemoteOutcome::Started);
    // The same bytes one second later are still fresh, so only the memory of the accepted request
    // can refuse them. This has to follow the accepted call above.
    EXPECT_EQ(l.handle(good, kNow + 1s), RemoteOutcome::Refused);
    EXPECT_EQ(f.started.size(), 1u);
    const std::string log = f.log.str();
    for (const char* why :
         {"no authentication trailer", "authentication failed", "timestamp outside", "replayed"})
        EXPECT_NE(log.find(why), std::string::npos) << why;
}

TEST(RemoteListener, WithoutAKeyRebootOnlyUnlessExecuteIsTurnedOnAndShellOnlyWhenConfigured) {
    Fixture f;
    RemoteListener strict({}, kUs, {}, f.log, f.starter);
    EXPECT_EQ(strict.handle(request(std::nullopt, {kUs}, false), kNow), RemoteOutcome::Started);
    EXPECT_EQ(strict.handle(request("id", {kUs}, false), kNow), RemoteOutcome::Refused);
    EXPECT_EQ(f.started.at(0), (std::vector<std::string>{"systemctl", "reboot"}));

    RemoteVerifierOptions open;
    open.allowUnauthenticatedExecute = true;
    RemoteListener shell(open, kUs, {"systemctl reboot", true}, f.log, f.starter);
    EXPECT_EQ(shell.handle(request("echo a | wc", {kUs}, false), kNow), RemoteOutcome::Started);
    // Index 1, because the refused execute request above added nothing to the list.
    EXPECT_EQ(f.started.at(1), (std::vector<std::string>{"/bin/sh", "-c", "echo a | wc"}));
}

} // namespace
} // namespace obrix::client
