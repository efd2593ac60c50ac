#include "CliRunner.h"

#include "monitor/MasterStatus.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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
        dir.write("sender.sh", "#!/bin/sh\necho $$ > '" + (dir / "sender.pid").string() +
                                   "'\n[ -e '" + (dir / "slow").string() +
                                   "' ] && sleep 30\nexec cat > /dev/null\n");
        dir.write("receiver.sh", "#!/bin/sh\n[ -e '" + (dir / "slow").string() +
                                     "' ] && sleep 30\nexec cat '" + (dir / "base.img").string() +
                                     "'\n");
        dir.write("bad-receiver.sh",
                  "#!/bin/sh\nhead -c 1000 '" + (dir / "base.img").string() + "'\n");
        for (auto s : {"sender.sh", "receiver.sh", "bad-receiver.sh"})
            ::chmod((dir / s).c_str(), 0755);
        controlPort = 20000 + (::getpid() * 13) % 30000;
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

TEST_F(MasterProgram, AnAbortFromTheConsoleStopsEveryClientAndNothingSucceeds) {
    queueSet(2);
    dir.write("slow", "");
    auto m = master();
    auto c1 = client(1);
    auto c2 = client(2);
    // The console sees the master through the computer that joined first.
    ASSERT_TRUE(waitFor([&] {
        Json st = Json::parse(obrix({"status", "--json"}).out);
        for (const Json& c : st[0]["computers"])
            if (c.contains("masterStatus") && c["status"]["bSlave"] == 0 &&
                c["status"]["fStatus"] == 3)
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

} // namespace
} // namespace obrix

#endif
