/*
 * Checks how a master's PXE options become dnsmasq settings, how those become configuration text,
 * and how the dnsmasq process is started, watched and stopped. Each test builds a temporary boot
 * folder, turns options into settings with bootServerSettings, and then compares a refusal's text,
 * the output of bootServerConfig, or the behaviour of a BootServer started on those settings. The
 * process tests replace dnsmasq with a shell script that leaves records in the same temporary
 * folder. File ownership matters throughout, so some expectations differ between root and an
 * ordinary user.
 */
#include "BootServer.h"

#include "CliRunner.h"
#include "support/BoundedWait.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace obrix::master {
namespace {

// A folder of boot files as obrix-netboot builds them, owned by an ordinary
// user (nobody, when the test runs as root).
class BootFiles {
public:
    // The files have to exist before they can change owner, so everything is written first and
    // given away afterwards. Without root nothing is given away, and folder and files all belong
    // to the user running the test.
    BootFiles() {
        std::filesystem::create_directory(dir());
        for (const char* name : kBootFiles)
            tmp.write(std::string("boot/") + name, "x");
        giveAway(dir());
        for (const char* name : kBootFiles)
            giveAway(dir() / name);
    }
    std::filesystem::path dir() const { return tmp / "boot"; }
    // The gtest ASSERT macros return from the function they stand in, which must therefore return
    // void. A failure here is recorded but does not stop the constructor. lchown changes a link
    // itself, not its target.
    static void giveAway(const std::filesystem::path& p) {
        if (::geteuid() == 0) {
            ASSERT_EQ(::lchown(p.c_str(), 65534, 65534), 0) << p;
        }
    }
    MasterOptions options() const {
        MasterOptions o;
        o.interface = "lo";
        o.pxeDir = dir();
        return o;
    }
    test::TempDir tmp;
};

// The expectation is not fatal: if the options are taken after all, the text is still returned,
// and the caller's search of it adds its own failure.
std::string settingsError(const MasterOptions& o) {
    std::string error;
    EXPECT_FALSE(bootServerSettings(o, &error))
        << "taken: " << o.pxeDir << " " << o.interface << " " << o.dhcpRange;
    return error;
}

TEST(BootServer, ConfigurationServesTheFilesOfTheirOwnerWithoutDns) {
    BootFiles files;
    std::string error;
    for (const std::string range : {"", "127.0.0.100,127.0.0.200"}) {
        auto o = files.options();
        o.dhcpRange = range;
        const auto s = bootServerSettings(o, &error);
        ASSERT_TRUE(s) << error;
        // The expected user is the files' owner, not simply whoever runs the test: as root the
        // fixture gave them to nobody, otherwise they belong to the current user.
        EXPECT_EQ(s->user,
                  ::geteuid() == 0 ? "nobody" : std::string(::getpwuid(::geteuid())->pw_name));
        const std::string config = bootServerConfig(*s);
        for (const std::string& line : std::vector<std::string>{
                 "port=0", "interface=lo", "enable-tftp", "tftp-secure", "user=" + s->user,
                 "tftp-root=" + std::filesystem::canonical(files.dir()).string(),
                 "pxe-service=tag:!ipxe,x86PC,\"Obrix client\",undionly.kpxe",
                 "pxe-service=tag:!ipxe,x86-64_EFI,\"Obrix client\",ipxe.efi",
                 "pxe-service=tag:ipxe,x86-64_EFI,\"Obrix client\",boot.ipxe",
                 range.empty() ? "dhcp-range=127.0.0.0,proxy,255.0.0.0"
                               : "dhcp-range=127.0.0.100,127.0.0.200,255.0.0.0,12h"})
            EXPECT_NE(config.find("\n" + line + "\n"), std::string::npos) << line << "\n" << config;
        // dnsmasq itself takes it.
        if (::access("/usr/sbin/dnsmasq", X_OK) == 0) {
            files.tmp.write("check.conf", config);
            // With --test dnsmasq only checks the syntax and exits, so this needs no free port and
            // no root.
            const auto r = test::run(
                "/usr/sbin/dnsmasq",
                {"--test", "--conf-file=" + (files.tmp / "check.conf").string()}, files.tmp.path());
            EXPECT_EQ(r.code, 0) << r.err << config;
        }
    }
}

TEST(BootServer, RefusesWhatCouldServeTheWrongFilesOrReachTheConfiguration) {
    BootFiles files;
    // option, value, what the refusal says
    const std::vector<std::tuple<std::string, std::string, std::string>> cases{
        {"dir", "missing", "no such folder"},
        {"interface", "lo\nuser=root", "not an interface name"},
        {"interface", "-lo", "not an interface name"},
        {"interface", "abcdefghijklmnop", "not an interface name"},
        {"interface", "obrixnone0", "no such interface"},
        {"range", "127.0.0.9", "FROM,TO"},
        {"range", "127.0.0.20,127.0.0.10", "FROM,TO"},
        {"range", "127.0.0.10,127.0.0.20\ndhcp-range=10.0.0.1", "FROM,TO"},
        {"range", "127.0.0.010,127.0.0.20", "FROM,TO"},
        {"range", "127.0.0.1,127.0.0.20", "lo's 127.0.0.1"},
        {"range", "10.0.0.1,10.0.0.9", "not within a network of lo"},
    };
    for (const auto& [what, value, expect] : cases) {
        auto o = files.options();
        if (what == "dir")
            o.pxeDir = files.tmp / value;
        else if (what == "interface")
            o.interface = value;
        else
            o.dhcpRange = value;
        EXPECT_NE(settingsError(o).find(expect), std::string::npos)
            << what << " " << value << ": " << settingsError(o);
    }
    // A folder whose path would break the configuration's line.
    const auto odd = files.tmp / "a b,c";
    // The link stores the folder's path, so it dangles while the folder carries its odd name. The
    // folder must be renamed back before the link is used below.
    std::filesystem::create_directory_symlink(files.dir(), files.tmp / "link");
    std::filesystem::rename(files.dir(), odd);
    auto o = files.options();
    o.pxeDir = odd;
    EXPECT_NE(settingsError(o).find("may hold only"), std::string::npos) << settingsError(o);
    std::filesystem::rename(odd, files.dir());
    // Through a link the folder itself is named.
    o.pxeDir = files.tmp / "link";
    std::string error;
    const auto s = bootServerSettings(o, &error);
    ASSERT_TRUE(s) << error;
    EXPECT_EQ(s->dir, std::filesystem::canonical(files.dir()));
}

TEST(BootServer, RefusesAFolderWithoutItsBootFilesOrWithLinksOrRootsFiles) {
    BootFiles files;
    const auto efi = files.dir() / "ipxe.efi";
    std::filesystem::remove(efi);
    EXPECT_NE(settingsError(files.options()).find("lacks the boot file ipxe.efi"),
              std::string::npos);
    // A link could hand out any file of the user dnsmasq runs as.
    std::filesystem::create_symlink("boot.ipxe", efi);
    EXPECT_NE(settingsError(files.options()).find("lacks the boot file ipxe.efi"),
              std::string::npos);
    // The link has to go before the file is written again, since an ordinary write would follow it
    // into boot.ipxe.
    std::filesystem::remove(efi);
    files.tmp.write("boot/ipxe.efi", "x");
    if (::geteuid() != 0)
        GTEST_SKIP() << "files of root and of two owners need root";
    // The rewritten ipxe.efi was created by root and not given away, so it has owner 0 beside
    // files of 65534. Giving the remaining files to root as well leaves a single owner and leads
    // to the other refusal.
    EXPECT_NE(settingsError(files.options()).find("belong to different users"), std::string::npos);
    for (const char* name : kBootFiles)
        ASSERT_EQ(::lchown((files.dir() / name).c_str(), 0, 0), 0);
    EXPECT_NE(settingsError(files.options()).find("belong to root"), std::string::npos)
        << settingsError(files.options());
}

// A stand-in for dnsmasq: records how it was started and its configuration,
// then fails as told or serves until it is stopped.
void writeStandIn(const test::TempDir& tmp, const std::string& behaviour) {
    const auto rec = tmp.path().string();
    // The loop picks the two paths out of the arguments: --conf-file=/x/d.conf sets conf to
    // /x/d.conf, and its folder is then /x. All records are written before the behaviour text
    // runs, so they are complete once that text writes the pid file.
    tmp.write("dnsmasq", "#!/bin/sh\n"
                         "for a; do case \"$a\" in --conf-file=*) conf=\"${a#*=}\" ;; "
                         "--pid-file=*) pid=\"${a#*=}\" ;; esac; done\n"
                         "echo \"$@\" >" +
                             rec +
                             "/args\n"
                             "stat -c %a \"${conf%/*}\" \"$conf\" >" +
                             rec +
                             "/modes\n"
                             "cp \"$conf\" " +
                             rec + "/conf\n" + behaviour + "\n");
    std::filesystem::permissions(tmp / "dnsmasq", std::filesystem::perms::owner_all);
}

TEST(BootServer, StartsDnsmasqOnAPrivateConfigurationAndRemovesItWhenStopped) {
    BootFiles files;
    std::string error;
    const auto s = bootServerSettings(files.options(), &error);
    ASSERT_TRUE(s) << error;
    // exec keeps the process number, so the number written to the pid file is that of the sleep
    // itself and no shell is left between it and the server.
    writeStandIn(files.tmp, "echo $$ >\"$pid\"\nexec sleep 60");
    BootServer server;
    ASSERT_TRUE(server.start(*s, (files.tmp / "dnsmasq").string(), &error)) << error;
    EXPECT_EQ(files.tmp.read("modes"), "700\n600\n");
    EXPECT_EQ(files.tmp.read("conf"), bootServerConfig(*s));
    const std::string args = files.tmp.read("args");
    EXPECT_NE(args.find("--keep-in-foreground"), std::string::npos) << args;
    // 12 is the length of "--conf-file=". The script's echo puts spaces between arguments, so the
    // path ends at the next space; parent_path then drops the file name.
    const auto conf = args.substr(args.find("--conf-file=") + 12);
    const std::filesystem::path folder =
        std::filesystem::path(conf.substr(0, conf.find(' '))).parent_path();
    // Seen while the process runs, so that its absence after stop proves a removal.
    EXPECT_TRUE(std::filesystem::exists(folder));
    std::ostringstream log;
    EXPECT_TRUE(server.checkRunning(log));
    server.stop();
    EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
    // After a deliberate stop the check answers false but writes nothing: only an unexpected end
    // belongs in the log.
    EXPECT_FALSE(server.checkRunning(log));
    EXPECT_EQ(log.str(), "");
}

TEST(BootServer, ReportsADnsmasqThatDoesNotStartOrStops) {
    BootFiles files;
    std::string error;
    const auto s = bootServerSettings(files.options(), &error);
    ASSERT_TRUE(s) << error;
    // One server object goes through all three starts, so a failed start must leave it fit for
    // another.
    BootServer server;
    EXPECT_FALSE(server.start(*s, "obrix-no-such-dnsmasq", &error));
    EXPECT_NE(error.find("not found (install dnsmasq-base)"), std::string::npos) << error;

    writeStandIn(files.tmp, "echo 'dnsmasq: failed to create listening socket' >&2\nexit 2");
    EXPECT_FALSE(server.start(*s, (files.tmp / "dnsmasq").string(), &error));
    EXPECT_NE(error.find("did not start (status 2"), std::string::npos) << error;

    // One that ends later is said once.
    writeStandIn(files.tmp, "echo $$ >\"$pid\"\nuntil [ -e " + (files.tmp / "end").string() +
                                " ]; do sleep 0.05; done\nexit 5");
    ASSERT_TRUE(server.start(*s, (files.tmp / "dnsmasq").string(), &error)) << error;
    std::ostringstream log;
    EXPECT_TRUE(server.checkRunning(log));
    // Creating this file ends the script's loop at its next look, about 0.05 s later, and it exits
    // with 5.
    files.tmp.write("end", "");
    EXPECT_TRUE(test::waitUntil([&] { return !server.checkRunning(log); }));
    EXPECT_NE(log.str().find("stopped (status 5)"), std::string::npos) << log.str();
    EXPECT_FALSE(server.checkRunning(log));
    // The search resumes one character past the first "stopped", so finding nothing means that the
    // repeated checks added no second message.
    EXPECT_EQ(log.str().find("stopped", log.str().find("stopped") + 1), std::string::npos);
}

#ifdef OBRIX_MASTER_EXE
TEST(BootServer, MasterPrintsTheConfigurationAndRefusesPxeOptionsAlone) {
    BootFiles files;
    const auto printed =
        test::run(OBRIX_MASTER_EXE,
                  {"--pxe", files.dir().string(), "--pxe-interface", "lo", "--print-pxe-config"},
                  files.tmp.path());
    EXPECT_EQ(printed.code, 0) << printed.err;
    std::string error;
    // The whole output must equal the configuration, so any extra line the master printed to
    // standard output would fail here.
    EXPECT_EQ(printed.out, bootServerConfig(*bootServerSettings(files.options(), &error)));
    std::filesystem::remove(files.dir() / "vmlinuz");
    const auto refused = test::run(
        OBRIX_MASTER_EXE, {"--pxe", files.dir().string(), "--interface", "lo"}, files.tmp.path());
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find("lacks the boot file vmlinuz"), std::string::npos) << refused.err;
    const auto alone =
        test::run(OBRIX_MASTER_EXE, {"--interface", "lo", "--dhcp-range", "a,b"}, files.tmp.path());
    // A PXE option without --pxe is expected to end with status 2, unlike the 1 for a folder that
    // lacks a boot file.
    EXPECT_EQ(alone.code, 2) << alone.err;
}
#endif

} // namespace
} // namespace obrix::master
