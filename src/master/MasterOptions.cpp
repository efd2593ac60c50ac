/*
 * Turns the command line into a MasterOptions and decides whether the program goes on. Options are
 * bound to the caller's struct, so one that is not given leaves the default there. CLI11 checks
 * single values while it parses; rules that tie several options together are checked by hand
 * afterwards. The result is an exit code when the program is to leave, or nothing when the options
 * are ready for runMaster.
 */
#include "MasterOptions.h"

#include <CLI/CLI.hpp>

#include <iostream>

namespace obrix::master {

// A returned number is the exit code to leave with: 0 after help or version, 2 for a usage error.
// The struct may be partly filled by then, so use it only after nullopt.
std::optional<int> parseMasterOptions(int argc, char** argv, MasterOptions& o) {
    CLI::App app{"obrix-master: works the console's job queue and sends each job's image to its "
                 "client computers with udp-sender"};
    std::string dir;
    app.add_option("-C", dir, "Data directory holding jobqueue/ (default: the current one)");
#ifdef OBRIX_VERSION
    app.set_version_flag("--version", "obrix-master " OBRIX_VERSION);
#endif
    app.add_option("--interface", o.interface, "The network interface facing the clients");
    // Leaving this out is not the same as 0. Unset, a job waits without a time limit; with 0 the
    // session's first look at its clients already counts as waited, and the job fails if none has
    // been confirmed by then.
    app.add_option("--wait", o.waitSeconds,
                   "Start a job after this many seconds with the clients that have joined")
        ->check(CLI::Range(0, 86400));
    app.add_flag("--start-now", o.startNow, "Start a job as soon as one client has joined");
    app.add_flag("--follow", o.follow, "Keep watching the queue (until SIGINT or SIGTERM)");
    app.add_option("--control-port", o.controlPort, "UDP port the clients join on")
        ->check(CLI::Range(1, 65535));
    // The range stops at 65534 so that the second port still exists: that base takes 65534 and
    // 65535.
    app.add_option("--data-port", o.dataPort, "udpcast port base (it uses two ports)")
        ->check(CLI::Range(1, 65534));
    app.add_option("--mcast-address", o.multicastAddress, "Multicast address of the data");
    // 0 means no limit, and udp-sender then gets no --max-bitrate. The upper end is what the
    // 16-bit nMaxBandwidth can hold.
    app.add_option("--max-bandwidth", o.maxBandwidth,
                   "Bandwidth limit in Mbps, recorded as the status file's nMaxBandwidth")
        ->check(CLI::Range(0, 65535));
    app.add_option("--max-wait", o.senderMaxWait,
                   "Seconds udp-sender waits for all receivers before it starts")
        ->check(CLI::Range(1, 3600));
    app.add_option("--retries-until-drop", o.retriesUntilDrop,
                   "Retransmissions before udp-sender drops a silent receiver")
        ->check(CLI::Range(1, 1000));
    app.add_option("--ready-timeout", o.readyTimeout, "Seconds the clients have to start receiving")
        ->check(CLI::Range(1, 3600));
    app.add_option("--report-timeout", o.reportTimeout,
                   "Seconds the clients have to report after the transfer")
        ->check(CLI::Range(1, 86400));
    app.add_option("--after", o.after, "What clients do after imaging: wait, reboot or exit")
        ->check(CLI::IsMember({"wait", "reboot", "exit"}));
    // Naming a directory here replaces the default: the data directory is then allowed only if it
    // is named too.
    app.add_option("--image-dir", o.imageDirs,
                   "A directory whose images may be sent (repeatable; default: the data "
                   "directory); a job naming any other file fails");
    app.add_option("--signing-key", o.signingKeyFile,
                   "The master's private key file: every message to the clients is signed");
    app.add_option("--make-key", o.makeKeyFile,
                   "Write a new key pair, FILE (mode 0600) and FILE.pub for the clients, and exit");
    app.add_option("--client-timeout", o.clientTimeout,
                   "Seconds a joined client may be silent before the start before it is dropped")
        ->check(CLI::Range(1, 3600));
    app.add_flag_callback(
        "--no-wake", [&o] { o.wake = false; },
        "Send no magic packets to the job's computers before waiting for them");
    app.add_option("--wake-port", o.wakePort, "UDP port of the magic packets")
        ->check(CLI::Range(1, 65535));
    app.add_option("--pxe", o.pxeDir,
                   "Serve the clients' network boot files of DIR (obrix-netboot build DIR) "
                   "with dnsmasq: proxy DHCP beside the network's own DHCP server, and TFTP");
    app.add_option("--pxe-interface", o.pxeInterface,
                   "The interface the boot files are served on (default: --interface)");
    app.add_option("--dhcp-range", o.dhcpRange,
                   "FROM,TO: give the computers addresses of this range, for a network "
                   "without a DHCP server of its own (with --pxe)");
    app.add_flag("--print-pxe-config", o.printPxeConfig,
                 "Print the dnsmasq configuration of --pxe and exit, for a dnsmasq run as a "
                 "service of its own");
    app.add_option("--dnsmasq", o.dnsmasq, "The dnsmasq program (with --pxe)");
    app.add_option("--sender", o.sender, "The udp-sender program");
    app.add_option("--sender-arg", o.senderArgs, "One more udp-sender argument (repeatable)");
    app.add_flag("--verbose", o.senderOutput, "Let udp-sender's own messages through");
    // Help and version requests derive from ParseError in CLI11, so they must be caught before it,
    // or asking for help would return 2.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return 2; // a usage error, as the manual page says
    }
    if (o.pxeDir.empty() && (o.printPxeConfig || !o.dhcpRange.empty() || !o.pxeInterface.empty())) {
        std::cerr << "obrix-master: --print-pxe-config, --dhcp-range and --pxe-interface go "
                     "with --pxe DIR\n";
        return 2;
    }
    // Two uses need no --interface: --make-key, which opens no socket, and --print-pxe-config with
    // --pxe-interface, which names the interface itself. With --print-pxe-config alone the
    // interface would be unknown, so that ends here.
    if (o.makeKeyFile.empty() && o.interface.empty() &&
        !(o.printPxeConfig && !o.pxeInterface.empty())) {
        std::cerr << "obrix-master: --interface is required\n";
        return 2;
    }
    if (!dir.empty())
        o.dataDir = dir;
    return std::nullopt;
}

} // namespace obrix::master
