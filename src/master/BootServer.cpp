/*
 * Turns the network boot options into a checked dnsmasq configuration and runs dnsmasq with it.
 * bootServerSettings checks the folder, then the files in it, then the network, and
 * bootServerConfig writes the result out as text, without quoting, so it relies on those checks.
 * BootServer::start puts that text in a private temporary folder and forks a supervising child,
 * which in turn forks dnsmasq. m_pid is the supervisor's process id, not dnsmasq's, and m_folder
 * is the temporary folder; both are reset when the server ends. After a successful start,
 * checkRunning has to be called now and then to notice that dnsmasq has ended.
 */
#include "BootServer.h"

#include "model/Address.h"
#include "remote/ChildProcess.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace obrix::master {

namespace {

using namespace std::chrono_literals;

// A word that goes into dnsmasq's configuration as it is: letters, digits
// and a few marks, never a separator, quote, comment or line break.
bool isPlainWord(const std::string& s, std::string_view extra) {
    // An empty word would leave a setting without a value, and a leading dash could pass for an
    // option. Dashes further on are allowed, as in "br-lan".
    if (s.empty() || s.front() == '-')
        return false;
    for (const char c : s) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-' ||
                           extra.find(c) != std::string_view::npos;
        if (!plain)
            return false;
    }
    return true;
}

// IFNAMSIZ counts the closing null, hence the strict comparison. The two dot names need a test of
// their own because isPlainWord accepts dots. An alias such as "eth0:1" is refused for its colon.
bool isInterfaceName(const std::string& s) {
    return s.size() < IFNAMSIZ && s != "." && s != ".." && isPlainWord(s, "");
}

std::optional<IpAddress> parseIpv4(const std::string& s) {
    in_addr a{};
    if (::inet_pton(AF_INET, s.c_str(), &a) != 1)
        return std::nullopt;
    return IpAddress::fromHostOrder(ntohl(a.s_addr));
}

bool sameNetwork(const IpAddress& a, const IpAddress& b, const IpAddress& mask) {
    return (a.toHostOrder() & mask.toHostOrder()) == (b.toHostOrder() & mask.toHostOrder());
}

// The interface's IPv4 addresses with their masks.
std::vector<std::pair<IpAddress, IpAddress>> interfaceAddresses(const std::string& name) {
    std::vector<std::pair<IpAddress, IpAddress>> found;
    ifaddrs* list = nullptr;
    // A failed query looks the same to the caller as an interface without addresses: the list is
    // empty.
    if (::getifaddrs(&list) != 0)
        return found;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        // An interface has one entry per address, of any family, and an entry may have no address
        // at all, so the pointer is tested before the family is read.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !i->ifa_netmask ||
            name != i->ifa_name)
            continue;
        const auto* addr = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        const auto* mask = reinterpret_cast<const sockaddr_in*>(i->ifa_netmask);
        found.emplace_back(IpAddress::fromHostOrder(ntohl(addr->sin_addr.s_addr)),
                           IpAddress::fromHostOrder(ntohl(mask->sin_addr.s_addr)));
    }
    ::freeifaddrs(list);
    return found;
}

// The folder: absolute, without links, its path plain enough for the
// configuration.
bool checkBootFolder(const std::filesystem::path& given, BootServerSettings& s,
                     std::string* error) {
    std::error_code ec;
    // canonical follows the links and fails when the path does not exist. The later checks and
    // tftp-root therefore use the real folder, even when the option named a link to it.
    s.dir = std::filesystem::canonical(given, ec);
    if (ec || !std::filesystem::is_directory(s.dir, ec)) {
        *error = "--pxe " + given.string() + ": no such folder (make the boot files with " +
                 "obrix-netboot build DIR)";
        return false;
    }
    // The path goes into the configuration unquoted, so a space, comma or # in it is refused here
    // rather than misread by dnsmasq.
    if (!isPlainWord(s.dir.string(), "/+")) {
        *error = "--pxe " + s.dir.string() + ": the folder's path may hold only letters, " +
                 "digits and / . _ + -";
        return false;
    }
    return true;
}

// Every boot file: a regular file (no link), all of one owner, who is not
// root: dnsmasq serves only the files of the user it runs as.
bool checkBootFiles(BootServerSettings& s, std::string* error) {
    std::optional<uid_t> owner;
    for (const char* name : kBootFiles) {
        const auto path = s.dir / name;
        struct stat st {};
        // lstat looks at the name itself, so a link is refused even when it points to a regular
        // file.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            *error = "--pxe " + s.dir.string() + " lacks the boot file " + name +
                     " (a regular file, not a link): make the boot files with obrix-netboot " +
                     "build " + s.dir.string() + " (with the loaders)";
            return false;
        }
        // The first file sets the owner and each later one is compared with it. After the loop the
        // owner is set, because kBootFiles is not empty.
        if (owner && *owner != st.st_uid) {
            *error = "--pxe " + s.dir.string() + ": the boot files belong to different users; " +
                     "give them all to the user dnsmasq is to serve them as (chown -R)";
            return false;
        }
        owner = st.st_uid;
    }
    if (*owner == 0) {
        *error = "--pxe " + s.dir.string() + ": the boot files belong to root, and dnsmasq " +
                 "serves only the files of the unprivileged user it runs as (secure TFTP): " +
                 "give them to that user, for example chown -R dnsmasq: " + s.dir.string();
        return false;
    }
    // The group is the primary group of the owner's account; the group of the files themselves
    // plays no part. getpwuid and getgrgid return storage that later calls may overwrite, so both
    // names are copied into the settings below.
    const passwd* pw = ::getpwuid(*owner);
    const group* gr = pw ? ::getgrgid(pw->pw_gid) : nullptr;
    if (!pw || !gr || !isPlainWord(pw->pw_name, "") || !isPlainWord(gr->gr_name, "")) {
        *error = "--pxe " + s.dir.string() + ": the boot files' owner (uid " +
                 std::to_string(*owner) + ") is not a user with a plain name and a group";
        return false;
    }
    s.user = pw->pw_name;
    s.group = gr->gr_name;
    return true;
}

// The interface, its address and the range given to computers, if any.
bool checkBootNetwork(const MasterOptions& o, BootServerSettings& s, std::string* error) {
    // --pxe-interface wins over the general --interface when both are given.
    s.interface = o.pxeInterface.empty() ? o.interface : o.pxeInterface;
    if (!isInterfaceName(s.interface)) {
        *error = "not an interface name (--interface, --pxe-interface): " + s.interface;
        return false;
    }
    const auto addresses = interfaceAddresses(s.interface);
    if (addresses.empty()) {
        *error = (::if_nametoindex(s.interface.c_str()) == 0 ? "no such interface: "
                                                             : "no IPv4 address on ") +
                 s.interface;
        return false;
    }
    // The interface's first address is the default, and stays in use for proxy DHCP. When a range
    // is given, it is replaced below by the address whose network holds the range.
    s.address = addresses.front().first;
    s.netmask = addresses.front().second;
    if (o.dhcpRange.empty())
        return true;
    const auto comma = o.dhcpRange.find(',');
    const auto from = parseIpv4(o.dhcpRange.substr(0, comma));
    const auto to =
        comma == std::string::npos ? std::nullopt : parseIpv4(o.dhcpRange.substr(comma + 1));
    if (!from || !to || from->toHostOrder() > to->toHostOrder()) {
        *error = "--dhcp-range wants FROM,TO, two IPv4 addresses, the lower first: " + o.dhcpRange;
        return false;
    }
    // An interface can have addresses in several networks. The first whose network holds both ends
    // of the range decides, for good or ill; the others are passed over.
    for (const auto& [address, mask] : addresses) {
        const std::uint32_t net = address.toHostOrder() & mask.toHostOrder();
        const std::uint32_t broadcast = net | ~mask.toHostOrder();
        if (!sameNetwork(*from, address, mask) || !sameNetwork(*to, address, mask))
            continue;
        if (from->toHostOrder() == net || to->toHostOrder() == broadcast ||
            (address.toHostOrder() >= from->toHostOrder() &&
             address.toHostOrder() <= to->toHostOrder())) {
            *error = "--dhcp-range " + o.dhcpRange + " holds the network's own address, its " +
                     "broadcast address or " + s.interface + "'s " + FormatDottedAddress(address);
            return false;
        }
        s.address = address;
        s.netmask = mask;
        s.range = std::make_pair(*from, *to);
        return true;
    }
    *error = "--dhcp-range " + o.dhcpRange + " is not within a network of " + s.interface + " (" +
             FormatDottedAddress(s.address) + ")";
    return false;
}

// The program a word names: itself with a slash, else found on PATH or in
// the system's program folders (dnsmasq is in /usr/sbin).
std::string findBootServerProgram(const std::string& word) {
    // A word with a slash is not looked up or tested here; if it cannot be run, start learns that
    // from the exec.
    if (word.find('/') != std::string::npos)
        return word;
    const char* path = std::getenv("PATH");
    std::string dirs = std::string(path ? path : "") + ":/usr/sbin:/sbin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        // The last folder has no colon after it, so its end is cut to the string's size; start
        // then moves past the size and the loop ends. In "/usr/bin:/usr/sbin:/sbin" the first
        // colon is at 8, giving "/usr/bin" and a next start of 9.
        const std::size_t colon = std::min(dirs.find(':', start), dirs.size());
        const std::string dir = dirs.substr(start, colon - start);
        // Empty entries are skipped, including the one that an unset PATH leaves at the front. A
        // shell would take them for the current folder.
        if (!dir.empty() && ::access((dir + "/" + word).c_str(), X_OK) == 0)
            return dir + "/" + word;
        start = colon + 1;
    }
    return {};
}

// The configuration file, new in a folder only we can enter.
bool writePrivateFile(const std::filesystem::path& path, const std::string& text,
                      std::string* error) {
    // O_EXCL makes the open fail if anything already has this name, a link included, so an
    // existing file is not overwritten.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = path.string() + ": " + std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    // write may take only part of the text, so the loop goes on from what is done. A failure can
    // leave a partial file behind, which the caller removes with the folder.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *error = path.string() + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        done += std::size_t(n);
    }
    // Some file systems report a failed write only at close, so its result counts too.
    if (::close(fd) != 0) {
        *error = path.string() + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// Words a wait status for the messages. The supervisor turns a signal that killed dnsmasq into an
// exit status, so "signal" here means that the supervisor itself was killed.
std::string describeStatus(int status) {
    if (WIFEXITED(status))
        return "status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return std::string("signal ") + ::strsignal(WTERMSIG(status));
    return "an unknown status";
}

// The child between the master and dnsmasq. dnsmasq gives up root for its
// own user, and the kernel then forgets any parent-death signal it was
// given; this child keeps the master's user and its signal (SIGTERM), and
// ends dnsmasq when the master has gone. Only async-signal-safe calls here:
// the master may have threads.
[[noreturn]] void superviseBootServer(pid_t master, const char* program, char* const* args,
                                      const sigset_t& oldMask, int report) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the master ended before the prctl call, no signal would come any more. The changed parent
    // id shows that case, which is why the master passes in its own id from before the fork.
    if (::getppid() != master)
        ::_exit(127);
    ::setpgid(0, 0);
    // Blocked, so kept pending for sigwaitinfo below, as long as not ignored.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGCHLD, &dfl, nullptr);
    // dnsmasq is forked after the setpgid call and so starts in the supervisor's process group,
    // which lets BootServer::stop kill both at once.
    const pid_t server = ::fork();
    if (server < 0)
        ::_exit(127);
    if (server == 0) {
        ::sigprocmask(SIG_SETMASK, &oldMask, nullptr);
        // Nothing of the master's but the standard streams goes to dnsmasq.
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        const int null = ::open("/dev/null", O_RDONLY);
        // If standard input was closed, open may return 0 itself. The descriptor is then already
        // in place and must not be closed.
        if (null > 0) {
            ::dup2(null, 0);
            ::close(null);
        }
        execOrReport(program, args, report);
    }
    ::close(report);
    // The same set that start blocked before the fork. sigwaitinfo takes these signals one at a
    // time from the pending ones, so no handler is needed.
    sigset_t wanted;
    sigemptyset(&wanted);
    for (const int s : {SIGTERM, SIGINT, SIGHUP, SIGCHLD})
        sigaddset(&wanted, s);
    int status = 0;
    for (;;) {
        const int s = ::sigwaitinfo(&wanted, nullptr);
        if (s == SIGCHLD) {
            // SIGCHLD also comes when dnsmasq is merely stopped or continued. waitpid then returns
            // 0 and the wait goes on.
            if (::waitpid(server, &status, WNOHANG) == server)
                break;
        } else if (s > 0) {
            ::kill(server, SIGTERM);
            // dnsmasq is reaped before the supervisor exits, so that the supervisor's end tells
            // the master that dnsmasq is gone too. This wait has no limit of its own;
            // BootServer::stop sets one.
            while (::waitpid(server, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
    }
    // Passes dnsmasq's end on as the supervisor's own. An exit status stays as it is, and a signal
    // becomes 128 plus its number: SIGKILL, 9, gives 137.
    if (WIFEXITED(status))
        ::_exit(WEXITSTATUS(status));
    ::_exit(128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0));
}

} // namespace

std::optional<BootServerSettings> bootServerSettings(const MasterOptions& o, std::string* error) {
    BootServerSettings s;
    // The order matters: checkBootFiles looks in the folder that checkBootFolder has stored. The
    // first refusal ends the chain, so `error` holds its reason; the pointer must not be null.
    if (!checkBootFolder(o.pxeDir, s, error) || !checkBootFiles(s, error) ||
        !checkBootNetwork(o, s, error))
        return std::nullopt;
    return s;
}

std::string bootServerConfig(const BootServerSettings& s) {
    std::ostringstream c;
    c << "# The clients' network boot, written by obrix-master for dnsmasq (dnsmasq-base).\n"
      << "# No DNS service.\nport=0\n"
      << "interface=" << s.interface << "\nbind-dynamic\n";
    if (s.range) {
        c << "# The computers get their addresses here.\n"
          << "dhcp-range=" << FormatDottedAddress(s.range->first) << "," << FormatDottedAddress(s.range->second) << ","
          << FormatDottedAddress(s.netmask) << ",12h\n"
          << "# The master is no router.\ndhcp-option=option:router\n";
    } else {
        c << "# Proxy DHCP: the network's own DHCP server gives the addresses, this only\n"
          << "# adds the boot information.\n"
          << "dhcp-range="
          << FormatDottedAddress(IpAddress::fromHostOrder(s.address.toHostOrder() & s.netmask.toHostOrder()))
          << ",proxy," << FormatDottedAddress(s.netmask) << "\n";
    }
    // A computer asks twice, first from its firmware and then from the iPXE it was given. Only the
    // second request has the user class iPXE and gets the tag; without that distinction iPXE would
    // be handed its own loader again and again.
    c << "# The firmware gets iPXE's loader for BIOS or UEFI, iPXE then the script\n"
      << "# that loads the kernel and the initramfs.\n"
      << "dhcp-userclass=set:ipxe,iPXE\n";
    if (s.range) {
        // A full DHCP answer: UEFI firmware takes the file named in it, not
        // a PXE menu, so the file is chosen by the firmware's architecture.
        c << "dhcp-match=set:efi64,option:client-arch,7\n"
          << "dhcp-match=set:efi64,option:client-arch,9\n"
          << "dhcp-boot=tag:ipxe,boot.ipxe\n"
          << "dhcp-boot=tag:!ipxe,tag:efi64,ipxe.efi\n"
          << "dhcp-boot=tag:!ipxe,tag:!efi64,undionly.kpxe\n";
    } else {
        c << "pxe-service=tag:!ipxe,x86PC,\"Obrix client\",undionly.kpxe\n"
          << "pxe-service=tag:!ipxe,x86-64_EFI,\"Obrix client\",ipxe.efi\n"
          << "pxe-service=tag:ipxe,x86PC,\"Obrix client\",boot.ipxe\n"
          << "pxe-service=tag:ipxe,x86-64_EFI,\"Obrix client\",boot.ipxe\n";
    }
    c << "# Only the boot files' folder, and in it only the files of the user dnsmasq\n"
      << "# runs as.\n"
      << "enable-tftp\ntftp-root=" << s.dir.string() << "\ntftp-secure\n"
      << "user=" << s.user << "\ngroup=" << s.group << "\n";
    return c.str();
}

BootServer::~BootServer() {
    stop();
}

bool BootServer::start(const BootServerSettings& settings, const std::string& program,
                       std::string* error) {
    // Ends an earlier server first, since m_pid and m_folder have room for one only.
    stop();
    const std::string path = findBootServerProgram(program);
    if (path.empty()) {
        *error = program + ": not found (install dnsmasq-base)";
        return false;
    }
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp replaces the X's in this very string and makes the folder with access for its owner
    // alone. A TMPDIR that is not absolute is ignored.
    std::string folder = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/obrix-pxe.XXXXXX";
    if (!::mkdtemp(folder.data())) {
        *error =
            "a private folder for dnsmasq's configuration: " + folder + ": " + std::strerror(errno);
        return false;
    }
    m_folder = folder;
    const auto config = m_folder / "dnsmasq.conf";
    const auto pidFile = m_folder / "dnsmasq.pid";
    if (!writePrivateFile(config, bootServerConfig(settings), error)) {
        removeFiles();
        return false;
    }
    // The arguments are complete before the fork because the child must not allocate memory.
    // `args` points into these strings, so `words` must stay unchanged until the fork.
    const std::vector<std::string> words{
        program,          "--keep-in-foreground",           "--log-facility=-",
        "--leasefile-ro", "--conf-file=" + config.string(), "--pid-file=" + pidFile.string()};
    std::vector<char*> args;
    for (const auto& w : words)
        args.push_back(const_cast<char*>(w.c_str()));
    args.push_back(nullptr);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        removeFiles();
        return false;
    }
    // Blocked before the fork, so that the supervising child misses none.
    sigset_t block, oldMask;
    sigemptyset(&block);
    for (const int s : {SIGTERM, SIGINT, SIGHUP, SIGCHLD})
        sigaddset(&block, s);
    ::pthread_sigmask(SIG_BLOCK, &block, &oldMask);
    const pid_t master = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        superviseBootServer(master, path.c_str(), args.data(), oldMask, report[1]);
    }
    // Kept before the calls below can overwrite errno.
    const int forkErrno = errno;
    ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        *error = std::string("fork: ") + std::strerror(forkErrno);
        removeFiles();
        return false;
    }
    // The group is set here as well as in the child, so it exists whichever of the two runs first.
    m_pid = pid;
    ::setpgid(pid, pid);
    // Both ends of the pipe close on exec, so a successful exec shows as the end of the pipe and a
    // failed one as its errno. This works only because the master and the supervisor close their
    // own copies of the writing end.
    if (const int childErrno = awaitExec(report[0]); childErrno != 0) {
        *error = program + ": " + std::strerror(childErrno) + " (install dnsmasq-base)";
        stop();
        return false;
    }
    // dnsmasq writes its process id once its sockets are open, and ends at
    // once when it cannot open them; this bound only ends a start that hangs.
    const auto end = std::chrono::steady_clock::now() + 20s;
    for (;;) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            // The child has been reaped and its id may be given to another process, so it is
            // forgotten before anything could signal it.
            m_pid = -1;
            *error = "dnsmasq, the clients' boot server, did not start (" + describeStatus(status) +
                     "; its own message is above)" +
                     (::geteuid() == 0 ? "" : ": it needs root for the ports of DHCP and TFTP");
            removeFiles();
            return false;
        }
        struct stat st {};
        // The file may exist for a moment before the id is in it, so its size is tested and not
        // just its presence.
        if (::stat(pidFile.c_str(), &st) == 0 && st.st_size > 0)
            return true;
        if (std::chrono::steady_clock::now() > end) {
            *error = "dnsmasq, the clients' boot server, did not start within 20 s";
            stop();
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
}

// Asks without waiting. The end is logged once because m_pid is then reset, and later calls return
// at the first test.
bool BootServer::checkRunning(std::ostream& log) {
    if (m_pid < 0)
        return false;
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) != m_pid)
        return true;
    m_pid = -1;
    log << "obrix-master: dnsmasq, the clients' boot server, stopped (" << describeStatus(status)
        << "): computers cannot boot from the network until the master is started again"
        << std::endl;
    removeFiles();
    return false;
}

// May be called at any time and repeatedly: with no child and no folder it does nothing. SIGTERM
// goes to the supervisor, which passes it on to dnsmasq and waits for it.
void BootServer::stop() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (::waitpid(m_pid, &status, WNOHANG) == 0) {
            // After 5 s the whole process group is killed. SIGKILL to the supervisor alone would
            // leave dnsmasq running, as the supervisor could no longer end it.
            if (std::chrono::steady_clock::now() > end) {
                ::kill(-m_pid, SIGKILL);
                ::waitpid(m_pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        m_pid = -1;
    }
    removeFiles();
}

void BootServer::removeFiles() {
    if (m_folder.empty())
        return;
    // The error code form does not throw for file system errors, which matters because the
    // destructor comes through here. Leftover files are not reported.
    std::error_code ec;
    std::filesystem::remove_all(m_folder, ec);
    m_folder.clear();
}

} // namespace obrix::master
