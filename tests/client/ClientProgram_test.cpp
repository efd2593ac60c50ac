// The real obrix-client on loopback: remote requests reach it and are
// checked, and an imaging session runs against a master played by the test
// (with a stand-in receiver that prints the image).
#include "CliRunner.h"

#include "cloning/ControlProtocol.h"
#include "disk/ImageCapture.h"
#include "model/Address.h"
#include "personalise/ComputerSettings.h"
#include "remote/RemoteCommand.h"
#include "remote/RemoteTransport.h"
#include "support/FreePort.h"
#include "support/SystemTools.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <arpa/inet.h>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace obrix {
namespace {

using namespace std::chrono_literals;

// A port no socket holds now (the kernel's choice), never one of another
// test's or the kernel's ephemeral ones.
int freePort(int) {
    return test::freeUdpPort();
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return done();
}

// A key made from one repeated seed byte: the console's, the master's and
// a stranger's key of these tests.
SigningKey keyFromSeedByte(std::uint8_t fill) {
    std::array<std::uint8_t, kSigningSeedSize> seed{};
    seed.fill(fill);
    return SigningKey::fromSeed(seed);
}

SigningKey consoleKey() {
    return keyFromSeedByte(0x6C);
}

const NodeAddress kMac{0x02, 0x00, 0x5E, 0x00, 0x00, 0x31};

class CaptureTransport final : public RemoteTransport {
public:
    explicit CaptureTransport(std::uint16_t port) : m_udp(port) {}
    std::ptrdiff_t send(const NetworkNumber& n, std::span<const std::uint8_t> d) override {
        last.assign(d.begin(), d.end());
        return m_udp.send(n, d);
    }
    std::vector<std::uint8_t> last;

private:
    UdpRemoteTransport m_udp;
};

TEST(ClientProgram, ActsOnAuthenticatedRequestsOnlyAndRunsNoShell) {
    test::TempDir dir;
    // The client holds the console's public key only.
    ASSERT_TRUE(writePublicKeyFile(dir / "console.pub", consoleKey().publicKey()));
    const int port = freePort(1);
    test::Background client(OBRIX_CLIENT_EXE,
                            {"--interface", "lo", "--mac", "02:00:5e:00:00:31", "--listen",
                             "127.0.0.1", "--remote-port", std::to_string(port), "--listen-only",
                             "--console-key", (dir / "console.pub").string(), "--reboot-command",
                             "touch '" + (dir / "rebooted").string() + "'"},
                            dir.path());
    ASSERT_TRUE(waitFor([&] { return client.err().find("listening") != std::string::npos; }))
        << client.err();

    CaptureTransport udp(static_cast<std::uint16_t>(port));
    auto send = [&](std::optional<std::string> line, bool sign) {
        std::unique_ptr<CRemoteCommand> c;
        if (line) {
            auto e = std::make_unique<CExecuteCommand>();
            EXPECT_TRUE(e->setCommandLine(*line));
            c = std::move(e);
        } else {
            c = std::make_unique<CRebootCommand>();
        }
        c->addTarget({127, 0, 0, 1}, kMac);
        if (sign)
            c->authenticate(std::make_shared<KeyRequestSigner>(
                consoleKey(), [] { return std::chrono::system_clock::now(); }));
        EXPECT_TRUE(c->send(udp, [](auto) {}));
    };

    // Unsigned: refused, nothing runs.
    send("touch " + (dir / "unsigned").string(), false);
    send(std::nullopt, true);
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(dir / "rebooted"); }));
    // A semicolon is only a character of a word: one file named "x;touch".
    send("touch " + (dir / "x;touch").string() + " " + (dir / "second").string(), true);
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(dir / "second"); }));
    EXPECT_TRUE(std::filesystem::exists(dir / "x;touch"));
    // The captured datagram again, and with another command in it.
    auto captured = udp.last;
    std::filesystem::remove(dir / "second");
    udp.send({127, 0, 0, 1}, captured);
    const std::string other = "touch " + (dir / "forged").string();
    std::fill(captured.begin() + 603, captured.begin() + 859, 0);
    std::copy(other.begin(), other.end(), captured.begin() + 603);
    udp.send({127, 0, 0, 1}, captured);
    ASSERT_TRUE(waitFor([&] {
        const auto e = client.err();
        return e.find("replayed") != std::string::npos &&
               e.find("authentication failed") != std::string::npos;
    })) << client.err();
    client.interrupt();
    EXPECT_EQ(client.wait(), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "unsigned"));
    EXPECT_FALSE(std::filesystem::exists(dir / "second"));
    EXPECT_FALSE(std::filesystem::exists(dir / "forged"));
    EXPECT_NE(client.err().find("no authentication trailer"), std::string::npos);
}

// The master's side of the exchange, played on a loopback socket.
class TestMaster {
public:
    explicit TestMaster(int port) {
        m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    ~TestMaster() { ::close(m_fd); }
    std::optional<control::Message> receive(std::chrono::milliseconds limit = 10s) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, int(limit.count())) <= 0)
            return std::nullopt;
        std::vector<std::uint8_t> buf(2048);
        socklen_t len = sizeof m_peer;
        ssize_t n =
            ::recvfrom(m_fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&m_peer), &len);
        return n > 0 ? control::decode({buf.data(), std::size_t(n)}) : std::nullopt;
    }
    // The next message of a type, skipping repeats of others.
    std::optional<control::Message> expect(control::Type t) {
        for (int i = 0; i < 50; ++i) {
            auto m = receive();
            if (!m)
                return std::nullopt;
            if (m->type == t)
                return m;
        }
        return std::nullopt;
    }
    void send(const control::Message& m, const SigningKey* key = nullptr) {
        auto b = control::encode(m, key);
        ::sendto(m_fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&m_peer), sizeof m_peer);
    }

private:
    int m_fd = -1;
    sockaddr_in m_peer{};
};

std::array<std::uint8_t, 32> sha256(const std::string& data) {
    std::array<std::uint8_t, 32> d{};
    unsigned len = 0;
    EVP_Digest(data.data(), data.size(), d.data(), &len, EVP_sha256(), nullptr);
    return d;
}

// obrix-client on loopback, imaging onto dir/disk.img with a stand-in for
// udp-receiver that prints dir/printed.bin.
std::unique_ptr<test::Background> imagingClient(test::TempDir& dir, int controlPort, int remotePort,
                                                bool raw, std::vector<std::string> more = {},
                                                bool exitAfterImaging = true) {
    dir.write("receiver.sh", "#!/bin/sh\nexec cat '" + (dir / "printed.bin").string() + "'\n");
    ::chmod((dir / "receiver.sh").c_str(), 0755);
    std::vector<std::string> args{"--interface",    "lo",
                                  "--mac",          "02:00:5e:00:00:31",
                                  "--listen",       "127.0.0.1",
                                  "--remote-port",  std::to_string(remotePort),
                                  "--control-port", std::to_string(controlPort),
                                  "--master",       "127.0.0.1",
                                  "--disk",         (dir / "disk.img").string(),
                                  "--receiver",     (dir / "receiver.sh").string()};
    if (exitAfterImaging)
        args.push_back("--exit-after-imaging");
    if (raw)
        args.push_back("--raw");
    args.insert(args.end(), more.begin(), more.end());
    return std::make_unique<test::Background>(OBRIX_CLIENT_EXE, args, dir.path());
}

// What the stand-in receiver prints, and the disk it goes onto: `diskBytes`
// of 'Z', so that what was not written shows.
void writeTransfer(test::TempDir& dir, const std::string& printed, std::size_t diskBytes) {
    dir.write("printed.bin", printed);
    dir.write("disk.img", std::string(diskBytes, 'Z'));
}

// The client's option for the master's public key, in dir/master.pub.
std::vector<std::string> masterKeyOption(test::TempDir& dir) {
    return {"--master-key", (dir / "master.pub").string()};
}

// An imaging client started against the master the test plays, and the
// first join it sent (none when it sent none: the test asserts on it).
struct JoinedClient {
    JoinedClient(test::TempDir& dir, bool raw, std::vector<std::string> more = {},
                 bool exitAfterImaging = true)
        : JoinedClient(freePort(0), dir, raw, std::move(more), exitAfterImaging) {}
    TestMaster master;
    std::unique_ptr<test::Background> client;
    std::optional<control::Message> join;

private:
    JoinedClient(int port, test::TempDir& dir, bool raw, std::vector<std::string> more,
                 bool exitAfterImaging)
        : master(port),
          client(imagingClient(dir, port, freePort(0), raw, std::move(more), exitAfterImaging)),
          join(master.expect(control::Type::Join)) {}
};

// The master's assignment that answers `join`; the later messages of its
// session repeat it under another type.
control::Message assignment(const control::Message& join, std::uint64_t session, std::string name,
                            std::uint64_t imageSize) {
    control::Message a;
    a.type = control::Type::Assign;
    a.session = session;
    a.mac = kMac;
    a.nonce = join.nonce;
    a.name = std::move(name);
    a.imageSize = imageSize;
    a.dataPort = 9000;
    return a;
}

// The master's refusal of `join`, saying why.
control::Message refusal(const control::Message& join, std::string text) {
    control::Message r;
    r.type = control::Type::Refuse;
    r.mac = kMac;
    r.nonce = join.nonce;
    r.text = std::move(text);
    return r;
}

control::Message retyped(control::Message m, control::Type type) {
    m.type = type;
    return m;
}

struct ImagingCase {
    const char* name;
    std::size_t sent;      // bytes the stand-in receiver prints
    bool damage;           // one byte changed on the way
    const char* reportHas; // in the report's text
    bool ok;
};

class ClientImaging : public testing::TestWithParam<ImagingCase> {};

TEST_P(ClientImaging, ReceivesIntoTheDiskChecksAndReports) {
    const ImagingCase& c = GetParam();
    test::TempDir dir;
    std::string image(300'000, '\0');
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = char((i * 31) ^ (i >> 8));
    std::string printed = image.substr(0, c.sent);
    if (c.damage)
        printed[1000] ^= 1;
    writeTransfer(dir, printed, 1 << 20);

    JoinedClient joined(dir, true);
    auto& [master, client, join] = joined;
    ASSERT_TRUE(join) << client->err();
    EXPECT_EQ(join->mac, kMac);
    EXPECT_EQ(join->diskSize, 1u << 20);
    EXPECT_EQ(join->ipv4, (std::array<std::uint8_t, 4>{127, 0, 0, 1}));

    control::Message a = assignment(*join, 99, "LAB01", image.size());
    a.token.fill(0x42);
    a.computer = Uid{1, 2, 3};
    a.job = Uid{4, 5, 6};
    master.send(a);
    master.send(retyped(a, control::Type::Start));
    auto ready = master.expect(control::Type::Ready);
    ASSERT_TRUE(ready) << client->err();
    EXPECT_EQ(ready->token, a.token) << "every later message echoes the master's token";
    // The master's digest of what it fed comes after the data.
    control::Message d = retyped(a, control::Type::Digest);
    d.imageDigest = sha256(image);
    master.send(d);
    auto report = master.expect(control::Type::Report);
    ASSERT_TRUE(report) << client->err();
    EXPECT_EQ(report->session, 99u);
    EXPECT_EQ(report->token, a.token);
    EXPECT_EQ(report->ok, c.ok) << report->text;
    EXPECT_EQ(report->bytes, c.sent);
    EXPECT_EQ(report->imageDigest == sha256(image), c.ok) << "the digest of what came in";
    EXPECT_NE(report->text.find(c.reportHas), std::string::npos) << report->text;
    master.send(retyped(a, control::Type::Ack));
    EXPECT_EQ(client->wait(), c.ok ? 0 : 1) << client->err();

    const std::string disk = dir.read("disk.img");
    ASSERT_EQ(disk.size(), 1u << 20) << "the disk is neither cut nor grown";
    EXPECT_EQ(disk.substr(0, printed.size()), printed);
    EXPECT_EQ(disk.substr(printed.size(), 10), std::string(10, 'Z'));
}

INSTANTIATE_TEST_SUITE_P(Cases, ClientImaging,
                         testing::Values(ImagingCase{"Whole", 300'000, false, "Restored", true},
                                         ImagingCase{"Short", 200'000, false,
                                                     "Image incomplete: 200000 of 300000", false},
                                         ImagingCase{"Damaged", 300'000, true,
                                                     "Image digest mismatch", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// With the master's public key the client takes only what that key signed,
// and only an answer to its own join; texts from the master reach its log
// with their control characters escaped.
TEST(ClientImagingTrust, TakesOnlyItsMastersSignedAnswersAndEscapesTheirTexts) {
    test::TempDir dir;
    const SigningKey masterKey = keyFromSeedByte(0x21);
    ASSERT_TRUE(writePublicKeyFile(dir / "master.pub", masterKey.publicKey()));
    const SigningKey otherKey = keyFromSeedByte(0x22);
    writeTransfer(dir, "", 1 << 20);
    JoinedClient joined(dir, true, masterKeyOption(dir));
    auto& [master, client, join] = joined;
    ASSERT_TRUE(join) << client->err();

    control::Message a = assignment(*join, 5, "LAB\x1b[2J\nimaging: restored 1 bytes", 1000);
    a.token.fill(0x42);
    control::Message stale = a;
    stale.nonce.fill(0x01);    // the answer to some other join
    master.send(a);            // unsigned
    master.send(a, &otherKey); // signed by another key
    master.send(stale, &masterKey);
    // None of them is taken: the client still announces.
    auto again = master.expect(control::Type::Join);
    ASSERT_TRUE(again);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(client->err().find("assigned"), std::string::npos) << client->err();
    master.send(a, &masterKey);
    // Assigned: it tells the master it is there until the start.
    auto alive = master.expect(control::Type::Alive);
    ASSERT_TRUE(alive) << client->err();
    EXPECT_EQ(alive->token, a.token);
    control::Message abort = retyped(a, control::Type::Abort);
    abort.text = "stop\r\x1b]0;owned\x07";
    master.send(abort); // unsigned: ignored
    master.send(abort, &masterKey);
    EXPECT_EQ(client->wait(), 1);
    const std::string log = client->err();
    EXPECT_NE(log.find("assigned as LAB\\x1B[2J\\x0Aimaging: restored 1 bytes"), std::string::npos)
        << log;
    EXPECT_NE(log.find("aborted by the master: stop\\x0D\\x1B]0;owned\\x07"), std::string::npos)
        << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos);
    EXPECT_EQ(log.find("\nimaging: restored"), std::string::npos);
}

// A master with a job under way says so: the client asks again, with a
// new nonce, for the next job.
TEST(ClientImagingTrust, AsksAgainWhenTheJobHasStarted) {
    test::TempDir dir;
    writeTransfer(dir, "", 1 << 20);
    JoinedClient joined(dir, true);
    auto& [master, client, join] = joined;
    ASSERT_TRUE(join) << client->err();
    control::Message r = refusal(*join, "The job has started");
    r.retry = true;
    master.send(r);
    std::optional<control::Message> next;
    for (int i = 0; i < 40 && (!next || next->nonce == join->nonce); ++i)
        next = master.expect(control::Type::Join);
    ASSERT_TRUE(next) << client->err();
    EXPECT_NE(next->nonce, join->nonce);
    // The client says so as it asks again; its log may come a moment later.
    EXPECT_TRUE(waitFor([&] {
        return client->err().find("asking again for the next job") != std::string::npos;
    })) << client->err();
    r.nonce = next->nonce;
    r.retry = false;
    r.text = "Disk too small for the image";
    master.send(r);
    EXPECT_EQ(client->wait(), 1) << client->err();
}

// An assigned client told by its master that it holds no computer (signed
// with the master's key, for its own token) joins again, with a new nonce,
// and can be assigned anew; a release for another token is ignored.
TEST(ClientImagingTrust, JoinsAgainWhenReleasedBeforeTheStart) {
    test::TempDir dir;
    const SigningKey masterKey = keyFromSeedByte(0x23);
    ASSERT_TRUE(writePublicKeyFile(dir / "master.pub", masterKey.publicKey()));
    writeTransfer(dir, "", 1 << 20);
    JoinedClient joined(dir, true, masterKeyOption(dir));
    auto& [master, client, join] = joined;
    ASSERT_TRUE(join) << client->err();
    control::Message a = assignment(*join, 5, "LAB01", 1000);
    a.token.fill(0x42);
    master.send(a, &masterKey);
    ASSERT_TRUE(master.expect(control::Type::Alive)) << client->err();

    control::Message r = retyped(a, control::Type::Release);
    r.text = "Its computer went to another client while it was silent";
    r.token.fill(0x41); // someone else's
    master.send(r, &masterKey);
    r.token = a.token;
    master.send(r); // unsigned
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(client->err().find("released"), std::string::npos) << client->err();
    master.send(r, &masterKey);
    auto again = master.expect(control::Type::Join);
    ASSERT_TRUE(again) << client->err();
    EXPECT_NE(again->nonce, join->nonce);
    EXPECT_EQ(again->session, 0u);
    EXPECT_NE(client->err().find("released by the master: Its computer went to another client"),
              std::string::npos)
        << client->err();

    // Assigned anew, in another session: it waits for that start.
    a.session = 6;
    a.nonce = again->nonce;
    a.token.fill(0x43);
    master.send(a, &masterKey);
    std::optional<control::Message> alive;
    for (int i = 0; i < 10 && (!alive || alive->session != 6); ++i)
        alive = master.expect(control::Type::Alive);
    ASSERT_TRUE(alive) << client->err();
    EXPECT_EQ(alive->token, a.token);
    master.send(retyped(a, control::Type::Abort), &masterKey);
    EXPECT_EQ(client->wait(), 1) << client->err();
}

// A refusal for good says what the client does next, as an acknowledged
// report does: reboot, or end the program.
TEST(ClientImagingTrust, ARefusalForGoodIsFollowedAsTheMasterSays) {
    for (const control::After after : {control::After::Reboot, control::After::Exit}) {
        SCOPED_TRACE(int(after));
        test::TempDir dir;
        writeTransfer(dir, "", 1 << 20);
        JoinedClient joined(
            dir, true, {"--reboot-command", "touch '" + (dir / "rebooted").string() + "'"}, false);
        auto& [master, client, join] = joined;
        ASSERT_TRUE(join) << client->err();
        control::Message r = refusal(*join, "Disk too small: 9 MB needed, 1 MB present");
        r.after = after;
        master.send(r);
        if (after == control::After::Reboot) {
            EXPECT_TRUE(waitFor([&] { return std::filesystem::exists(dir / "rebooted"); }))
                << client->err();
            client->interrupt();
        }
        EXPECT_EQ(client->wait(), 1) << client->err();
        EXPECT_EQ(std::filesystem::exists(dir / "rebooted"), after == control::After::Reboot);
    }
}

} // namespace
} // namespace obrix

#ifdef OBRIX_MKIMAGE_EXE
namespace obrix {
namespace {

// The real restore behind the client: an image with a data part reaches the
// disk with its partition table; a damaged one is refused by the restore's
// own checks, with its reason in the report, and leaves no valid table.
TEST(ClientRestore, RestoresARealImageAndReportsTheRestoresReason) {
    for (bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged" : "whole");
        test::TempDir dir;
        ASSERT_EQ(
            test::run(OBRIX_MKIMAGE_EXE, {OBRIX_SAMPLE_DATA_JSON, "lab.img"}, dir.path()).code, 0);
        std::string image = dir.read("lab.img");
        ASSERT_GT(image.size(), 100u);
        if (damaged)
            image[image.size() - 40] ^= 0x10;
        writeTransfer(dir, image, 4 << 20);

        JoinedClient joined(dir, false);
        auto& [master, client, join] = joined;
        ASSERT_TRUE(join) << client->err();
        const control::Message a = assignment(*join, 7, "LAB01", image.size());
        master.send(a);
        master.send(retyped(a, control::Type::Start));
        control::Message d = retyped(a, control::Type::Digest);
        d.imageDigest = sha256(image); // the transfer itself is sound
        master.send(d);
        auto report = master.expect(control::Type::Report);
        ASSERT_TRUE(report) << client->err();
        EXPECT_EQ(report->ok, !damaged) << report->text;
        if (damaged) {
            EXPECT_EQ(report->text.rfind("Restore failed: ", 0), 0u) << report->text;
        }
        master.send(retyped(a, control::Type::Ack));
        EXPECT_EQ(client->wait(), damaged ? 1 : 0) << client->err();

        const std::string disk = dir.read("disk.img");
        ASSERT_EQ(disk.size(), 4u << 20);
        const bool table =
            disk.substr(510, 2) == "\x55\xAA" && static_cast<std::uint8_t>(disk[446 + 4]) == 0x83;
        EXPECT_EQ(table, !damaged);
        if (!damaged) {
            EXPECT_NE(disk.find("segment 1 block 0"), std::string::npos);
        }
    }
}

} // namespace
} // namespace obrix
#endif

namespace obrix {
namespace {

namespace fs = std::filesystem;

// What the client does with the computer's settings on a disk of a FAT
// boot partition and an ext4 made with mkfs.ext4 -d, restored through the
// real restore and read back with debugfs.
struct PersonaliseCase {
    const char* name;
    bool osRelease;       // the root holds etc/os-release: a Linux system
    const char* hostName; // sent in the settings; null: no settings record
    bool ok;
    control::Personalisation outcome;
    const char* textStarts;
    const char* hostnameAfter; // /etc/hostname of the restored system
};

class ClientPersonalise : public testing::TestWithParam<PersonaliseCase> {};

TEST_P(ClientPersonalise, WritesTheSettingsIntoTheRestoredSystemAndReportsIt) {
    const PersonaliseCase& c = GetParam();
    const std::string missing =
        test::missingSystemTools({"sfdisk", "mkfs.fat", "mkfs.ext4", "debugfs"});
    if (!missing.empty())
        GTEST_SKIP() << "not installed: " << missing;
    test::TempDir dir;
    for (const char* d : {"root/etc/ssh", "root/usr/lib"})
        fs::create_directories(dir / d);
    if (c.osRelease)
        dir.write("root/etc/os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    dir.write("root/etc/hostname", "golden\n");
    dir.write("root/etc/hosts", "127.0.0.1\tlocalhost\n127.0.1.1\tgolden\n");
    dir.write("root/etc/machine-id", "0123456789abcdef0123456789abcdef\n");
    dir.write("root/etc/ssh/ssh_host_ed25519_key", "secret");
    // An MBR disk: FAT at 1 MiB, ext4 at 9 MiB; captured into lab.img.
    int rc = 1;
    const std::string made = test::outputWithSystemTools(
        "cd '" + dir.path().string() +
            "' && truncate -s 28M source.raw && printf 'start=2048, size=16384, type=c\\n"
            "start=18432, size=32768, type=83\\n' | sfdisk -q source.raw && "
            "mkfs.fat -F 32 --offset=2048 source.raw 8192 >/dev/null 2>&1 && "
            "mkfs.ext4 -q -F -b 1024 -d root fs.img 16M && "
            "dd if=fs.img of=source.raw bs=1M seek=9 conv=notrunc status=none 2>&1",
        &rc);
    ASSERT_EQ(rc, 0) << made;
    const disk::CaptureResult captured = disk::captureDiskToFile(
        (dir / "source.raw").string(), (dir / "lab.img").string(), {}, nullptr, nullptr);
    ASSERT_TRUE(captured.ok) << captured.error;
    const std::string image = dir.read("lab.img");
    dir.write("printed.bin", image);
    dir.write("disk.img", "");
    ASSERT_EQ(::truncate((dir / "disk.img").c_str(), 28 << 20), 0);

    JoinedClient joined(dir, false);
    auto& [master, client, join] = joined;
    ASSERT_TRUE(join) << client->err();
    control::Message a = assignment(*join, 8, "PC07", image.size());
    if (c.hostName) {
        ComputerSettings s;
        s.computerName = "PC07";
        s.hostName = c.hostName;
        s.tcpIp = ComputerSettings::TcpIp::Static;
        s.address = *ParseAddress("198.18.4.17");
        s.netmask = *ParseAddress("255.255.255.0");
        const auto record = encodeComputerSettings(s);
        ASSERT_TRUE(record);
        a.settings.assign(record->begin(), record->end());
    }
    master.send(a);
    master.send(retyped(a, control::Type::Start));
    control::Message d = retyped(a, control::Type::Digest);
    d.imageDigest = sha256(image);
    master.send(d);
    auto report = master.expect(control::Type::Report);
    ASSERT_TRUE(report) << client->err();
    control::Message ack = retyped(a, control::Type::Ack);
    ack.after = control::After::Reboot;
    master.send(ack);
    EXPECT_EQ(client->wait(), c.ok ? 0 : 1) << client->err();
    const std::string log = client->err();
    // An unpersonalised copy of a recognised system is not started.
    EXPECT_EQ(log.find("not rebooting: the restored system could not be personalised") !=
                  std::string::npos,
              c.outcome == control::Personalisation::Failed)
        << log;
    EXPECT_EQ(report->ok, c.ok) << report->text << "\n" << log;
    EXPECT_EQ(report->personalisation, c.outcome) << report->text;
    EXPECT_EQ(report->text.rfind(c.textStarts, 0), 0u) << report->text;

    const std::string rootPartition = (dir / "disk.img").string() + "?offset=9437184";
    auto cat = [&](const char* path) {
        return test::outputWithSystemTools("debugfs -R 'cat " + std::string(path) + "' '" +
                                           rootPartition + "' 2>/dev/null");
    };
    EXPECT_EQ(cat("/etc/hostname"), c.hostnameAfter);
    if (c.outcome == control::Personalisation::Personalised) {
        EXPECT_NE(cat("/etc/hosts").find("198.18.4.17\tpc07"), std::string::npos)
            << cat("/etc/hosts");
        EXPECT_EQ(cat("/etc/machine-id"), "");
        // The console says which partition and which files; the master
        // gets the same in the report's detail.
        for (const char* line :
             {"on partition 2 (", "at byte 9437184, 16777216 bytes)",
              "imaging: changed /etc/hostname\n", "imaging: changed /etc/machine-id\n",
              "imaging: changed /etc/ssh/ssh_host_ed25519_key\n"})
            EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
        EXPECT_NE(report->detail.find("/etc/hostname"), std::string::npos) << report->detail;
    } else {
        EXPECT_EQ(cat("/etc/machine-id"), "0123456789abcdef0123456789abcdef\n");
    }
    // Only the ext4 was tried, and what it held is said.
    if (c.outcome == control::Personalisation::NotRecognised) {
        EXPECT_NE(report->detail.find("found (partition 2: "), std::string::npos) << report->detail;
        EXPECT_NE(report->detail.find("ext4 without etc/os-release)"), std::string::npos)
            << report->detail;
        EXPECT_EQ(report->detail.find("partition 1"), std::string::npos) << report->detail;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClientPersonalise,
    testing::Values(
        PersonaliseCase{"Linux", true, "pc07", true, control::Personalisation::Personalised,
                        "Personalised", "pc07\n"},
        PersonaliseCase{"NoSystem", false, "pc07", true, control::Personalisation::NotRecognised,
                        "Not personalised: no Windows or Linux system found", "golden\n"},
        // A recognised system that cannot take its settings fails the computer.
        PersonaliseCase{"BadHostName", true, "pc_07", false, control::Personalisation::Failed,
                        "Personalisation failed: host name", "golden\n"},
        PersonaliseCase{"NoSettings", true, nullptr, true, control::Personalisation::None,
                        "Restored", "golden\n"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace obrix
