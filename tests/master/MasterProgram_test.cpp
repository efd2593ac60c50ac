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
        dir.write("img.json", R"({"description": "Lab",
            "geometry": {"cylinders": 1024, "heads": 255, "sectors": 63},
            "disk": {"type": "CONTNR", "sizeMB": 4000, "children": [
              {"type": "BOOTRC", "size": 63},
              {"type": "FAT16", "systemId": 6, "start": 63, "sizeMB": 1000,
               "clustersAt8": 30000, "tableSlot": 0, "bootable": true},
              {"type": "NTFS", "systemId": 7, "sizeMB": 1000, "tableSlot": 1}]},
            "data": {"text": "disk bytes ", "repeat": 20000}})");
        ASSERT_EQ(test::run(OBRIX_MKIMAGE_EXE, {"img.json", "base.img"}, dir.path()).code, 0);
        image = dir.read("base.img");
        // udp-sender's stand-in swallows what it is fed, slowly when told.
        dir.write("sender.sh", "#!/bin/sh\n[ -e '" + (dir / "slow").string() +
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
    std::unique_ptr<Background> client(int k, const char* receiver = "receiver.sh") {
        const std::string disk = "disk-" + std::to_string(k) + ".img";
        dir.write(disk, std::string(image.size() + 4096, 'Z'));
        char mac[18];
        std::snprintf(mac, sizeof mac, "02:00:5e:20:00:%02x", k);
        return std::make_unique<Background>(
            OBRIX_CLIENT_EXE,
            std::vector<std::string>{"--interface", "lo", "--mac", mac, "--listen", "127.0.0.1",
                                     "--remote-port", std::to_string(controlPort + 1 + k),
                                     "--control-port", std::to_string(controlPort), "--master",
                                     "127.0.0.1", "--disk", (dir / disk).string(), "--receiver",
                                     (dir / receiver).string(), "--exit-after-imaging", "--raw"},
            dir.path());
    }
    bool hasImage(int k) {
        const std::string d = dir.read("disk-" + std::to_string(k) + ".img");
        return d.substr(0, image.size()) == image &&
               d.substr(image.size()) == std::string(4096, 'Z');
    }

    test::TempDir dir;
    std::string image;
    int controlPort = 0;
};

TEST_F(MasterProgram, ClonesTheJobAndRecordsEveryComputer) {
    queueSet(2);
    auto m = master();
    auto c1 = client(1);
    auto c2 = client(2);
    EXPECT_EQ(c1->wait(), 0) << c1->err();
    EXPECT_EQ(c2->wait(), 0) << c2->err();
    EXPECT_EQ(m->wait(), 0) << m->err();
    EXPECT_TRUE(hasImage(1));
    EXPECT_TRUE(hasImage(2));
    const std::string log = m->err();
    EXPECT_NE(log.find("done: 2 finished, 0 failed"), std::string::npos) << log;
    EXPECT_NE(log.find("(reports for the job)"), std::string::npos) << log;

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

} // namespace
} // namespace obrix

#endif
