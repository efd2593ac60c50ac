#include "CliRunner.h"

#include "cloning/ControlProtocol.h"
#include "monitor/MasterStatus.h"
#include "queue/Job.h"
#include "support/FreePort.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#if defined(OBRIX_EXE) && defined(OBRIX_MKIMAGE_EXE)

namespace obrix {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using test::Background;

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(25ms);
    }
    return done();
}

// A host on loopback that speaks the clients' side of the control protocol
// as it pleases: joins, reports, replays.
class FakeClient {
public:
    explicit FakeClient(int masterPort) {
        m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        m_master.sin_family = AF_INET;
        m_master.sin_port = htons(std::uint16_t(masterPort));
        m_master.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    ~FakeClient() { ::close(m_fd); }
    void sendBytes(const std::vector<std::uint8_t>& b) {
        ::sendto(m_fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&m_master),
                 sizeof m_master);
    }
    std::vector<std::uint8_t> join(const NodeAddress& mac, std::uint8_t nonce,
                                   std::uint64_t diskSize = 64 << 20) {
        control::Message j;
        j.type = control::Type::Join;
        j.mac = mac;
        j.ipv4 = {127, 0, 0, 1};
        j.prefix = 8;
        j.diskSize = diskSize;
        j.nonce.fill(nonce);
        auto b = control::encode(j);
        sendBytes(b);
        return b;
    }
    // The next message of a type (of any, without one) within `limit`, or nothing.
    std::optional<control::Message> expect(std::optional<control::Type> t,
                                           std::chrono::milliseconds limit = 3s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            std::vector<std::uint8_t> buf(9000);
            const ssize_t n = ::recv(m_fd, buf.data(), buf.size(), 0);
            if (n <= 0)
                continue;
            auto m = control::decode({buf.data(), std::size_t(n)});
            if (m && (!t || m->type == *t))
                return m;
        }
        return std::nullopt;
    }

private:
    int m_fd = -1;
    sockaddr_in m_master{};
};

const NodeAddress kForgedMac{0x02, 0x00, 0x5e, 0x20, 0x00, 0x01};

class MasterProgram : public testing::Test {
protected:
    void SetUp() override {
        // An image with a data part, as the master sends nothing else.
        dir.write("img.json", R"({"description": "Lab", "dataPart": true,
            "geometry": {"cylinders": 1, "heads": 255, "sectors": 63},
            "disk": {"type": "CONTNR", "size": 6144, "children": [
              {"type": "BOOTRC", "size": 2048, "stored": [[0, 1]], "fill": "zero"},
              {"type": "RAW", "systemId": 131, "start": 2048, "size": 2048, "tableSlot": 0,
               "stored": [[0, 4], [100, 400]], "fill": "zero"},
              {"type": "FREE", "start": 4096, "size": 2048}]}})");
        ASSERT_EQ(test::run(OBRIX_MKIMAGE_EXE, {"img.json", "base.img"}, dir.path()).code, 0);
        image = dir.read("base.img");
        // udp-sender's stand-in swallows what it is fed, slowly when told,
        // and says where it runs.
        // While the file "slow" is there (at most 30 s), both wait.
        const std::string slow = "i=0; while [ -e '" + (dir / "slow").string() +
                                 "' ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done\n";
        dir.write("sender.sh", "#!/bin/sh\necho $$ > '" + (dir / "sender.pid").string() + "'\n" +
                                   slow + "exec cat > /dev/null\n");
        dir.write("receiver.sh",
                  "#!/bin/sh\n" + slow + "exec cat '" + (dir / "base.img").string() + "'\n");
        dir.write("bad-receiver.sh",
                  "#!/bin/sh\n" + slow + "head -c 1000 '" + (dir / "base.img").string() + "'\n");
        for (auto s : {"sender.sh", "receiver.sh", "bad-receiver.sh"})
            ::chmod((dir / s).c_str(), 0755);
        controlPort = test::freeUdpPort(); // never another test's or an ephemeral port
    }

    void queueSet(int computers) {
        auto r = obrix(
            {"set", "new", "Lab", "--computers", std::to_string(computers), "--image", "base.img"});
        ASSERT_EQ(r.code, 0) << r.err;
        ASSERT_EQ(obrix({"queue", "add", "Lab.zqs"}).code, 0);
    }
    test::RunResult obrix(const std::vector<std::string>& args) {
        return test::run(OBRIX_EXE, args, dir.path());
    }
    Json queue() { return Json::parse(obrix({"queue", "list", "--json"}).out)[0]; }

    std::unique_ptr<Background> master(std::vector<std::string> more = {}) {
        std::vector<std::string> args{"-C",
                                      dir.path().string(),
                                      "--interface",
                                      "lo",
                                      "--control-port",
                                      std::to_string(controlPort),
                                      "--sender",
                                      (dir / "sender.sh").string(),
                                      "--report-timeout",
                                      "20"};
        args.insert(args.end(), more.begin(), more.end());
        return std::make_unique<Background>(OBRIX_MASTER_EXE, args, dir.path());
    }
    std::unique_ptr<Background> client(int k, const char* receiver = "receiver.sh",
                                       std::vector<std::string> more = {}) {
        const std::string disk = "disk-" + std::to_string(k) + ".img";
        dir.write(disk, std::string(kDiskSize, 'Z'));
        char mac[18];
        std::snprintf(mac, sizeof mac, "02:00:5e:20:00:%02x", k);
        std::vector<std::string> args{"--interface",
                                      "lo",
                                      "--mac",
                                      mac,
                                      "--listen",
                                      "127.0.0.1",
                                      "--remote-port",
                                      std::to_string(controlPort + 1 + k),
                                      "--control-port",
                                      std::to_string(controlPort),
                                      "--master",
                                      "127.0.0.1",
                                      "--disk",
                                      (dir / disk).string(),
                                      "--receiver",
                                      (dir / receiver).string(),
                                      "--exit-after-imaging",
                                      "--raw"};
        args.insert(args.end(), more.begin(), more.end());
        return std::make_unique<Background>(OBRIX_CLIENT_EXE, args, dir.path());
    }
    bool hasImage(int k) {
        const std::string d = dir.read("disk-" + std::to_string(k) + ".img");
        return d.size() == kDiskSize && d.substr(0, image.size()) == image &&
               d.substr(image.size()) == std::string(kDiskSize - image.size(), 'Z');
    }
    // The disk of a client: room for the image's partitions and plan.
    static constexpr std::size_t kDiskSize = 4 << 20;

    test::TempDir dir;
    std::string image;
    int controlPort = 0;
};

TEST_F(MasterProgram, ClonesTheJobAndRecordsEveryComputer) {
    // Signed: the clients take only what the master's key signed.
    auto made = test::run(OBRIX_MASTER_EXE, {"--make-key", "master.key"}, dir.path());
    ASSERT_EQ(made.code, 0) << made.err;
    queueSet(2);
    auto m = master({"--signing-key", "master.key"});
    auto c1 = client(1, "receiver.sh", {"--master-key", "master.key.pub"});
    auto c2 = client(2, "receiver.sh", {"--master-key", "master.key.pub"});
    EXPECT_EQ(c1->wait(), 0) << c1->err();
    EXPECT_EQ(c2->wait(), 0) << c2->err();
    EXPECT_EQ(m->wait(), 0) << m->err();
    EXPECT_TRUE(hasImage(1));
    EXPECT_TRUE(hasImage(2));
    const std::string log = m->err();
    EXPECT_NE(log.find("done: 2 finished, 0 failed"), std::string::npos) << log;
    EXPECT_NE(log.find("reports for the job"), std::string::npos) << log;
    EXPECT_NE(c1->err().find("signed by the master"), std::string::npos) << c1->err();

    Json job = queue();
    int masters = 0;
    std::set<std::string> nodes;
    for (const Json& e : job["lstEntries"]) {
        EXPECT_EQ(e["fStatus"], 6);
        EXPECT_EQ(e["netAddr"], "127.255.255.255") << "the directed broadcast of lo's subnet";
        nodes.insert(e["nodeAddr"]);
        masters += e["bMaster"].get<int>();
    }
    EXPECT_EQ(masters, 1);
    EXPECT_EQ(nodes, (std::set<std::string>{"02005e200001", "02005e200002"}));
    for (const Json& c : job["set"]["lstComputers"]) {
        EXPECT_EQ(c["status"]["fStatus"], 6);
        EXPECT_EQ(c["status"]["szStatus"], "Finished");
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir / "jobqueue") || [&] {
        for (auto& f : std::filesystem::directory_iterator(dir / "jobqueue"))
            if (f.path().extension() == ".zst")
                return false;
        return true;
    }()) << "the master status file is removed at the end";
}

// The master wakes the computers of a job whose addresses an earlier run
// recorded before it waits for their clients; --no-wake sends nothing.
TEST_F(MasterProgram, WakesTheRecordedComputersBeforeWaiting) {
    queueSet(3);
    const std::string file = queue()["szFile"];
    {
        CJob job;
        job.dataDir = dir.path();
        ASSERT_TRUE(job.ReadJobFile(file));
        if (job.lstEntries.empty())
            job.BuildEntries();
        ASSERT_EQ(job.lstEntries.size(), 3u);
        // The first two were served before; the third never was.
        for (std::uint8_t k = 0; k < 2; ++k) {
            job.lstEntries[k].netAddr = {127, 0, 0, 1};
            job.lstEntries[k].nodeAddr = {0x02, 0x00, 0x5e, 0x20, 0x01, std::uint8_t(k + 1)};
        }
        ASSERT_TRUE(job.WriteJobFile());
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const std::string wakePort = std::to_string(ntohs(a.sin_port));
    auto received = [&] {
        std::set<std::string> got;
        pollfd p{fd, POLLIN, 0};
        while (::poll(&p, 1, 0) > 0) {
            char buf[512];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            got.insert(std::string(buf, std::size_t(n)));
        }
        return got;
    };
    auto packet = [](std::uint8_t k) {
        const std::string node{'\x02', '\x00', '\x5e', '\x20', '\x01', char(k)};
        std::string p(6, '\xFF');
        for (int i = 0; i < 16; ++i)
            p += node;
        return p;
    };

    auto m = master({"--wake-port", wakePort, "--wait", "0"});
    EXPECT_EQ(m->wait(), 0) << m->err();
    EXPECT_EQ(received(), (std::set<std::string>{packet(1), packet(2)}));
    EXPECT_NE(m->err().find("woke 2 computer(s)"), std::string::npos) << m->err();

    ASSERT_EQ(obrix({"queue", "add", "Lab.zqs"}).code, 0);
    {
        const Json jobs = Json::parse(obrix({"queue", "list", "--json"}).out);
        CJob job;
        job.dataDir = dir.path();
        ASSERT_TRUE(job.ReadJobFile(std::string(jobs.back()["szFile"])));
        if (job.lstEntries.empty())
            job.BuildEntries();
        job.lstEntries[0].netAddr = {127, 0, 0, 1};
        job.lstEntries[0].nodeAddr = {0x02, 0x00, 0x5e, 0x20, 0x01, 0x07};
        ASSERT_TRUE(job.WriteJobFile());
    }
    m = master({"--no-wake", "--wake-port", wakePort, "--wait", "0"});
    EXPECT_EQ(m->wait(), 0) << m->err();
    EXPECT_TRUE(received().empty());
    EXPECT_EQ(m->err().find("woke"), std::string::npos) << m->err();
    ::close(fd);
}

TEST_F(MasterProgram, StartsAfterTheWaitAndFailsComputersWithoutAClient) {
    queueSet(3);
    auto m = master({"--wait", "1"});
    auto c1 = client(1);
    auto c2 = client(2, "bad-receiver.sh");
    EXPECT_EQ(c1->wait(), 0) << c1->err();
    EXPECT_EQ(c2->wait(), 1) << c2->err();
    EXPECT_EQ(m->wait(), 0);
    EXPECT_NE(m->err().find("starting with 2 of 3 computers"), std::string::npos) << m->err();
    std::map<std::string, std::string> texts;
    const Json job = queue();
    SCOPED_TRACE(job.dump());
    for (const Json& c : job["set"]["lstComputers"])
        texts[c["status"]["szStatus"]] = std::to_string(c["status"]["fStatus"].get<int>());
    EXPECT_EQ(texts["Finished"], "6");
    EXPECT_EQ(texts["No client joined before the job started"], "255");
    EXPECT_EQ(texts["Image incomplete: 1000 of " + std::to_string(image.size()) + " bytes"], "255");
    EXPECT_TRUE(hasImage(1));
}

// A transfer that udp-sender gives up on is not shown as done while the
// master waits for the clients' reports: 100 % only when every receiver
// has the image.
TEST_F(MasterProgram, AFailedTransferNeverReadsAHundredPercent) {
    queueSet(2);
    dir.write("slow", "");
    dir.write("sender.sh", "#!/bin/sh\nexit 3\n");
    ::chmod((dir / "sender.sh").c_str(), 0755);
    auto m = master();
    auto c1 = client(1, "bad-receiver.sh");
    auto c2 = client(2, "bad-receiver.sh");
    Json master;
    ASSERT_TRUE(waitFor([&] {
        Json st = Json::parse(obrix({"status", "--json"}).out);
        for (const Json& c : st[0]["computers"])
            if (c.contains("masterStatus") &&
                c["status"]["szStatus"] == "Waiting for the clients' reports")
                master = c;
        return !master.is_null();
    })) << m->err();
    EXPECT_LT(master["status"]["pctComplete"], 100) << master.dump();
    EXPECT_LT(master["masterStatus"]["pctTotComplete"], 100) << master.dump();
    EXPECT_LT(master["masterStatus"]["status"]["pctComplete"], 100) << master.dump();
    std::filesystem::remove(dir / "slow");
    EXPECT_EQ(m->wait(), 0);
    EXPECT_EQ(c1->wait(), 1);
    EXPECT_EQ(c2->wait(), 1);
    for (const Json& c : queue()["set"]["lstComputers"])
        EXPECT_EQ(c["status"]["fStatus"], 255) << c.dump();
}

TEST_F(MasterProgram, AnAbortFromTheConsoleStopsEveryClientAndNothingSucceeds) {
    queueSet(2);
    dir.write("slow", "");
    auto m = master();
    auto c1 = client(1);
    auto c2 = client(2);
    // The console sees the master through the computer that joined first,
    // which shows the same status in the job file as in the master status
    // file ("Sending partition", not "Receiving partition").
    ASSERT_TRUE(waitFor([&] {
        Json st = Json::parse(obrix({"status", "--json"}).out);
        for (const Json& c : st[0]["computers"])
            if (c.contains("masterStatus") && c["status"]["bSlave"] == 0 &&
                c["status"]["fStatus"] == 3 &&
                c["status"]["szStatus"] == c["masterStatus"]["status"]["szStatus"])
                return true;
        return false;
    })) << m->err();
    auto r = obrix({"abort", "1", "--yes"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(m->wait(), 0);
    EXPECT_EQ(c1->wait(), 1);
    EXPECT_EQ(c2->wait(), 1);
    EXPECT_NE(c1->err().find("Aborted by the master: Job aborted"), std::string::npos) << c1->err();
    for (const Json& e : queue()["lstEntries"])
        EXPECT_EQ(e["fStatus"], 255);
    for (const Json& c : queue()["set"]["lstComputers"])
        EXPECT_EQ(c["status"]["szStatus"], "Job aborted");
}

// A job file names its image: the master sends only images below its image
// directories, reached without a link, with a data part; anything else
// fails the job with a message naming the file, and nothing is sent. The
// console queues a good image each time; the file is swapped afterwards,
// as whoever may write the data directory could.
TEST_F(MasterProgram, SendsOnlyImagesBelowTheImageDirectories) {
    test::TempDir outside;
    outside.write("base.img", image);
    std::filesystem::create_directory(dir / "images");
    struct Case {
        const char* name;
        std::string image; // as the set names it
        std::function<void()> swap;
        const char* says;
    };
    const std::vector<Case> cases{
        {"outside", (outside / "base.img").string(), [] {}, "is outside the image directories"},
        {"link out", "images/q.img",
         [&] {
             std::filesystem::remove(dir / "images/q.img");
             std::filesystem::create_symlink(outside / "base.img", dir / "images/q.img");
         },
         "is reached through a link"},
        {"folder link", "images/q.img",
         [&] {
             std::filesystem::remove_all(dir / "images");
             std::filesystem::create_directory_symlink(outside.path(), dir / "images");
             std::filesystem::copy_file(outside / "base.img", outside / "q.img");
         },
         "is reached through a link"},
        {"not an image", "images/q.img",
         [&] { dir.write("images/q.img", std::string(image.size(), 'x')); }, "is not an image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        std::filesystem::remove(dir / "images", ec);
        std::filesystem::create_directories(dir / "images");
        std::filesystem::copy_file(dir / "base.img", dir / "images/q.img");
        std::filesystem::remove(outside / "q.img", ec);
        std::filesystem::remove(dir / "Lab.zqs", ec);
        auto r = obrix({"set", "new", "Lab", "--computers", "2", "--image", c.image});
        ASSERT_EQ(r.code, 0) << r.err;
        r = obrix({"queue", "add", "Lab.zqs"});
        ASSERT_EQ(r.code, 0) << r.err;
        c.swap();
        std::filesystem::remove(dir / "sender.pid", ec);
        auto m = master();
        EXPECT_EQ(m->wait(), 0) << m->err();
        EXPECT_FALSE(std::filesystem::exists(dir / "sender.pid")) << "nothing was sent";
        const Json job = queue();
        for (const Json& comp : job["set"]["lstComputers"]) {
            EXPECT_EQ(comp["status"]["fStatus"], 255);
            EXPECT_EQ(comp["status"]["szStatus"].get<std::string>().rfind("Image file ", 0), 0u)
                << comp["status"]["szStatus"];
        }
        EXPECT_NE(m->err().find(c.says), std::string::npos) << m->err();
        r = obrix({"queue", "remove", "1", "--yes"});
        ASSERT_EQ(r.code, 0) << r.err;
        std::filesystem::remove_all(dir / "images", ec);
        std::filesystem::remove(dir / "images", ec);
    }
}

// A host that did not join as a client cannot make the master record a
// computer finished: a report without the client's token, or one before
// the last byte is out, counts for nothing. A join heard again from
// another port (a replay) takes nobody's place, and a newer join from the
// same MAC waits until the client it had stops answering.
TEST_F(MasterProgram, ForgedReportsAndReplayedJoinsCountForNothing) {
    queueSet(2);
    auto m = master({"--client-timeout", "2"});
    FakeClient first(controlPort), other(controlPort);
    std::vector<std::uint8_t> joinBytes;
    std::optional<control::Message> assign;
    ASSERT_TRUE(waitFor([&] {
        joinBytes = first.join(kForgedMac, 1);
        assign = first.expect(control::Type::Assign, 200ms);
        return assign.has_value();
    })) << m->err();

    control::Message report;
    report.type = control::Type::Report;
    report.session = assign->session;
    report.mac = kForgedMac;
    report.ok = true;
    report.bytes = image.size();
    report.text = "Restored";
    // Without the token; then with it, before anything was sent.
    first.sendBytes(control::encode(report));
    EXPECT_FALSE(first.expect(control::Type::Ack, 500ms));
    report.token = assign->token;
    first.sendBytes(control::encode(report));
    EXPECT_FALSE(first.expect(control::Type::Ack, 500ms));

    // The same join from elsewhere, and a new one for the same MAC while the
    // first still answers: neither is assigned.
    other.sendBytes(joinBytes);
    EXPECT_FALSE(other.expect(control::Type::Assign, 500ms));
    control::Message alive;
    alive.type = control::Type::Alive;
    alive.session = assign->session;
    alive.mac = kForgedMac;
    alive.token = assign->token;
    for (int i = 0; i < 6; ++i) {
        first.sendBytes(control::encode(alive));
        other.join(kForgedMac, 2);
        EXPECT_FALSE(other.expect(control::Type::Assign, 300ms)) << i;
    }
    // The first goes silent: the newer join takes its place.
    std::optional<control::Message> second;
    ASSERT_TRUE(waitFor(
        [&] {
            other.join(kForgedMac, 2);
            second = other.expect(control::Type::Assign, 200ms);
            return second.has_value();
        },
        15s))
        << m->err();
    EXPECT_NE(second->token, assign->token);
    m->interrupt();
    EXPECT_EQ(m->wait(), 0);
    EXPECT_NE(m->err().find("done: 0 finished, 2 failed"), std::string::npos) << m->err();
    EXPECT_NE(m->err().find("stopped answering"), std::string::npos) << m->err();
    const Json job = queue();
    for (const Json& c : job["set"]["lstComputers"])
        EXPECT_EQ(c["status"]["fStatus"], 255);
}

// What a client reports of the personalisation becomes its computer's
// status text, with the whole detail in the master's log; a recognised
// system that could not be personalised fails its computer.
TEST_F(MasterProgram, RecordsWhatEachClientPersonalised) {
    queueSet(3);
    auto m = master();
    struct Reported {
        control::Personalisation outcome;
        bool ok;
        std::string text, detail;
    };
    const std::string longReason = "Personalisation failed on partition 2 (/dev/sda at byte "
                                   "1048576, 16777216 bytes): host name \"pc_07\" is not a valid "
                                   "host name";
    const std::vector<Reported> reports{
        {control::Personalisation::Personalised, true, "Personalised",
         "Personalised (Debian GNU/Linux 12 on partition 1): /etc/hostname, /etc/hosts"},
        {control::Personalisation::NotRecognised, true,
         "Not personalised: no system found, the disk has no NTFS or ext2/3/4 partition",
         "Not personalised: no system found, the disk has no NTFS or ext2/3/4 partition"},
        {control::Personalisation::Failed, false,
         "Personalisation failed: host name \"pc_07\" is not a valid host name", longReason}};
    std::vector<std::unique_ptr<FakeClient>> clients;
    std::vector<control::Message> assigned;
    for (std::uint8_t k = 0; k < 3; ++k) {
        clients.push_back(std::make_unique<FakeClient>(controlPort));
        const NodeAddress mac{0x02, 0x00, 0x5e, 0x30, 0x00, std::uint8_t(k + 1)};
        std::optional<control::Message> a;
        ASSERT_TRUE(waitFor([&] {
            clients[k]->join(mac, std::uint8_t(k + 1));
            a = clients[k]->expect(control::Type::Assign, 200ms);
            return a.has_value();
        })) << m->err();
        EXPECT_FALSE(a->settings.empty()) << "the computer's settings come with the assignment";
        assigned.push_back(*a);
    }
    auto message = [&](std::size_t k, control::Type t) {
        control::Message x;
        x.type = t;
        x.session = assigned[k].session;
        x.mac = assigned[k].mac;
        x.token = assigned[k].token;
        return x;
    };
    for (std::size_t k = 0; k < 3; ++k)
        clients[k]->sendBytes(control::encode(message(k, control::Type::Alive)));
    for (std::size_t k = 0; k < 3; ++k) {
        ASSERT_TRUE(clients[k]->expect(control::Type::Start, 10s)) << m->err();
        clients[k]->sendBytes(control::encode(message(k, control::Type::Ready)));
    }
    for (std::size_t k = 0; k < 3; ++k) {
        const auto digest = clients[k]->expect(control::Type::Digest, 10s);
        ASSERT_TRUE(digest) << m->err();
        control::Message r = message(k, control::Type::Report);
        r.ok = reports[k].ok;
        r.bytes = image.size();
        r.imageDigest = digest->imageDigest;
        r.text = reports[k].text;
        r.personalisation = reports[k].outcome;
        r.detail = reports[k].detail;
        ASSERT_TRUE(waitFor([&] {
            clients[k]->sendBytes(control::encode(r));
            return clients[k]->expect(control::Type::Ack, 200ms).has_value();
        })) << m->err();
    }
    EXPECT_EQ(m->wait(), 0);
    const std::string log = m->err();
    EXPECT_NE(log.find("done: 2 finished, 1 failed"), std::string::npos) << log;
    EXPECT_NE(log.find("restored " + std::to_string(image.size()) + " bytes; " + reports[0].detail),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(longReason), std::string::npos) << log;
    std::map<std::string, int> statuses;
    const Json job = queue();
    for (const Json& c : job["set"]["lstComputers"])
        statuses[c["status"]["szStatus"]] = c["status"]["fStatus"];
    EXPECT_EQ(statuses, (std::map<std::string, int>{
                            {reports[0].text, 6}, {reports[1].text, 6}, {reports[2].text, 255}}));
}

// A disk too small for the set's plan is refused with the sizes first, as
// the 80-byte status field holds them: the size named is the smallest
// that is taken. The refusal is final and carries --after.
TEST_F(MasterProgram, ADiskTooSmallIsRefusedWithTheSizeItNeeds) {
    queueSet(3);
    auto m = master({"--after", "reboot"});
    FakeClient client(controlPort);
    const auto answer = [&](std::uint8_t k, std::uint64_t mb) {
        const NodeAddress mac{0x02, 0x00, 0x5e, 0x20, 0x01, k};
        std::optional<control::Message> got;
        EXPECT_TRUE(waitFor([&] {
            client.join(mac, k, mb << 20);
            got = client.expect(std::nullopt, 200ms);
            return got.has_value();
        })) << m->err();
        return got.value_or(control::Message{});
    };
    const control::Message tiny = answer(1, 1);
    ASSERT_EQ(tiny.type, control::Type::Refuse) << m->err();
    EXPECT_FALSE(tiny.retry);
    EXPECT_EQ(tiny.after, control::After::Reboot) << "refused for good: as --after says";
    unsigned needed = 0;
    ASSERT_EQ(std::sscanf(tiny.text.c_str(), "Disk too small: %u MB needed, 1 MB present", &needed),
              1)
        << tiny.text;
    ASSERT_GT(needed, 1u) << tiny.text;
    EXPECT_EQ(tiny.text, "Disk too small: " + std::to_string(needed) + " MB needed, 1 MB present");
    EXPECT_EQ(answer(2, needed - 1).type, control::Type::Refuse) << m->err();
    EXPECT_EQ(answer(3, needed).type, control::Type::Assign) << m->err();
    EXPECT_NE(m->err().find("cannot take the image under the set's plan: the target holds"),
              std::string::npos)
        << "the whole reason is in the log: " << m->err();
    m->interrupt();
    EXPECT_EQ(m->wait(), 0);
}

// A client dropped for its silence before the start still waits for the
// start (it never joins again by itself): heard again from where it joined,
// with its token, it gets its computer back and is started.
TEST_F(MasterProgram, AClientDroppedForSilenceThatAnswersAgainIsStarted) {
    queueSet(1);
    auto m = master({"--client-timeout", "1", "--wait", "10"});
    FakeClient client(controlPort);
    std::optional<control::Message> assign;
    ASSERT_TRUE(waitFor([&] {
        client.join(kForgedMac, 1);
        assign = client.expect(control::Type::Assign, 200ms);
        return assign.has_value();
    })) << m->err();
    control::Message alive;
    alive.type = control::Type::Alive;
    alive.session = assign->session;
    alive.mac = kForgedMac;
    alive.token = assign->token;
    ASSERT_TRUE(waitFor([&] {
        return m->err().find("waits for the next client") != std::string::npos;
    })) << m->err();
    client.sendBytes(control::encode(alive));
    EXPECT_TRUE(client.expect(control::Type::Start, 3s)) << m->err();
    EXPECT_NE(m->err().find("answers again"), std::string::npos) << m->err();
    m->interrupt();
    EXPECT_EQ(m->wait(), 0);
}

// A client that holds no computer of the job but still waits for a start
// (dropped for its silence while another client took its computer, or
// assigned in a job that has ended) is told so in a signed release with its
// own session and token, and joins again. A copy of a holder's alive from
// elsewhere releases nobody.
TEST_F(MasterProgram, AClientWhoseComputerWasTakenIsToldToJoinAgain) {
    ASSERT_EQ(test::run(OBRIX_MASTER_EXE, {"--make-key", "master.key"}, dir.path()).code, 0);
    queueSet(2);
    auto m = master({"--signing-key", "master.key", "--client-timeout", "2", "--wait", "20"});
    FakeClient silent(controlPort), other(controlPort);
    const NodeAddress otherMac{0x02, 0x00, 0x5e, 0x20, 0x00, 0x02};
    const auto assigned = [&](FakeClient& c, const NodeAddress& mac, std::uint8_t nonce) {
        std::optional<control::Message> got;
        EXPECT_TRUE(waitFor([&] {
            c.join(mac, nonce);
            got = c.expect(control::Type::Assign, 200ms);
            return got.has_value();
        })) << m->err();
        return got.value_or(control::Message{});
    };
    const auto aliveOf = [](const control::Message& assign) {
        control::Message alive;
        alive.type = control::Type::Alive;
        alive.session = assign.session;
        alive.mac = assign.mac;
        alive.token = assign.token;
        return control::encode(alive);
    };
    const control::Message first = assigned(silent, kForgedMac, 1);
    ASSERT_TRUE(waitFor([&] {
        return m->err().find("waits for the next client") != std::string::npos;
    })) << m->err();
    // The other client takes the first free computer: the silent one's.
    const control::Message taken = assigned(other, otherMac, 2);
    EXPECT_EQ(taken.computer, first.computer);
    // The holder says it is there before each step, so that it keeps its computer.
    other.sendBytes(aliveOf(taken));
    silent.sendBytes(aliveOf(taken)); // the holder's alive, copied: nothing
    EXPECT_FALSE(silent.expect(control::Type::Release, 500ms));
    other.sendBytes(aliveOf(taken));
    silent.sendBytes(aliveOf(first));
    auto released = silent.expect(control::Type::Release);
    ASSERT_TRUE(released) << m->err();
    EXPECT_TRUE(released->isSigned);
    EXPECT_EQ(released->session, first.session);
    EXPECT_EQ(released->mac, kForgedMac);
    EXPECT_EQ(released->token, first.token);
    EXPECT_EQ(released->text, "Its computer went to another client while it was silent");
    // An alive of a session that has ended: released in that session.
    control::Message old = first;
    old.session ^= 1;
    silent.sendBytes(aliveOf(old));
    released = silent.expect(control::Type::Release);
    ASSERT_TRUE(released) << m->err();
    EXPECT_EQ(released->session, old.session);
    EXPECT_EQ(released->text, "The job it was assigned to has ended");
    // Joining again, it gets the computer that is left.
    other.sendBytes(aliveOf(taken));
    const control::Message second = assigned(silent, kForgedMac, 3);
    EXPECT_NE(second.computer, first.computer);
    EXPECT_NE(m->err().find("that it holds no computer"), std::string::npos) << m->err();
    m->interrupt();
    EXPECT_EQ(m->wait(), 0);
}

// The real client of the case above: stopped after its assignment, dropped,
// its computer taken and the job done without it; let go again, it is
// released, joins again and is imaged in the next job.
TEST_F(MasterProgram, AClientStoppedBeforeTheStartIsImagedInTheNextJob) {
    queueSet(2);
    auto m = master({"--follow", "--client-timeout", "1"});
    auto c1 = client(1);
    ASSERT_TRUE(waitFor([&] { return m->err().find("reports for the job") != std::string::npos; }))
        << m->err();
    ::kill(c1->pid(), SIGSTOP);
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{c1->pid()};
    ASSERT_TRUE(waitFor([&] { return m->err().find("stopped answering") != std::string::npos; }))
        << m->err();
    auto c2 = client(2);
    auto c3 = client(3);
    EXPECT_EQ(c2->wait(), 0) << c2->err();
    EXPECT_EQ(c3->wait(), 0) << c3->err();
    ::kill(c1->pid(), SIGCONT);
    ASSERT_EQ(obrix({"set", "new", "Two", "--computers", "1", "--image", "base.img"}).code, 0);
    ASSERT_EQ(obrix({"queue", "add", "Two.zqs"}).code, 0);
    ASSERT_TRUE(waitFor([&] { return c1->err().find("report taken") != std::string::npos; }))
        << c1->err() << m->err();
    EXPECT_EQ(c1->wait(), 0) << c1->err();
    EXPECT_TRUE(hasImage(1));
    EXPECT_NE(c1->err().find("released by the master"), std::string::npos) << c1->err();
    m->interrupt();
    EXPECT_EQ(m->wait(), 0);
}

// The service's order of work: a master on an empty queue drops the joins
// it hears; a client killed and started again before the job (same MAC, a
// new port) is the one imaged; a client that joins after the start is told
// the job has started and asks again for the next one, where it is imaged.
TEST_F(MasterProgram, ClientsThatBootBeforeTheJobAreImagedAndLateOnesWaitForTheNext) {
    std::filesystem::create_directory(dir / "jobqueue");
    auto m = master({"--follow", "--client-timeout", "2"});
    {
        auto dead = client(1);
        ASSERT_TRUE(waitFor([&] { return dead->err().find("announcing") != std::string::npos; }));
        std::this_thread::sleep_for(700ms);
        ::kill(dead->pid(), SIGKILL);
        dead->wait();
    }
    auto c1 = client(1);
    std::this_thread::sleep_for(500ms);
    dir.write("slow", "");
    queueSet(1);
    ASSERT_TRUE(waitFor([&] { return m->err().find("sending") != std::string::npos; })) << m->err();
    // Late: the first job has started.
    auto c2 = client(2);
    ASSERT_TRUE(waitFor([&] { return c2->err().find("asking again") != std::string::npos; }))
        << c2->err();
    EXPECT_NE(c2->err().find("The job has started"), std::string::npos) << c2->err();
    std::filesystem::remove(dir / "slow");
    EXPECT_EQ(c1->wait(), 0) << c1->err();
    EXPECT_TRUE(hasImage(1));
    // The next job takes the client that waited.
    ASSERT_EQ(obrix({"queue", "add", "Lab.zqs"}).code, 0);
    EXPECT_EQ(c2->wait(), 0) << c2->err();
    EXPECT_TRUE(hasImage(2));
    m->interrupt();
    EXPECT_EQ(m->wait(), 0);
    const std::string log = m->err();
    EXPECT_EQ(log.find("did not start receiving"), std::string::npos) << log;
    std::size_t done = 0;
    for (std::size_t at = 0; (at = log.find("done: 1 finished, 0 failed", at)) != std::string::npos;
         ++at)
        ++done;
    EXPECT_EQ(done, 2u) << log;
}

// A master killed mid-transfer takes its udp-sender with it; the next run
// fails the computers that had not finished, removes the dead run's status
// file and goes on with the queue.
TEST_F(MasterProgram, AMasterKilledMidTransferLeavesNothingInProgress) {
    queueSet(2);
    dir.write("slow", "");
    auto m = master();
    auto c1 = client(1);
    auto c2 = client(2);
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(dir / "sender.pid"); })) << m->err();
    const int sender = std::stoi(dir.read("sender.pid"));
    ::kill(m->pid(), SIGKILL);
    m->wait();
    EXPECT_TRUE(waitFor([&] { return ::kill(sender, 0) != 0; }, 5s)) << "udp-sender outlived us";
    bool statusFile = false;
    for (auto& f : std::filesystem::directory_iterator(dir / "jobqueue"))
        statusFile |= f.path().extension() == ".zst";
    EXPECT_TRUE(statusFile);

    std::filesystem::remove(dir / "slow");
    auto again = master();
    EXPECT_EQ(again->wait(), 0) << again->err();
    EXPECT_NE(again->err().find("left in progress"), std::string::npos) << again->err();
    for (auto& f : std::filesystem::directory_iterator(dir / "jobqueue"))
        EXPECT_NE(f.path().extension(), ".zst") << f.path();
    const Json job = queue();
    for (const Json& c : job["set"]["lstComputers"]) {
        EXPECT_EQ(c["status"]["fStatus"], 255);
        EXPECT_EQ(c["status"]["szStatus"], "The master stopped during the transfer");
    }
}

TEST_F(MasterProgram, ASecondMasterOnThePortRefusesToStart) {
    std::filesystem::create_directory(dir / "jobqueue");
    auto first = master({"--follow"});
    ASSERT_TRUE(waitFor([&] { return first->err().find("working") != std::string::npos; }));
    auto second = master({"--follow"});
    EXPECT_EQ(second->wait(), 1);
    EXPECT_NE(second->err().find("already in use: is another obrix-master running"),
              std::string::npos)
        << second->err();
    first->interrupt();
    EXPECT_EQ(first->wait(), 0);
}

TEST_F(MasterProgram, VersionUsageErrorsAndKeyMaking) {
    const struct {
        const char* exe;
        std::vector<std::string> args;
        int code;
        const char* says;
    } cases[] = {
        {OBRIX_MASTER_EXE, {"--version"}, 0, "obrix-master "},
        {OBRIX_CLIENT_EXE, {"--version"}, 0, "obrix-client "},
        {OBRIX_MASTER_EXE, {}, 2, "--interface is required"},
        {OBRIX_MASTER_EXE, {"--interface", "lo", "--wait", "x"}, 2, ""},
        {OBRIX_CLIENT_EXE, {"--no-such-option"}, 2, ""},
        {OBRIX_MASTER_EXE, {"--make-key", "k"}, 0, "k.pub"},
        {OBRIX_MASTER_EXE, {"--make-key", "k"}, 1, "not overwritten"},
    };
    for (const auto& c : cases) {
        const auto r = test::run(c.exe, c.args, dir.path());
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
    }
    struct stat st {};
    ASSERT_EQ(::stat((dir / "k").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(std::filesystem::exists(dir / "k.pub"));
}

} // namespace
} // namespace obrix

#endif
