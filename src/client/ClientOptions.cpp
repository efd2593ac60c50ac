/*
 * Binds each command-line option to a field of ClientOptions and lets CLI11 fill them in. A field
 * whose option is absent keeps the value it came with, so the defaults live in the struct. The
 * result is an exit code when the program should leave, or nothing when it should go on; after an
 * exit code the fields may be only partly filled.
 */
#include "ClientOptions.h"

#include <CLI/CLI.hpp>

namespace obrix::client {

std::optional<int> parseClientOptions(int argc, char** argv, ClientOptions& o) {
    CLI::App app{"obrix-client: receives a set's image from the master program and acts on the "
                 "console's remote requests"};
#ifdef OBRIX_VERSION
    app.set_version_flag("--version", "obrix-client " OBRIX_VERSION);
#endif
    app.add_option("--interface", o.interface, "The network interface to clone over")->required();
    app.add_option("--disk", o.disk, "The disk (block device or disk-image file) to restore onto");
    app.add_option("--mac", o.mac, "Take this MAC address instead of the interface's own");
    // Only the path is stored here; the key file is not opened, and the same holds for
    // --master-key.
    app.add_option("--console-key", o.consoleKeyFile,
                   "The console's public key file (from 'obrix password public-key'): remote "
                   "requests must be signed by the console");
    app.add_flag("--allow-unauthenticated-execute", o.allowUnauthenticatedExecute,
                 "Without --console-key, run execute requests too (by default only reboots are "
                 "taken)");
    app.add_option("--reboot-command", o.rebootCommand,
                   "Command line of a reboot, split into words (default: systemctl reboot)");
    app.add_flag("--execute-shell", o.executeShell,
                 "Run execute requests through /bin/sh -c instead of splitting them into words");
    // The range check runs during parsing, so a port of 0 or 65536 ends as a usage error with code
    // 2.
    app.add_option("--remote-port", o.remotePort, "UDP port of the remote requests")
        ->check(CLI::Range(1, 65535));
    app.add_option("--listen", o.listenAddress, "Address the remote requests are received on");
    app.add_option("--master-key", o.masterKeyFile,
                   "The master's public key file (from obrix-master --make-key): messages of "
                   "the master that are not signed with its key are ignored");
    app.add_option("--control-port", o.controlPort, "UDP port of the master program")
        ->check(CLI::Range(1, 65535));
    app.add_option("--master", o.master,
                   "The master's IPv4 address (default: the interface's broadcast address)");
    app.add_flag("--listen-only", o.listenOnly, "Only act on remote requests; do not image");
    app.add_option("--receiver", o.receiver, "The udp-receiver program");
    app.add_option("--receive-timeout", o.receiveTimeout,
                   "Seconds without data after which the transfer is given up")
        ->check(CLI::Range(1, 3600));
    app.add_option("--auth-window", o.authWindow,
                   "Seconds a request's timestamp may differ from this clock")
        ->check(CLI::Range(1, 3600));
    app.add_flag("--exit-after-imaging", o.exitAfterImaging,
                 "Leave once imaging is over, whatever the master says");
    app.add_flag("--verbose", o.verbose, "Let udp-receiver's own messages through");
    app.add_flag("--raw", o.raw,
                 "Write the received bytes onto the disk as they come instead of restoring the "
                 "image (for testing a transfer)");
    // The help and version exceptions derive from ParseError, so their handlers must stand first;
    // otherwise --help would leave with 2 instead of 0.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // Called for the message it prints; its own return value is dropped in favour of 2.
        app.exit(e);
        return 2; // a usage error, as the manual page says
    }
    // Whether a disk is needed depends on another option, so it cannot be marked as required like
    // --interface and is checked once both are known.
    if (!o.listenOnly && o.disk.empty()) {
        std::cerr << "obrix-client: --disk is required unless --listen-only is given\n";
        return 2;
    }
    return std::nullopt;
}

} // namespace obrix::client
