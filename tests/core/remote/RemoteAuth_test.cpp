/*
 * Tests signed remote commands from both ends: signDatagram adds a trailer to a reboot or execute
 * datagram, and RemoteRequestVerifier decides whether a client accepts it. The signature covers
 * the datagram, the time and a nonce, so a change, an old copy or a repeat is refused with its own
 * reason. The ConsolePassword classes show where the signer comes from: the typed password unlocks
 * a sealed key, and requests sent after that check are signed with it. Most tests pass the time in
 * explicitly, counted from kNow. The last test covers the key file, its permissions and its exact
 * format.
 */
#include "RemoteFakes.h"

#include "remote/ConsolePassword.h"
#include "remote/PasswordArea.h"
#include "remote/RemoteAuth.h"
#include "remote/RemoteAuthKey.h"
#include "remote/RemoteCommand.h"
#include "remote/RemoteDatagram.h"
#include "remote/RemoteProcedures.h"
#include "support/ScriptedPrompt.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace obrix {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;
namespace A = remote_auth;

// A fixed time in whole milliseconds, the unit the trailer stores, so nothing is lost to rounding
// when it is compared.
const Clock::time_point kNow = Clock::time_point(1'790'000'000'000ms);

// The same fill gives the same key, so a test can sign with one copy and verify with another,
// while a different fill gives an unrelated key.
SigningKey testKey(std::uint8_t fill = 0x5A) {
    std::array<std::uint8_t, kSigningSeedSize> seed{};
    seed.fill(fill);
    seed[0] = 1;
    return SigningKey::fromSeed(seed);
}

RemoteAuthKey controlKey(std::uint8_t fill) {
    RemoteAuthKey::Bytes b{};
    b.fill(fill);
    return RemoteAuthKey(b);
}

// Sends through a recording transport and takes the first datagram, so the tests work on the bytes
// the command itself builds. No signer is set, so the datagram has no trailer.
std::vector<std::uint8_t> rebootFor(const NodeAddress& node) {
    CRebootCommand c;
    test::RecordingTransport t;
    c.addTarget({198, 18, 0, 255}, node);
    c.send(t, [](auto) {});
    return t.datagrams().at(0)->datagram;
}

std::vector<std::uint8_t> executeFor(const NodeAddress& node, std::string_view line) {
    CExecuteCommand c;
    test::RecordingTransport t;
    c.addTarget({198, 18, 0, 255}, node);
    EXPECT_TRUE(c.setCommandLine(line));
    c.send(t, [](auto) {});
    return t.datagrams().at(0)->datagram;
}

// Each call draws a new nonce, so two copies signed with the same key and time still differ, and
// the second is not taken for a replay.
std::vector<std::uint8_t> signedCopy(const std::vector<std::uint8_t>& d, const SigningKey& key,
                                     Clock::time_point at) {
    auto out = signDatagram(d, key, at);
    EXPECT_TRUE(out);
    return out ? *out : std::vector<std::uint8_t>{};
}

// The verifier gets only the public half, which can check signatures but not make them.
RemoteVerifierOptions withKey(const SigningKey& key) {
    RemoteVerifierOptions o;
    o.consoleKey = key.publicKey();
    return o;
}

TEST(RemoteAuthTrailer, FollowsTheUnchangedDatagram) {
    const auto plain = executeFor(test::node(7), "echo hi");
    RemoteNonce fixed{};
    fixed.fill(0xC3);
    const auto key = testKey();
    // Supplying the nonce makes the trailer predictable, so its bytes can be compared below.
    auto out = signDatagram(plain, key, kNow, [&](RemoteNonce& n) {
        n = fixed;
        return true;
    });
    ASSERT_TRUE(out);
    // The 92 bytes are a tag of 4, a time of 8 at offset 4, a nonce of 16 at offset 12 and a
    // signature of 64 at offset 28.
    ASSERT_EQ(out->size(), 859u + 92u);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), out->begin()));
    const std::uint8_t* t = out->data() + 859;
    EXPECT_EQ(std::string(t, t + 4), "OXS1");
    std::uint64_t ms = 0;
    // The time is stored with its lowest byte first, so the loop starts at the highest one, t[11],
    // and works down to t[4].
    for (int i = 7; i >= 0; --i)
        ms = ms << 8 | t[4 + i];
    EXPECT_EQ(ms, 1'790'000'000'000u);
    EXPECT_TRUE(std::equal(fixed.begin(), fixed.end(), t + 12));
    // The signature, field by field as the documentation gives it: over the
    // datagram and the trailer's first 28 bytes, under the console's key.
    std::vector<std::uint8_t> message(out->begin(), out->begin() + 859 + 28);
    EXPECT_TRUE(
        verifySignature(key.publicKey(), message, std::span<const std::uint8_t, 64>(t + 28, 64)));
    // Without a nonce there is no datagram at all; one sent with a missing or constant nonce would
    // defeat the replay check.
    EXPECT_FALSE(signDatagram(plain, key, kNow, [](RemoteNonce&) { return false; }));
    // The named places the other tests use: the same bytes.
    EXPECT_EQ(remote_layout::kExecuteLength, 859u);
    EXPECT_EQ(remote_auth::kTimeOffset, 4u);
    EXPECT_EQ(remote_auth::kNonceOffset, 12u);
    EXPECT_EQ(remote_auth::kSignatureOffset, 28u);
    EXPECT_EQ(remote_auth::kTrailerSize, 92u);
}

TEST(RemoteRequestVerifier, WithAKeyOnlyFreshGenuineRequestsPass) {
    const auto key = testKey();
    RemoteRequestVerifier v(withKey(key));
    const auto plain = executeFor(test::node(1), "touch /tmp/x");
    const auto good = signedCopy(plain, key, kNow);

    auto ok = v.verify(good, kNow + 2s);
    ASSERT_TRUE(ok.accepted());
    EXPECT_TRUE(ok.authenticated);
    EXPECT_EQ(ok.request->commandLine, "touch /tmp/x");
    EXPECT_TRUE(ok.request->addresses(test::node(1)));

    // The same bytes again: replayed.
    EXPECT_EQ(v.verify(good, kNow + 3s).refusal, RemoteRefusal::Replayed);

    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        RemoteRefusal why;
    };
    // This copy keeps the trailer of a datagram already accepted, yet the table expects Forged and
    // not Replayed. The signature is therefore checked before the nonce is looked up. The other
    // changed copies are signed afresh, so only their one change can cause the refusal.
    auto otherCommand = good;
    const char evil[] = "rm -rf /";
    // std::end takes in the terminating zero, which ends the new command before the remains of the
    // longer old one.
    std::copy(std::begin(evil), std::end(evil),
              otherCommand.begin() + remote_layout::kCommandOffset);
    auto flippedSignature = signedCopy(plain, key, kNow);
    flippedSignature.back() ^= 1;
    auto otherTime = signedCopy(plain, key, kNow);
    constexpr std::size_t trailer = remote_layout::kExecuteLength;
    otherTime[trailer + remote_auth::kTimeOffset] ^= 1; // a millisecond later, not signed so
    auto otherNonce = signedCopy(plain, key, kNow);
    otherNonce[trailer + remote_auth::kNonceOffset] ^= 1;
    auto otherNode = signedCopy(plain, key, kNow);
    otherNode[remote_layout::kSlotsOffset] ^= 0x40;
    auto badTag = signedCopy(plain, key, kNow);
    badTag[trailer] = 'X';
    auto truncated = signedCopy(plain, key, kNow);
    // One byte less gives a length that is neither a bare datagram nor one with a full trailer, so
    // it is refused as malformed before any signature is considered.
    truncated.pop_back();
    // All cases are checked at kNow + 2 s. The stale one, signed at kNow - 61 s, is then 63 s old,
    // and the one from the future, signed at kNow + 63 s, is 61 s ahead.
    const Case cases[] = {
        {"no trailer", plain, RemoteRefusal::Unauthenticated},
        {"command swapped in a captured datagram", otherCommand, RemoteRefusal::Forged},
        {"signature changed", flippedSignature, RemoteRefusal::Forged},
        {"timestamp changed", otherTime, RemoteRefusal::Forged},
        {"nonce changed", otherNonce, RemoteRefusal::Forged},
        {"node list changed", otherNode, RemoteRefusal::Forged},
        {"signed by another key", signedCopy(plain, testKey(0x11), kNow), RemoteRefusal::Forged},
        {"unknown trailer tag", badTag, RemoteRefusal::BadTrailer},
        {"trailer cut short", truncated, RemoteRefusal::Malformed},
        {"datagram only partly there",
         {good.begin(), good.begin() + 500},
         RemoteRefusal::Malformed},
        {"empty", {}, RemoteRefusal::Malformed},
        {"stale", signedCopy(plain, key, kNow - 61s), RemoteRefusal::Stale},
        {"from the future", signedCopy(plain, key, kNow + 63s), RemoteRefusal::Stale},
    };
    for (const auto& c : cases) {
        auto r = v.verify(c.bytes, kNow + 2s);
        EXPECT_FALSE(r.accepted()) << c.what;
        EXPECT_EQ(r.refusal, c.why) << c.what;
    }
    // Just inside the window both ways.
    EXPECT_TRUE(v.verify(signedCopy(plain, key, kNow - 58s), kNow + 2s).accepted());
    // The line above is exactly 60 s old at the check and still passes; this one is 59 s ahead.
    EXPECT_TRUE(v.verify(signedCopy(plain, key, kNow + 61s), kNow + 2s).accepted());
}

TEST(RemoteRequestVerifier, NonceCacheIsBoundedAndForgetsOnlyStaleNonces) {
    const auto key = testKey();
    auto options = withKey(key);
    // Room for three nonces lets the test fill the cache with three accepted requests.
    options.nonceCapacity = 3;
    RemoteRequestVerifier v(options);
    const auto plain = rebootFor(test::node(2));
    const auto first = signedCopy(plain, key, kNow);
    ASSERT_TRUE(v.verify(first, kNow).accepted());
    ASSERT_TRUE(v.verify(signedCopy(plain, key, kNow), kNow).accepted());
    ASSERT_TRUE(v.verify(signedCopy(plain, key, kNow), kNow).accepted());
    // Full of live nonces: refused rather than forgetting one.
    EXPECT_EQ(v.verify(signedCopy(plain, key, kNow), kNow).refusal, RemoteRefusal::Busy);
    // A repeat is still recognised as one while the cache is full, so the lookup has to come
    // before the test for room.
    EXPECT_EQ(v.verify(first, kNow + 1s).refusal, RemoteRefusal::Replayed);
    // Once the window has passed, the old nonces go, and their datagrams are stale.
    EXPECT_TRUE(v.verify(signedCopy(plain, key, kNow + 70s), kNow + 70s).accepted());
    // The three nonces from kNow are 70 s old by now and were dropped to make room, which leaves
    // only the new one.
    EXPECT_EQ(v.cachedNonces(), 1u);
    // Dropping the nonce does not let its datagram in again, because the time check now refuses
    // it. That is why a nonce may be forgotten only once its window has passed.
    EXPECT_EQ(v.verify(first, kNow + 70s).refusal, RemoteRefusal::Stale);
}

// A client that starts again has forgotten the nonces of its last run: what
// was sent before it started is refused, however fresh.
TEST(RemoteRequestVerifier, ARestartedClientRefusesWhatWasSentBeforeItStarted) {
    const auto key = testKey();
    const auto plain = rebootFor(test::node(4));
    const auto before = signedCopy(plain, key, kNow - 1ms);
    RemoteRequestVerifier firstRun(withKey(key));
    ASSERT_TRUE(firstRun.verify(before, kNow).accepted());
    auto options = withKey(key);
    options.notBefore = kNow;
    RemoteRequestVerifier secondRun(options);
    // At 5 s old the datagram is well inside the time window and its nonce is new to this
    // verifier, so only notBefore can refuse it.
    EXPECT_EQ(secondRun.verify(before, kNow + 5s).refusal, RemoteRefusal::Stale);
    // Signed exactly at notBefore, it passes: the bound itself is included.
    EXPECT_TRUE(secondRun.verify(signedCopy(plain, key, kNow), kNow + 5s).accepted());
}

TEST(RemoteRequestVerifier, WithoutAKeyRebootOnlyUnlessExecuteIsAllowed) {
    const auto reboot = rebootFor(test::node(3));
    const auto execute = executeFor(test::node(3), "id");
    RemoteRequestVerifier strict({});
    EXPECT_TRUE(strict.verify(reboot, kNow).accepted());
    // The same bytes were accepted a moment ago. An unsigned datagram carries no nonce, so without
    // a key a repeat cannot be noticed, and the result says it was not authenticated.
    EXPECT_FALSE(strict.verify(reboot, kNow).authenticated);
    // A client without a key still accepts a datagram with a trailer, so a console that signs can
    // serve both kinds of client.
    EXPECT_TRUE(strict.verify(signedCopy(reboot, testKey(), kNow), kNow).accepted());
    EXPECT_EQ(strict.verify(execute, kNow).refusal, RemoteRefusal::ExecuteNotAllowed);
    // A trailer does not lift the ban on execute, because without a key nothing proves who signed
    // it.
    EXPECT_EQ(strict.verify(signedCopy(execute, testKey(), kNow), kNow).refusal,
              RemoteRefusal::ExecuteNotAllowed);

    RemoteVerifierOptions open;
    open.allowUnauthenticatedExecute = true;
    RemoteRequestVerifier lenient(open);
    EXPECT_TRUE(lenient.verify(execute, kNow).accepted());
}

TEST(RemoteCommandAuthentication, EveryDatagramCarriesItsOwnTrailer) {
    const auto key = testKey();
    CRebootCommand c;
    for (std::uint8_t i = 1; i <= 12; ++i)
        c.addTarget({198, 18, 0, 255}, test::node(i));
    c.authenticate(std::make_shared<KeyRequestSigner>(testKey(), [] { return kNow; }));
    test::RecordingTransport t;
    ASSERT_TRUE(c.send(t, t.pause()));
    // Twelve targets need two datagrams, since one holds ten: ten targets, a pause, then the other
    // two.
    EXPECT_EQ(t.trace(), "D10 P D2");
    RemoteRequestVerifier v(withKey(key));
    // One verifier takes both datagrams, signed at the same time, so a trailer shared between them
    // would be refused as a replay the second time.
    for (const auto* d : t.datagrams()) {
        EXPECT_EQ(d->datagram.size(), remote_layout::kRebootLength + remote_auth::kTrailerSize);
        EXPECT_TRUE(v.verify(d->datagram, kNow).accepted());
    }
    // A short send of the longer datagram still ends the request.
    CRebootCommand c2;
    c2.addTarget({198, 18, 0, 255}, test::node(1));
    c2.authenticate(std::make_shared<KeyRequestSigner>(testKey(), [] { return kNow; }));
    test::RecordingTransport shortSend;
    shortSend.failAt = 1;
    // The transport reports only the length of the unsigned datagram. That would be a full send
    // without a trailer, but here it falls 92 bytes short and must count as a failure.
    shortSend.failResult = std::ptrdiff_t(remote_layout::kRebootLength);
    EXPECT_FALSE(c2.send(shortSend, shortSend.pause()));
}

// Hands out the prepared answers in order and then no password at all, so what is left in the list
// shows how often the check asked.
class Scripted final : public PasswordEntry {
public:
    std::vector<std::optional<std::string>> answers;
    std::optional<std::string> enterPassword() override {
        if (answers.empty())
            return std::nullopt;
        auto a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
};

// The console's password unlocks its sealed key; the requests sent after
// the check are signed with it, and a password that cannot be checked at all
// ends the request with its reason instead of asking again.
TEST(ConsolePasswordCheck, TheSealedKeySignsTheRequestsSentAfterTheCheck) {
    const auto key = testKey(0x21);
    auto sealed = sealConsoleKey(key, "Secret", kCheapestPasswordCost);
    ASSERT_TRUE(sealed);
    SealedConsolePassword password(*sealed, [] { return kNow; });
    test::ScriptedPrompt prompt;
    Scripted entry;
    // The first answer differs only in case and brings up the invalid password message; the second
    // is right, so one call to ask() uses both.
    entry.answers = {std::string("secret"), std::string("Secret")};
    EntryPasswordCheck check(password, entry, prompt);
    // There is no signer before ask() succeeds, because the key is still sealed.
    EXPECT_FALSE(check.signer());
    ASSERT_TRUE(check.ask());
    ASSERT_TRUE(check.signer());
    ASSERT_EQ(prompt.shown.size(), 1u);
    EXPECT_EQ(prompt.shown[0].text, kInvalidPasswordText);

    // The earlier answers are used up, and the request asks for the password again itself.
    entry.answers = {std::string("Secret")};
    RemoteTargetList targets({RemoteTarget{{198, 18, 0, 255}, test::node(9), Uid{1, 2, 3}}});
    test::RecordingTransport t;
    RemoteRequestCounts counts;
    RemoteRequestContext context{targets, check, t, t.pause(), &counts};
    std::vector<Uid> selected{Uid{1, 2, 3}};
    ASSERT_EQ(runRebootRequest(selected, context), RemoteRequestResult::Sent);
    EXPECT_TRUE(counts.authenticated);
    RemoteRequestVerifier v(withKey(key));
    EXPECT_TRUE(v.verify(t.datagrams().at(0)->datagram, kNow).accepted());

    // Only the program file's check (a password set before the password
    // file existed): checked, and the requests go unsigned.
    auto digest = makePasswordDigest("Secret", 0);
    ASSERT_TRUE(digest);
    AreaConsolePassword areaOnly{PasswordArea(*digest)};
    entry.answers = {std::string("Secret")};
    EntryPasswordCheck areaCheck(areaOnly, entry, prompt);
    ASSERT_TRUE(areaCheck.ask());
    // The password was right, but the area holds only a digest and no key, so there is nothing to
    // sign with.
    EXPECT_FALSE(areaCheck.signer());

    // A signing helper that cannot be started: its reason, once.
    HelperConsolePassword noHelper("/nonexistent/zqhelper");
    // The second answer is there to be left over: had the check asked again, both would be gone.
    entry.answers = {std::string("Secret"), std::string("Secret")};
    prompt.shown.clear();
    EntryPasswordCheck helperCheck(noHelper, entry, prompt);
    EXPECT_FALSE(helperCheck.ask());
    ASSERT_EQ(prompt.shown.size(), 1u);
    EXPECT_NE(prompt.shown[0].text.find("password helper"), std::string::npos);
    EXPECT_EQ(entry.answers.size(), 1u) << "not asked again";
}

TEST(RemoteKeyFile, WrittenForItsOwnerOnlyAndReadBack) {
    test::TempDir dir;
    const auto path = dir / "client.key";
    const auto key = controlKey(0xE7);
    ::umask(0);
    // With the umask cleared, the mode 0600 found below can come only from the writer itself and
    // not from the environment.
    std::string error;
    ASSERT_TRUE(writeRemoteKeyFile(path, key, &error)) << error;
    ::umask(022);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto back = readRemoteKeyFile(path, &error);
    ASSERT_TRUE(back) << error;
    EXPECT_TRUE(*back == key);
    // The header line takes 19 bytes with its newline, the 32 key bytes take 64 hex digits, and a
    // last newline brings the file to 84.
    EXPECT_EQ(std::filesystem::file_size(path), 19u + 64u + 1u);

    ::chmod(path.c_str(), 0640);
    // Read permission for the group is already enough to refuse a file whose contents are valid,
    // and the message tells the user how to correct it.
    EXPECT_FALSE(readRemoteKeyFile(path, &error));
    EXPECT_NE(error.find("chmod 600"), std::string::npos);
    ::chmod(path.c_str(), 0600);

    struct Bad {
        const char* what;
        std::string text;
    };
    // Apart from the empty one, each text differs from a valid file in one respect: the header's
    // number, the key's length, one digit that is not hex, or an extra byte at the end.
    const Bad bad[] = {
        {"empty", ""},
        {"other header", "obrix-remote-key 2\n" + std::string(64, 'a') + "\n"},
        {"short key", "obrix-remote-key 1\n" + std::string(62, 'a') + "\n"},
        {"not hex", "obrix-remote-key 1\n" + std::string(63, 'a') + "g\n"},
        {"trailing bytes", "obrix-remote-key 1\n" + std::string(64, 'a') + "\nx"},
    };
    for (const auto& b : bad) {
        dir.write("bad.key", b.text);
        ::chmod((dir / "bad.key").c_str(), 0600);
        // The mode was set to 0600 first, so the refusal comes from the contents and not from the
        // permissions.
        EXPECT_FALSE(readRemoteKeyFile(dir / "bad.key", &error)) << b.what;
    }
    EXPECT_FALSE(readRemoteKeyFile(dir.path(), &error)) << "a directory";
    EXPECT_FALSE(readRemoteKeyFile(dir / "missing.key", &error));
}

} // namespace
} // namespace obrix
