// The obrix executable as scripts use it: exit codes, standard output and
// the system's messages on standard error.

#include "CliRunner.h"
#include "remote/SigningKey.h"
#include "support/BoundedWait.h"
#include "support/FreePort.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <netinet/in.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using obrix::test::Background;
using obrix::test::run;
using obrix::test::RunResult;
using obrix::test::TempDir;
using obrix::test::waitUntil;
using Json = nlohmann::json;

namespace {

// Runs the built obrix in a directory of the test's own, so relative file names, the queue and the
// settings of one test do not meet those of another. The helpers below prepare images, sets and
// installations for the tests.
class Cli : public ::testing::Test {
protected:
    RunResult obrix(std::vector<std::string> args, const std::string& input = {}) {
        return run(OBRIX_EXE, args, dir.path(), input);
    }
    // A wrong exit code is only noted here; output that is not JSON then makes the parse throw,
    // which ends the test as failed.
    Json json(std::vector<std::string> args) {
        auto r = obrix(std::move(args));
        EXPECT_EQ(r.code, 0) << r.err;
        return Json::parse(r.out);
    }
    // A small image with a resizable FAT16 and a fixed NTFS partition.
    void makeImage(const std::string& name) {
#ifdef OBRIX_MKIMAGE_EXE
        // The sizes and the creation time given here come back as expected values in the tests:
        // 4000 for the drive, 1000 for the FAT16 partition, and the nine numbers of the date.
        dir.write("img.json", R"({"description": "Accounting PCs",
            "created": [9,3,14,7,0,98,3,6,0],
            "geometry": {"cylinders": 1024, "heads": 255, "sectors": 63},
            "disk": {"type": "CONTNR", "sizeMB": 4000, "children": [
              {"type": "BOOTRC", "size": 63},
              {"type": "FAT16", "systemId": 6, "start": 63, "sizeMB": 1000,
               "clustersAt8": 30000, "tableSlot": 0, "bootable": true},
              {"type": "NTFS", "systemId": 7, "sizeMB": 1000, "tableSlot": 1},
              {"type": "FREE", "sizeMB": 499}]}})");
        auto r = run(OBRIX_MKIMAGE_EXE, {"img.json", name}, dir.path());
        ASSERT_EQ(r.code, 0) << r.err;
#else
        GTEST_SKIP() << "obrix-mkimage is not built";
#endif
    }
    // Creates a set and returns the first line of the output, the name of the set's file. Extra
    // arguments follow the name, options and FIELD=VALUE pairs alike.
    std::string newSet(const std::string& name, std::vector<std::string> more = {}) {
        std::vector<std::string> args{"set", "new", name};
        args.insert(args.end(), more.begin(), more.end());
        auto r = obrix(args);
        EXPECT_EQ(r.code, 0) << r.err;
        return r.out.substr(0, r.out.find('\n'));
    }

    // Copies obrix, a console and the helper into dir/inst as an
    // installation lays them out; the path of the obrix copy.
    std::string installCopy() {
        namespace fs = std::filesystem;
        fs::create_directories(dir / "inst/bin");
        fs::create_directories(dir / "inst/libexec/obrix");
        // These are copies and not links because the password tests write into the installed
        // console file; the built program must stay as it is.
        fs::copy_file(OBRIX_EXE, dir / "inst/bin/obrix");
        fs::copy_file(OBRIX_EXE, dir / "inst/bin/obrix-console");
#ifdef ZQHELPER_EXE
        fs::copy_file(ZQHELPER_EXE, dir / "inst/libexec/obrix/zqhelper");
#endif
        return (dir / "inst/bin/obrix").string();
    }

    TempDir dir;
};

TEST_F(Cli, UsageErrorsExitWithTwoAndHelpWithZero) {
    // Exit 2 stands for a command line that is refused as such. The cases name files and jobs that
    // do not exist (x.zqs, job 1), so they also show that the arguments are checked before
    // anything is looked up.
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string err;
    } cases[] = {
        {{}, 2, "A subcommand is required"},
        {{"set"}, 2, "A subcommand is required"},
        {{"set", "show"}, 2, "FILE is required"},
        {{"queue", "frobnicate"}, 2, ""},
        {{"set", "new", "A", "colour=blue"}, 2, "unknown field colour"},
        {{"set", "new", "A", "fTcpIp"}, 2, "expected FIELD=VALUE"},
        {{"set", "new", "A", "fTcpIp=3"}, 2, "not a choice"},
        {{"set", "new", "A", "--computers", "0"}, 2, ""},
        {{"set", "partition", "x.zqs", "1"}, 2, "either --size or --percent"},
        {{"remote", "exec", "1"}, 2, "--command is required"},
    };
    for (const auto& c : cases) {
        auto r = obrix(c.args);
        EXPECT_EQ(r.code, c.code) << testing::PrintToString(c.args) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    // The first element names its type, and the plain brace lists after it are converted to the
    // same vector type.
    for (auto args : {std::vector<std::string>{"--help"},
                      {"set", "--help"},
                      {"queue", "hold", "--help"},
                      {"remote", "exec", "--help"}}) {
        auto r = obrix(args);
        EXPECT_EQ(r.code, 0) << testing::PrintToString(args) << r.err;
        EXPECT_NE(r.out.find("Usage"), std::string::npos) << testing::PrintToString(args) << r.out;
    }
}

TEST_F(Cli, MissingOrDamagedSetFileFailsWithTheCollectionsMessage) {
    dir.write("bad.zqs", std::string("\x02rest", 5));
    // NUL bytes read as an empty set record with much after it.
    dir.write("nul.zqs", std::string(64 * 1024, '\0'));
    // A set whose one computer has lost its name.
    const std::string named = newSet("Nameless", {"--computers", "1"});
    // The name is read back from the new set, so the test does not depend on how computers are
    // named by default.
    const std::string name = json({"set", "show", named, "--json"})["lstComputers"][0]["szName"];
    // An empty name would make the replacement loop below match its own zero bytes for ever, so
    // the test stops here in that case.
    ASSERT_FALSE(name.empty());
    std::string bytes = dir.read(named);
    // The NUL that follows is part of the pattern, so the name is not matched where it is merely
    // the beginning of a longer text.
    const std::string needle = name + std::string(1, '\0');
    // Each occurrence is overwritten with the same number of NULs, which keeps the file's length
    // and the place of the records after it. The loop ends because an overwritten name no longer
    // matches.
    for (std::size_t at; (at = bytes.find(needle)) != std::string::npos;)
        std::fill_n(bytes.begin() + std::ptrdiff_t(at), name.size(), '\0');
    dir.write("noname.zqs", bytes);
    // none.zqs is never written, so a missing file has to give the same message as the three
    // damaged ones.
    for (const char* file : {"none.zqs", "bad.zqs", "nul.zqs", "noname.zqs"}) {
        // Reading and writing commands are tried alike, since a damaged set must be refused by
        // each of them before anything is saved.
        const std::vector<std::string> commands[] = {{"set", "show", file},
                                                     {"set", "edit", file, "szName=X"},
                                                     {"set", "add", file},
                                                     {"alias", "auto", file}};
        for (const auto& args : commands) {
            auto r = obrix(args);
            EXPECT_EQ(r.code, 1) << testing::PrintToString(args);
            // rfind with position 0 can match only at the start, so the message must be the first
            // thing on standard error; more detail may follow it.
            EXPECT_EQ(r.err.rfind("Unable to read data file\n", 0), 0u)
                << testing::PrintToString(args) << r.err;
            EXPECT_TRUE(r.out.empty()) << testing::PrintToString(args);
        }
    }
    // Nothing was written over the refused files.
    EXPECT_EQ(dir.read("nul.zqs"), std::string(64 * 1024, '\0'));
    EXPECT_EQ(dir.read("noname.zqs"), bytes);
    auto r = obrix({"-C", "no/such/dir", "set", "show", "x.zqs"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("data directory"), std::string::npos);
}

TEST_F(Cli, NewSetFollowsTheWizardAndShowsEveryFieldAsJson) {
    const std::string file =
        newSet("Lab/\xE9", {"--computers", "3", "fCompName=2", "szFixedText=PC", "nRangeStart=9",
                            "fTcpIp=2", "ipFrom=192.168.1.253"});
    // The slash cannot stand in a file name and becomes an underscore, while the byte 0xE9 is kept
    // as it is.
    EXPECT_EQ(std::filesystem::path(file).filename(), "Lab_\xE9.zqs");
    Json s = json({"set", "show", file, "--json"});
    EXPECT_EQ(s["szName"], "Lab/\u00e9"); // 8-bit text read as Latin-1
    EXPECT_EQ(s["abReserved"], std::string(32, '0'));
    EXPECT_EQ(s["ipNetmask"], "0.0.0.0");
    EXPECT_EQ(s["ipDns"].size(), 3u);
    EXPECT_EQ(s["imgBase"]["tmCreated"].size(), 9u);
    EXPECT_EQ(s["uid"].get<std::string>().size(), 16u);
    ASSERT_EQ(s["lstComputers"].size(), 3u);
    // The number grows without padding, so PC9 is followed by PC10.
    const char* names[] = {"PC9", "PC10", "PC11"};
    const char* addresses[] = {"192.168.1.253", "192.168.1.254", "192.168.2.1"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(s["lstComputers"][i]["szName"], names[i]);
        EXPECT_EQ(s["lstComputers"][i]["netAddr"], addresses[i]);
        EXPECT_EQ(s["lstComputers"][i]["status"]["bSlave"], 1);
    }
    // The set keeps the next computer ready as a template; three names from PC9 on were used, so
    // it stands at PC12.
    EXPECT_EQ(s["compNext"]["szName"], "PC12");
    // A second set of the same name gets a file of its own.
    EXPECT_EQ(std::filesystem::path(newSet("Lab/\xE9")).filename(), "Lab_\xE9(1).zqs");
}

TEST_F(Cli, EditAppliesThePageChecksAndFollowUps) {
    const std::string file = newSet("A", {"--computers", "2"});
    // A last part of 255 is refused, just as the count over a range leaves it out.
    auto r = obrix({"set", "edit", file, "fTcpIp=2", "ipFrom=10.0.0.255"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "TCP/IP address out of allowed range\n");
    // Three parts instead of four are a matter of format, and so give another message than an
    // address out of range.
    r = obrix({"set", "edit", file, "ipGateway=10.0.0"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Please enter a dotted-decimal format IP address\n");
    r = obrix({"set", "edit", file, "fCompName=2", "nRangeStart=a1"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("Range Start field must contain either"), std::string::npos);
    // The 14 letters and the two digits make 16 characters, one more than a computer name may
    // have.
    r = obrix({"set", "edit", file, "szFixedText=ABCDEFGHIJKLMN", "nRangeStart=12"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Fixed Text and Range Start fields combined cannot be longer than 15 "
                     "characters\n");
    // Taken after the four refused edits, as the state against which the accepted one is compared.
    Json before = json({"set", "show", file, "--json"});

    r = obrix({"set", "edit", file, "fTcpIp=2", "ipFrom=10.0.0.250", "fCompName=2",
               "szFixedText=LAB", "nRangeStart=z", "ipDns=10.0.0.1,,10.0.0.3"});
    ASSERT_EQ(r.code, 0) << r.err;
    Json s = json({"set", "show", file, "--json"});
    EXPECT_EQ(s["uid"], before["uid"]);
    // An edit changes what later computers will get; the computers already in the set keep their
    // names and addresses.
    EXPECT_EQ(s["lstComputers"], before["lstComputers"]);
    // "to" follows "From" over nNewComputers, which a loaded set has at 10.
    EXPECT_EQ(s["ipTo"], "10.0.1.5");
    EXPECT_EQ(s["compNext"]["netAddr"], "10.0.0.250");
    EXPECT_EQ(s["compNext"]["szName"], "LABZ");
    // The range starts with a letter, so it is not a numeric one.
    EXPECT_EQ(s["bNumericRange"], 0);
    EXPECT_EQ(s["ipDns"], Json::array({"10.0.0.1", "0.0.0.0", "10.0.0.3"}));

    r = obrix({"set", "add", file, "--count", "2"});
    ASSERT_EQ(r.code, 0) << r.err;
    s = json({"set", "show", file, "--json"});
    ASSERT_EQ(s["lstComputers"].size(), 4u);
    // The two added computers follow the two from the set's creation. A letter range goes on from
    // Z to AA, so LABZ is followed by LABAA, and the address goes on from .250 to .251.
    EXPECT_EQ(s["lstComputers"][2]["szName"], "LABZ");
    EXPECT_EQ(s["lstComputers"][3]["szName"], "LABAA");
    EXPECT_EQ(s["lstComputers"][3]["netAddr"], "10.0.0.251");
}

TEST_F(Cli, ComputerPropertiesAndRemoval) {
    const std::string file = newSet("A", {"--computers", "3"});
    Json s = json({"set", "show", file, "--json"});
    // A computer can be named by its uid or by its name; the commands below use both.
    const std::string first = s["lstComputers"][0]["uid"];
    auto r = obrix(
        {"set", "computer", file, first, "szName=lab1", "netAddr=10.1.1.1", "szAlias=Front desk"});
    ASSERT_EQ(r.code, 0) << r.err;
    // The name was given in small letters and is stored in capitals. LAB1 and lab1 find the same
    // computer.
    r = obrix({"set", "computer", file, "LAB1", "netAddr=10.1.1.0"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "TCP/IP address out of allowed range\n");
    // Sixteen characters are one too many for the field, which counts as a usage error (2), unlike
    // the address refused above (1).
    r = obrix({"set", "computer", file, "lab1", "szName=ABCDEFGHIJKLMNOP"});
    EXPECT_EQ(r.code, 2);
    s = json({"set", "show", file, "--json"});
    EXPECT_EQ(s["lstComputers"][0]["szName"], "LAB1");
    EXPECT_EQ(s["lstComputers"][0]["netAddr"], "10.1.1.1");
    EXPECT_EQ(s["lstComputers"][0]["szAlias"], "Front desk");

    // Without --yes and without a terminal the question is answered No.
    r = obrix({"set", "remove-computer", file, "lab1"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Are you sure you want to delete these selected items?\n");
    EXPECT_EQ(json({"set", "show", file, "--json"})["lstComputers"].size(), 3u);
    // lab1 and the uid in first are the same computer named twice, so one computer goes and two of
    // the three stay.
    r = obrix({"set", "remove-computer", file, "lab1", first, "--yes"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(json({"set", "show", file, "--json"})["lstComputers"].size(), 2u);
    // With --yes there is no question left to fail on, so the exit code comes from the unknown
    // name.
    r = obrix({"set", "remove-computer", file, "nobody", "--yes"});
    EXPECT_EQ(r.code, 1);
}

TEST_F(Cli, ImportNamesAndSavesTheSet) {
    // The line beginning with # is no computer. The two image paths differ only in case and must
    // count as the same image, or the import would be refused as inconsistent.
    dir.write("pcs.csv", "# name,alias\nPC1,,,,,10.0.0.5,,img\\base.img,1,0\n"
                         "PC2,,,,,10.0.0.6,,IMG\\BASE.IMG,1,0\n");
    auto r = obrix({"set", "import", "pcs.csv"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(std::filesystem::path(r.out.substr(0, r.out.find('\n'))).filename(),
              "Imported Set.zqs");
    Json s = json({"set", "show", "Imported Set.zqs", "--json"});
    EXPECT_EQ(s["szName"], "Imported Set");
    // The file gives addresses, so the set comes out with the same TCP/IP choice that the tests
    // above make with fTcpIp=2.
    EXPECT_EQ(s["fTcpIp"], 2);
    EXPECT_EQ(s["lstComputers"].size(), 2u);
    r = obrix({"set", "import", "pcs.csv", "--name", "Floor 2"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(json({"set", "show", "Floor 2.zqs", "--json"})["szName"], "Floor 2");

    // Here the two lines name different images. A set has one image, so nothing can be imported.
    dir.write("odd.csv", "PC1,,,,,,,a.img,1,1\nPC2,,,,,,,b.img,1,1\n");
    r = obrix({"set", "import", "odd.csv"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Inconsistencies detected between imported items. All set information must "
                     "be identical to import successfully.\n");
    r = obrix({"set", "import", "missing.csv"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Error accessing import file. Please check the file or try another.\n");
}

TEST_F(Cli, PartitionResizeRules) {
    makeImage("base.img");
    const std::string file = newSet("A", {"--image", "base.img"});
    Json s = json({"set", "show", file, "--json"});
    // Only the FAT16 and NTFS segments count as partitions; the boot record and the free space do
    // not.
    ASSERT_EQ(s["imgBase"]["lstPartitions"].size(), 2u);
    // This refers into s, which is read anew further down, so p1 must not be used after that.
    const auto& p1 = s["imgBase"]["lstPartitions"][0];
    // The limits in the message are taken from the set's own data, so the test holds even if the
    // way they are worked out changes.
    auto r = obrix({"set", "partition", file, "1", "--size", "10"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Partition Size Out of Range\n\nPlease enter a value between " +
                         std::to_string(p1["nMinSize"].get<int>()) + " and " +
                         std::to_string(p1["nMaxSize"].get<int>()) + "\n");
    EXPECT_EQ(obrix({"set", "partition", file, "2", "--size", "1000"}).code, 1); // not resizable
    // More than 100 percent is wrong for any partition and gives 2 as a usage error, while a size
    // is checked against this partition's own limits and gives 1.
    EXPECT_EQ(obrix({"set", "partition", file, "1", "--percent", "101"}).code, 2);
    r = obrix({"set", "partition", file, "1", "--size", "1500"});
    ASSERT_EQ(r.code, 0) << r.err;
    s = json({"set", "show", file, "--json"});
    EXPECT_EQ(s["imgBase"]["lstPartitions"][0]["nNewSize"], 1500);
    // Setting a size in MB also switches the partition away from sizing by percentage.
    EXPECT_EQ(s["imgBase"]["lstPartitions"][0]["bByPercent"], 0);
}

TEST_F(Cli, ImageInfoShowsWhatTheConsoleReadsAndPlans) {
    makeImage("base.img");
    Json j = json({"image", "info", "base.img", "--json"});
    EXPECT_EQ(j["szDescription"], "Accounting PCs");
    // The nine numbers are the fields of a C tm in order: second 9, minute 3, hour 14, day 7,
    // month 0 (January), year 98 after 1900, weekday 3, day of the year 6, no summer time. Hence
    // Wednesday, January 7, 1998, 02:03 PM below.
    EXPECT_EQ(j["tmCreated"], Json::array({9, 3, 14, 7, 0, 98, 3, 6, 0}));
    EXPECT_EQ(j["created"], "Wed, Jan 07, 1998 02:03 PM");
    EXPECT_EQ(j["geometry"]["numHead"], 255);
    // The container itself is the first segment and its four children follow, which puts the FAT16
    // partition at index 2.
    ASSERT_EQ(j["segmentList"].size(), 5u);
    // The content name is shown with its trailing blank, as a padded field.
    EXPECT_EQ(j["segmentList"][2]["contentName"], "FAT16 ");
    EXPECT_NE(j["segmentList"][2]["bBootable"], 0);
    ASSERT_EQ(j["lstPartitions"].size(), 2u);
    EXPECT_EQ(j["lstPartitions"][0]["nOrigSize"], 1000);
    EXPECT_EQ(j["nOrigDriveSize"], 4000);
    // A file that is not an image: what is wrong in words, exit 1.
    dir.write("junk.img", std::string(2000, 'x'));
    auto r = obrix({"image", "info", "junk.img"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("not an image file"), std::string::npos) << r.err;
    // The message must be in words; a bare error number would not tell the user what is wrong with
    // the file.
    EXPECT_EQ(r.err.find("image error"), std::string::npos) << r.err;
    EXPECT_EQ(obrix({"image", "info", "missing.img"}).code, 1);
}

TEST_F(Cli, AliasListAndAutoAssign) {
    EXPECT_EQ(obrix({"alias", "add", "Beta"}).code, 0);
    EXPECT_EQ(obrix({"alias", "add", "alpha"}).code, 0);
    // Names that differ only in case are duplicates.
    auto r = obrix({"alias", "add", "ALPHA"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Error: Duplicate Alias name exists\n");
    // The list is sorted without regard to case: by byte value, Beta would come before alpha.
    EXPECT_EQ(json({"alias", "list", "--json"}), Json::array({"alpha", "Beta"}));
    // The alias to rename is found in any case too, and its new name keeps the spelling given.
    EXPECT_EQ(obrix({"alias", "rename", "BETA", "Gamma"}).code, 0);
    EXPECT_EQ(obrix({"alias", "remove", "nothing"}).code, 1);
    // The file holds one alias per line with CR LF endings. It shows the rename and that the
    // failed removal changed nothing.
    EXPECT_EQ(dir.read("alias.zqd"), "alpha\r\nGamma\r\n");

    const std::string file = newSet("A", {"--computers", "3"});
    ASSERT_EQ(obrix({"alias", "auto", file}).code, 0);
    // The two aliases go to the computers in list order; the third computer finds none left and
    // stays without.
    Json s = json({"set", "show", file, "--json"});
    EXPECT_EQ(s["lstComputers"][0]["szAlias"], "alpha");
    EXPECT_EQ(s["lstComputers"][1]["szAlias"], "Gamma");
    EXPECT_EQ(s["lstComputers"][2]["szAlias"], "");
}

#if defined(OBRIX_MASTER_SIM_EXE) && defined(OBRIX_MKIMAGE_EXE)

TEST_F(Cli, QueueCommandsFollowTheJobQueueViewRules) {
    makeImage("base.img");
    const std::string a = newSet("A", {"--image", "base.img", "--computers", "2"});
    const std::string b = newSet("B", {"--image", "base.img", "--computers", "1"});
    // A set may name an image that does not exist; it is refused only when it is to be queued.
    newSet("NoImage", {"--image", "gone.img"});
    auto r = obrix({"queue", "add", a, b});
    ASSERT_EQ(r.code, 0) << r.err;
    r = obrix({"queue", "add", "NoImage.zqs"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.rfind("Notice: This set contains an invalid image file.", 0), 0u) << r.err;

    Json q = json({"queue", "list", "--json"});
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0]["szDesc"], "Job 1 (Set: A)");
    EXPECT_EQ(q[0]["lstEntries"].size(), 2u);
    EXPECT_EQ(q[0]["set"]["szName"], "A");
    // Jobs can be given by position or by uid. The uid stays valid when the job moves, which the
    // next commands rely on.
    const std::string jobB = q[1]["uid"];

    EXPECT_EQ(obrix({"queue", "hold", "1"}).code, 0);
    // Job B moves to the first place and the held job A to the second, so from here on position 2
    // is job A.
    EXPECT_EQ(obrix({"queue", "up", jobB}).code, 0);
    // The first job cannot go further up, which is an error and not silently accepted.
    EXPECT_EQ(obrix({"queue", "up", "1"}).code, 1);
    r = obrix({"queue", "rename", "2", std::string(80, 'x')});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Error: Maximum job description length is 79 characters\n");
    // 79 characters are the longest description allowed, and 80 were refused just before.
    EXPECT_EQ(obrix({"queue", "rename", "2", std::string(79, 'x')}).code, 0);
    q = json({"queue", "list", "--json"});
    EXPECT_EQ(q[0]["uid"], jobB);
    EXPECT_EQ(q[1]["szDesc"], std::string(79, 'x'));
    EXPECT_EQ(q[1]["fStatus"], 0x03); // ready and held

    // The stand-in master skips the held job.
    auto m = run(OBRIX_MASTER_SIM_EXE, {"--step-ms", "1", "--steps", "2"}, dir.path());
    ASSERT_EQ(m.code, 0) << m.err;
    Json st = json({"status", "--json"});
    // Job B stands first and has run to its end, while the held job A below it has not been
    // touched.
    EXPECT_EQ(st[0]["flags"], "READY|COMPLETE");
    EXPECT_EQ(st[0]["computers"][0]["status"]["fStatus"], 6);
    EXPECT_EQ(st[1]["flags"], "READY|HELD");

    // Clearing the status takes the COMPLETE flag away and leaves the job ready to run again.
    EXPECT_EQ(obrix({"queue", "clear-status", "1"}).code, 0);
    EXPECT_EQ(json({"status", "--json"})[0]["flags"], "READY");
    EXPECT_EQ(obrix({"queue", "release", "2"}).code, 0);
    // Without --yes the question is answered No, and both jobs stay in the queue.
    r = obrix({"queue", "remove", "1", "2"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Are you sure you want to remove these selected items from the job queue?\n");
    // The recorded name begins with jobqueue and a backslash, nine characters, which are replaced
    // by the form with a slash. The command thus takes a job's file path as well as a number or
    // uid.
    r = obrix(
        {"queue", "remove", "jobqueue/" + q[0]["szFile"].get<std::string>().substr(9), "--yes"});
    EXPECT_EQ(r.code, 0) << r.err;
    q = json({"queue", "list", "--json"});
    ASSERT_EQ(q.size(), 1u);
    // Of the earlier 0x03 only the ready bit is left, because the release took the held bit away.
    EXPECT_EQ(q[0]["fStatus"], 0x01);
    EXPECT_EQ(obrix({"queue", "hold", "7"}).code, 1);

    // A listed job whose file is cut short: marked, and never renamed.
    const std::string whole = dir.read("jobqueue/" + q[0]["szFile"].get<std::string>().substr(9));
    dir.write("jobqueue/0000CUT0.zqj", whole.substr(0, 120));
    // The queue's list file has one job file per line, with a backslash in the path and CR LF at
    // the end. The cut file is appended in that form so that it counts as listed.
    dir.write("jobqueue/jobqueue.zqd",
              dir.read("jobqueue/jobqueue.zqd") + "jobqueue\\0000CUT0.zqj\r\n");
    r = obrix({"queue", "list"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("jobqueue\\0000CUT0.zqj  UNREADABLE"), std::string::npos) << r.out;
    // The unreadable job stays in the listing at its position, so that it can be seen and the
    // numbers of the other jobs hold.
    q = json({"queue", "list", "--json"});
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0]["readable"], true);
    EXPECT_EQ(q[1]["readable"], false);
    EXPECT_EQ(json({"status", "--json"})[1]["flags"], "UNREADABLE");
    r = obrix({"queue", "rename", "2", "Renamed"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("the job file jobqueue\\0000CUT0.zqj cannot be read"), std::string::npos)
        << r.err;
    // The failed rename must leave the remaining bytes as they were.
    EXPECT_EQ(dir.read("jobqueue/0000CUT0.zqj"), whole.substr(0, 120));
}

TEST_F(Cli, WatchAndAbortARunningJob) {
    makeImage("base.img");
    const std::string a = newSet("A", {"--image", "base.img", "--computers", "3"});
    ASSERT_EQ(obrix({"queue", "add", a}).code, 0);
    Background watch(OBRIX_EXE, {"status", "--watch", "--json"}, dir.path());
    // The watcher's first document (before any master) is out before the
    // stand-in master starts, so that the watcher sees the job from its start.
    auto documents = [&] {
        // Each JSON document is one line, so the number of line ends is the number of complete
        // documents.
        const std::string out = watch.out();
        return std::count(out.begin(), out.end(), '\n');
    };
    ASSERT_TRUE(waitUntil([&] { return documents() >= 1; })) << watch.err();
    // A hundred steps of 100 ms leave some ten seconds in which the job can be found running and
    // aborted.
    Background master(OBRIX_MASTER_SIM_EXE, {"--step-ms", "100", "--steps", "100"}, dir.path());
    // The waits below are on other processes, bounded; no figure depends on them.
    Json master0;
    ASSERT_TRUE(waitUntil([&] {
        Json st = json({"status", "--json"});
        // The masterStatus entry appears once the master reports, so its presence shows that the
        // job is running. The first computer is kept for the check after the wait.
        if (st[0]["computers"][0].contains("masterStatus"))
            master0 = st[0]["computers"][0];
        return !master0.is_null();
    }));
    // The computer that carries the master's report is the one that is not marked as a slave.
    EXPECT_EQ(master0["status"]["bSlave"], 0);
    // Without --yes the abort is refused and the job goes on, so the second call still finds it
    // running.
    auto r = obrix({"abort", "1"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Abort the Imaging Process?\n");
    r = obrix({"abort", "1", "--yes"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find(" - Aborted"), std::string::npos);
    EXPECT_EQ(master.wait(), 0);
    // The watcher has shown the aborted job before it is interrupted.
    EXPECT_TRUE(waitUntil([&] { return watch.out().find("Job aborted") != std::string::npos; }))
        << watch.out();
    watch.interrupt();
    // An interrupt is the normal way to leave a watch and so gives 0, not an error.
    EXPECT_EQ(watch.wait(), 0);
    // One JSON document per change: the first without a master, later ones with it.
    const std::string lines = watch.out();
    ASSERT_GE(std::count(lines.begin(), lines.end(), '\n'), 2) << lines;
    EXPECT_EQ(
        Json::parse(lines.substr(0, lines.find('\n')))[0]["computers"][0].count("masterStatus"),
        0u);
    EXPECT_NE(lines.find("\"masterStatus\""), std::string::npos);
    // The job is over, so there is nothing left to abort.
    EXPECT_NE(obrix({"abort", "1", "--yes"}).code, 0);
}

// The state a JSON Lines watch describes: every job and computer by its
// uid, as its latest line gave it (the line's own "type", "job" and
// "position" left out), in the layout of `status --json`.
Json replayLines(const std::string& text) {
    Json jobs = Json::array();
    // Gives each job's index in the array by its uid, so that a later line for the same job
    // replaces the entry in place and the order stays that of the first listing.
    std::map<std::string, std::size_t> jobAt;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        Json j = Json::parse(line);
        const std::string type = j["type"];
        // A queue line announces a new listing of everything, so whatever was gathered before it
        // is dropped.
        if (type == "queue") {
            jobs = Json::array();
            jobAt.clear();
            continue;
        }
        j.erase("type");
        if (type == "job") {
            const std::string uid = j["uid"];
            if (!jobAt.count(uid)) {
                jobAt[uid] = jobs.size();
                j["computers"] = Json::array();
                jobs.push_back(j);
            } else {
                Json& was = jobs[jobAt[uid]];
                // A job's line does not carry its computers, so those already known are taken over
                // before the old entry is overwritten.
                j["computers"] = was["computers"];
                was = j;
            }
            continue;
        }
        // at() throws when a computer's line comes before any line of its job, so a wrong order of
        // output fails the test.
        Json& computers = jobs[jobAt.at(j["job"].get<std::string>())]["computers"];
        j.erase("job");
        j.erase("position");
        bool replaced = false;
        // A known computer is replaced where it stands and a new one is added at the end, which
        // keeps the order of the status document.
        for (Json& c : computers)
            if (c["uid"] == j["uid"]) {
                c = j;
                replaced = true;
            }
        if (!replaced)
            computers.push_back(j);
    }
    return jobs;
}

TEST_F(Cli, WatchPrintsOnlyChangesAsDocumentsOrJsonLines) {
    makeImage("base.img");
    const std::string a = newSet("A", {"--image", "base.img", "--computers", "3"});
    const std::string b = newSet("B", {"--image", "base.img", "--computers", "2"});
    ASSERT_EQ(obrix({"queue", "add", a, b}).code, 0);
    // Texts that JSON must escape, and Latin-1 that becomes UTF-8.
    ASSERT_EQ(obrix({"queue", "rename", "2", "Q\"\\\x01\t\xE9/"}).code, 0);
    EXPECT_EQ(json({"status", "--json"})[1]["szDesc"], "Q\"\\\x01\t\xC3\xA9/");
    // Both forms of output are watched at the same time, so that they describe the same run of the
    // master.
    Background documents(OBRIX_EXE, {"status", "--watch", "--json"}, dir.path());
    Background lines(OBRIX_EXE, {"status", "--watch", "--json-lines"}, dir.path());
    ASSERT_TRUE(waitUntil([&] { return !documents.out().empty() && !lines.out().empty(); }));
    // The first lines list the whole queue: one queue line, then each job
    // followed by its computers.
    {
        std::istringstream first(lines.out());
        std::string line;
        ASSERT_TRUE(std::getline(first, line));
        EXPECT_EQ(Json::parse(line), Json({{"type", "queue"}, {"jobs", 2}}));
    }
    ASSERT_EQ(run(OBRIX_MASTER_SIM_EXE, {"--step-ms", "1", "--steps", "4"}, dir.path()).code, 0);
    // Both follow the job to its end: the last document and the state the
    // lines describe are what a one-shot status says (but for the master's
    // last report, which a running watch keeps after the master has removed
    // its status file).
    auto withoutReports = [](Json jobs) {
        // The jobs are passed by value, so the caller's document keeps its reports.
        for (Json& job : jobs)
            for (Json& c : job["computers"])
                c.erase("masterStatus");
        return jobs;
    };
    // Taken after the master has ended, so nothing changes any more and both watches must arrive
    // at this state.
    const Json final = withoutReports(json({"status", "--json"}));
    ASSERT_EQ(final[0]["flags"], "READY|COMPLETE");
    auto lastDocument = [&] {
        std::istringstream in(documents.out());
        std::string line, last;
        while (std::getline(in, line))
            last = line;
        return last.empty() ? Json() : withoutReports(Json::parse(last));
    };
    EXPECT_TRUE(waitUntil([&] { return lastDocument() == final; })) << documents.out();
    EXPECT_TRUE(waitUntil([&] { return withoutReports(replayLines(lines.out())) == final; }))
        << lines.out();
    documents.interrupt();
    lines.interrupt();
    EXPECT_EQ(documents.wait(), 0);
    EXPECT_EQ(lines.wait(), 0);
    // No document repeats the one before it; job B never ran, so the
    // changes name only job A and its computers after the first listing.
    std::istringstream in(documents.out());
    std::string line, previous;
    while (std::getline(in, line)) {
        // Only neighbours are compared, since a state may rightly return later; previous starts
        // empty, so the first line passes.
        EXPECT_NE(line, previous);
        previous = line;
    }
    // A line is printed only when its job or computer changed: no line
    // repeats the one before it for the same job or computer.
    std::map<std::string, std::string> lastLine;
    std::istringstream all(lines.out());
    int printed = 0;
    while (std::getline(all, line)) {
        const Json j = Json::parse(line);
        if (j["type"] == "queue")
            continue;
        ++printed;
        // The type is part of the key, so the lines of jobs and those of computers are followed
        // apart. Queue lines carry no uid and were skipped above.
        const std::string key = j["type"].get<std::string>() + j["uid"].get<std::string>();
        // The map gives an empty string for a key not seen before, so the first line of a job or
        // computer passes.
        EXPECT_NE(lastLine[key], line);
        lastLine[key] = line;
    }
    // The first listing has two jobs, three computers and two computers, 2 + 3 + 2 = 7 lines
    // without the queue line.
    EXPECT_GT(printed, 7); // more than the first listing
    // JSON lines describe changes, so the option without --watch is a usage error.
    EXPECT_EQ(obrix({"status", "--json-lines"}).code, 2);
}

TEST_F(Cli, WatchEndsOnSigtermWhileItsOutputPipeIsFull) {
    makeImage("base.img");
    // A first document far larger than a pipe holds.
    const std::string a = newSet("A", {"--image", "base.img", "--computers", "600"});
    ASSERT_EQ(obrix({"queue", "add", a}).code, 0);
    // A pipe of the test's own is needed here, because the background helper sends output to a
    // file, which does not fill up and block the writer.
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        // If the directory change or the start fails, the child leaves by _exit with 127, so it
        // does not run on as a second copy of the test program.
        if (::chdir(dir.path().c_str()) == 0)
            ::execl(OBRIX_EXE, OBRIX_EXE, "status", "--watch", "--json", nullptr);
        ::_exit(127);
    }
    ::close(out[1]);
    // Nobody reads: the pipe fills and the watch's write waits.
    auto queued = [&] {
        // FIONREAD gives the bytes waiting unread. 65536 is the usual capacity of a Linux pipe, so
        // at that point a further write has to wait.
        int n = 0;
        return ::ioctl(out[0], FIONREAD, &n) == 0 && n >= 65536;
    };
    EXPECT_TRUE(waitUntil(queued));
    ::kill(pid, SIGTERM);
    int status = 0;
    // WNOHANG makes each attempt return at once, so the wait stays bounded even when the child
    // hangs.
    const bool ended = waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
    // A child that did not end is killed and reaped, and the pipe is closed, before the assertion
    // below can leave the test.
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    ::close(out[0]);
    ASSERT_TRUE(ended) << "status --watch did not end on SIGTERM";
    // The watch must have exited by itself with 0; death by the signal would not count.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

#endif

#if defined(OBRIX_MASTER_SIM_EXE) && defined(OBRIX_MKIMAGE_EXE) &&                                 \
    defined(OBRIX_CLIENT_SIM_EXE) && defined(ZQHELPER_EXE)

// A UDP socket on 127.0.0.1 at a port the kernel chose, with a bounded wait
// for each datagram.
class LoopbackReceiver {
public:
    LoopbackReceiver() {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // The port in the address is 0, which lets the kernel choose one; getsockname then writes
        // the chosen port back into the same structure. When any step fails, m_port stays 0, and
        // the test checks for that.
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        // Bounds each waiting receive to five seconds, so a packet that does not come fails the
        // test instead of hanging it.
        timeval timeout{5, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        m_port = ntohs(a.sin_port);
    }
    ~LoopbackReceiver() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int port() const { return m_port; }
    // One datagram, or nothing after the wait.
    std::optional<std::string> receive(bool wait = true) {
        char buffer[2048];
        // Without waiting, only a datagram that has already arrived is returned. A timeout, an
        // empty queue and a socket error all come back as no value.
        const auto n = ::recv(m_fd, buffer, sizeof buffer, wait ? 0 : MSG_DONTWAIT);
        if (n < 0)
            return std::nullopt;
        return std::string(buffer, static_cast<std::size_t>(n));
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

TEST_F(Cli, RemoteWakeSendsTheMagicPacketToEachServedComputer) {
    makeImage("base.img");
    const std::string a = newSet("A", {"--image", "base.img", "--computers", "2"});
    ASSERT_EQ(obrix({"queue", "add", a}).code, 0);
    LoopbackReceiver receiver;
    ASSERT_NE(receiver.port(), 0);
    const std::string port = std::to_string(receiver.port());
    const Json fresh = json({"queue", "list", "--json"})[0];
    const std::string first = fresh["set"]["lstComputers"][0]["szName"];
    const std::string second = fresh["set"]["lstComputers"][1]["szName"];

    // Before the master has served them no computer has a node address.
    auto r = obrix({"remote", "wake", "1", "--port", port});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(first + ": no node address recorded"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(second + ": no node address recorded"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("no magic packet was sent"), std::string::npos) << r.err;
    // The command has ended, so anything it sent over the loopback would already be here and no
    // wait is needed.
    EXPECT_FALSE(receiver.receive(false));

    ASSERT_EQ(run(OBRIX_MASTER_SIM_EXE, {"--step-ms", "1", "--steps", "1"}, dir.path()).code, 0);
    const Json job = json({"queue", "list", "--json"})[0];
    auto packetFor = [&](std::size_t entry) {
        const std::string hex = job["lstEntries"][entry]["nodeAddr"];
        std::string node;
        // The address is text with two hex digits to a byte, so each step of two gives one byte.
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            node += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        // A magic packet is six bytes of 0xFF and then the six-byte address sixteen times: 6 + 16
        // * 6 = 102 bytes, the size checked below.
        std::string packet(6, '\xFF');
        for (int i = 0; i < 16; ++i)
            packet += node;
        return packet;
    };
    r = obrix({"remote", "wake", "1", "--port", port});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("woke 2 computer(s)"), std::string::npos) << r.out;
    std::vector<std::string> got;
    // The first two packets are waited for. After them one look without waiting ends the loop, or
    // takes up a packet too many, which the comparison then shows.
    while (auto d = receiver.receive(got.size() < 2))
        got.push_back(*d);
    std::vector<std::string> want{packetFor(0), packetFor(1)};
    // The order of arrival is not part of the test, so both lists are sorted before they are
    // compared.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    EXPECT_EQ(want[0].size(), 102u);

    // One computer by name: only its packet.
    const std::string named = job["lstEntries"][1]["szName"];
    // The name stands for one computer of the job, so the other one must get nothing, as the last
    // look at the socket confirms.
    r = obrix({"remote", "wake", "1", named, "--port", port});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(receiver.receive(), packetFor(1));
    EXPECT_FALSE(receiver.receive(false));
}

TEST_F(Cli, RemoteCommandsReachTheClientWithAndWithoutPassword) {
    makeImage("base.img");
    const std::string a = newSet("A", {"--image", "base.img", "--computers", "2"});
    ASSERT_EQ(obrix({"queue", "add", a}).code, 0);
    ASSERT_EQ(run(OBRIX_MASTER_SIM_EXE, {"--step-ms", "1", "--steps", "1"}, dir.path()).code, 0);
    Json job = json({"queue", "list", "--json"})[0];
    const std::string node = job["lstEntries"][1]["nodeAddr"];
    std::string mac;
    for (std::size_t i = 0; i < node.size(); i += 2)
        mac += (i ? ":" : "") + node.substr(i, 2);
    const int port = obrix::test::freeUdpPort();
    ASSERT_NE(port, 0);
    std::filesystem::create_directories(dir / "cfg/Zentavi");
    // The port comes from the settings file here, since the remote commands below are run without
    // --port. The file lies in cfg because the runner points XDG_CONFIG_HOME there.
    dir.write("cfg/Zentavi/Obrix Management Console.conf",
              "[Remote]\nPort=" + std::to_string(port) + "\n");
    // An installation of its own: obrix, a console (a copy of obrix, which
    // carries the password area too) and the helper, laid out as installed;
    // obrix finds the other two from its own place.
    const std::string obrixCopy = installCopy();
    const std::string console = (dir / "inst/bin/obrix-console").string();
    auto installed = [&](std::vector<std::string> args, const std::string& input = {}) {
        return run(obrixCopy, args, dir.path(), input);
    };

    // The client stands for the job's second computer and ends after two commands, the reboot and
    // the later execute. The long idle time only bounds the test when one of them does not come.
    Background client(
        OBRIX_CLIENT_SIM_EXE,
        {"--node", mac, "--port", std::to_string(port), "--count", "2", "--idle-ms", "60000"},
        dir.path());
    // Datagrams sent before the stand-in listens are lost: wait until it says so.
    ASSERT_TRUE(waitUntil([&] { return client.err().find("listening") != std::string::npos; }))
        << client.err();
    // No password has been set yet, so this request goes out without one, and the client must
    // accept it.
    auto r = installed({"remote", "reboot", "1"});
    ASSERT_EQ(r.code, 0) << r.err;
    // The public key comes into being with the first password, so there is none to write out yet.
    r = obrix({"password", "public-key", "--console", console, "--output", "console.pub"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("no remote-control password is set"), std::string::npos) << r.err;

    // The three input lines are the old password, the new one and its repetition. The first is
    // empty because none was set.
    r = installed({"password", "change", "--password-stdin", "--yes"}, "\nsecret\nsecret\n");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "Success.\n");
    // The password must not show up among the prompts on standard error.
    EXPECT_EQ(r.err.find("secret"), std::string::npos);
    // The password file of this private installation: the sealed key, for
    // its owner only; and the area of the program file stamped as well.
    const auto passwordFile = dir / "inst/var/lib/obrix/console-password";
    ASSERT_TRUE(std::filesystem::exists(passwordFile));
    EXPECT_EQ(std::filesystem::status(passwordFile).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const std::string program = dir.read("inst/bin/obrix-console");
    EXPECT_EQ(program.find(std::string(1, char(0xA5)) + std::string(15, '\0')), std::string::npos);
    // The clients' key is the public one: no password asked, anyone may read it.
    r = obrix({"password", "public-key", "--console", console, "--output", "console.pub"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(std::filesystem::status(dir / "console.pub").permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms(0644));
    // The file is read with the program's own key reader, which shows that it is a valid key and
    // not merely present.
    auto publicKey = obrix::readPublicKeyFile(dir / "console.pub");
    ASSERT_TRUE(publicKey);
    // A new password seals the same key: the clients' file stays valid.
    r = installed({"password", "change", "--password-stdin", "--yes"},
                  "secret\nsecret2\nsecret2\n");
    ASSERT_EQ(r.code, 0) << r.err;
    r = obrix({"password", "public-key", "--console", console, "--output", "again.pub"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(dir.read("again.pub"), dir.read("console.pub"));
    // Goes back to the password secret, which the commands further down use.
    r = installed({"password", "change", "--password-stdin", "--yes"}, "secret2\nsecret\nsecret\n");
    ASSERT_EQ(r.code, 0) << r.err;
    // The secret client key file is gone for good.
    EXPECT_EQ(obrix({"password", "client-key", "--output", "client.key"}).code, 2);
    // A reinstall puts a fresh program file (and its area) in place, never
    // the password file: the password and the key stay as they were.
    std::filesystem::copy_file(OBRIX_EXE, dir / "inst/bin/obrix-console",
                               std::filesystem::copy_options::overwrite_existing);
    r = obrix({"password", "public-key", "--console", console, "--output", "reinstalled.pub"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(dir.read("reinstalled.pub"), dir.read("console.pub"));

    // The input ends after one wrong password, so the command fails and the client must not see
    // its text.
    r = obrix(
        {"remote", "exec", "1", "--command", "echo hi", "--console", console, "--password-stdin"},
        "wrong\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("Invalid Password. Check your password and try again."),
              std::string::npos);
    // Only the second entry, the one the client stands for, is addressed. The first input line is
    // wrong and the second right, so a wrong password is asked for again within the same call.
    r = obrix({"remote", "exec", "1", job["lstEntries"][1]["uid"], "--command", "echo hi",
               "--console", console, "--password-stdin"},
              "wrong\nsecret\n");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("(authenticated)"), std::string::npos) << r.out;
    EXPECT_EQ(client.wait(), 0);
    // The output has exactly two lines: the execute refused for its wrong password left no trace
    // at the client.
    EXPECT_EQ(client.out(), "reboot\nexecute echo hi\n");
    const std::string settings = dir.read("cfg/Zentavi/Obrix Management Console.conf");
    // A command that was sent is remembered in the settings, with the latest in Cmd0.
    EXPECT_NE(settings.find("Cmd0=echo hi"), std::string::npos) << settings;

    // The old password is right but the two new ones differ, so the change is refused and secret
    // stays in force.
    r = installed({"password", "change", "--password-stdin", "--yes"}, "secret\nnew\nother\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("You have entered two different values"), std::string::npos);
    // The helper's outcome is printed and its exit code becomes obrix's.
    r = installed({"password", "change", "--password-stdin", "--yes"}, "wrong\nnew\nnew\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "Invalid Password.\n");
    // A directory given as the console is refused, even for a request that needs no password
    // otherwise.
    r = obrix({"remote", "reboot", "1", "--console", (dir / "cfg").string()});
    EXPECT_EQ(r.code, 1);
}

#endif

TEST_F(Cli, VersionIsTheProjectVersion) {
    auto r = obrix({"--version"});
    EXPECT_EQ(r.code, 0);
    // The version is joined to the text by the compiler, so the macro has to be a string literal.
    EXPECT_EQ(r.out, "obrix " OBRIX_VERSION "\n");
}

#ifdef ZQHELPER_EXE

// Where the password file cannot be written, obrix says so before it asks
// for any password (without a terminal, asking would fail with another
// message), and nothing is changed.
TEST_F(Cli, PasswordChangeNamesAnUnwritablePasswordFileFirst) {
    // Root is not held back by file permissions, so the refusal could not be brought about.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may write everywhere";
    const std::string obrixCopy = installCopy();
    std::filesystem::create_directories(dir / "inst/var");
    // The password file would go below inst/var, and without write permission there its
    // directories cannot be created.
    std::filesystem::permissions(dir / "inst/var", std::filesystem::perms(0555));
    const std::string before = dir.read("inst/bin/obrix-console");
    auto r = run(obrixCopy, {"password", "change", "--yes"}, dir.path());
    std::filesystem::permissions(dir / "inst/var", std::filesystem::perms(0755));
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("may not write " + (dir / "inst/var").string()), std::string::npos)
        << r.err;
    // No prompt may appear, since the refusal has to come before any password is asked for.
    EXPECT_EQ(r.err.find("Password"), std::string::npos) << r.err;
    EXPECT_EQ(dir.read("inst/bin/obrix-console"), before);
}

// A console named on the command line never brings its own helper: a
// program planted beside it is not run, and gets no password.
TEST_F(Cli, PasswordChangeRunsOnlyTheInstalledHelper) {
    const std::string obrixCopy = installCopy();
    std::filesystem::create_directories(dir / "planted");
    std::filesystem::copy_file(OBRIX_EXE, dir / "planted/obrix-console");
    // The planted script would copy its standard input, where a password arrives, to the file
    // stolen. As long as that file does not exist, the script has neither run nor been given
    // anything.
    dir.write("planted/zqhelper", "#!/bin/sh\ncat > " + (dir / "stolen").string() + "\n");
    std::filesystem::permissions(dir / "planted/zqhelper", std::filesystem::perms::owner_all);
    // Both the installed copy and the built program are tried: neither may accept a console from a
    // foreign directory, whether or not it has an installation of its own.
    for (const std::string& program : {obrixCopy, std::string(OBRIX_EXE)}) {
        auto r = run(program,
                     {"password", "change", "--console", (dir / "planted/obrix-console").string(),
                      "--password-stdin", "--yes"},
                     dir.path(), "\nsecret\nsecret\n");
        EXPECT_EQ(r.code, 1) << program;
        EXPECT_NE(r.err.find("is not the console installed with obrix"), std::string::npos)
            << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "stolen"));
    // The option that named a helper is gone.
    auto r = run(obrixCopy,
                 {"password", "change", "--helper", (dir / "planted/zqhelper").string(),
                  "--password-stdin", "--yes"},
                 dir.path(), "\nsecret\nsecret\n");
    // The option is no longer known, so the command line itself is refused with 2 before any
    // helper is started.
    EXPECT_EQ(r.code, 2);
    EXPECT_FALSE(std::filesystem::exists(dir / "stolen"));

    // A copy of obrix outside any installation finds no helper at all.
    std::filesystem::copy_file(OBRIX_EXE, dir / "planted/obrix");
    // This copy lies right beside the planted script, so it would run it if it simply looked for a
    // helper in its own directory.
    r = run((dir / "planted/obrix").string(), {"password", "change", "--password-stdin", "--yes"},
            dir.path(), "\nsecret\nsecret\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("is not installed with the console"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "stolen"));
}

#endif

} // namespace

namespace obrix {
namespace {

// A request that reaches no computer (none of the job has a recorded
// address) is not reported as sent.
TEST_F(Cli, RemoteRequestThatReachesNoComputerFails) {
    makeImage("base.img");
    const std::string set = newSet("A", {"--image", "base.img", "--computers", "2"});
    // No master has run for this job, so its two entries have no address to send to.
    ASSERT_EQ(obrix({"queue", "add", set}).code, 0);
    const auto r = obrix({"remote", "reboot", "1"});
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("nothing was sent"), std::string::npos) << r.err;
    // The output must not claim a delivery either, since a script may read it as well as the exit
    // code.
    EXPECT_EQ(r.out.find("sent to"), std::string::npos) << r.out;
}

} // namespace
} // namespace obrix
