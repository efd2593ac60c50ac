// obrix-client --interface IFACE --disk TARGET [options]: see --help.

#include "ClientOptions.h"

#include "remote/ChildProcess.h"

#include <arpa/inet.h>
#include <csignal>
#include <iostream>
#include <thread>

namespace {

// Shared stop request: the signal handler and main set it, and the listener thread, the disk sink
// and the imaging run are handed it. It is atomic because a handler and more than one thread touch
// it.
std::atomic<bool> g_stop{false};
void onSignal(int) {
    g_stop = true;
}

} // namespace

int main(int argc, char** argv) {
    using namespace obrix;
    using namespace obrix::client;
    ClientOptions o;
    if (auto code = parseClientOptions(argc, argv, o))
        return *code;
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    // With SIGPIPE ignored, writing to a closed pipe or socket fails with EPIPE instead of ending
    // the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::cerr << std::unitbuf;

    std::string error;
    auto iface = readInterface(o.interface, &error);
    if (!iface) {
        std::cerr << "obrix-client: " << error << "\n";
        return 1;
    }
    if (!o.mac.empty()) {
        auto mac = parseNodeAddress(o.mac);
        if (!mac) {
            std::cerr << "obrix-client: --mac wants six hexadecimal bytes, as 02:00:00:00:00:01\n";
            return 2;
        }
        // Replaced before the listener and the imaging setup take the address from `iface`, so
        // both use the given one.
        iface->mac = *mac;
    }
    RemoteVerifierOptions verifier;
    verifier.window = std::chrono::seconds(o.authWindow);
    verifier.allowUnauthenticatedExecute = o.allowUnauthenticatedExecute;
    verifier.notBefore = std::chrono::system_clock::now();
    if (!o.consoleKeyFile.empty()) {
        // A key file that was named but cannot be read ends the start, so the client does not go
        // on without a key.
        verifier.consoleKey = readPublicKeyFile(o.consoleKeyFile, &error);
        if (!verifier.consoleKey) {
            std::cerr << "obrix-client: " << error << "\n";
            return 1;
        }
    }
    RemoteActionConfig actions{o.rebootCommand, o.executeShell};
    // Tested once here so that the reboot step below can dereference the split words without
    // checking.
    if (!commandWords(actions.rebootCommand, false)) {
        std::cerr << "obrix-client: --reboot-command cannot be split into words\n";
        return 2;
    }
    // Opened before the thread starts, so a failure can still return with nothing to join.
    const int remoteSocket =
        openRemoteSocket(o.listenAddress, static_cast<std::uint16_t>(o.remotePort), &error);
    if (remoteSocket < 0) {
        std::cerr << "obrix-client: " << error << "\n";
        return 1;
    }
    std::cerr << "obrix-client: " << formatNodeAddress(iface->mac)
              << " listening for remote requests on " << o.listenAddress << ":" << o.remotePort
              << (verifier.consoleKey             ? " (console's key configured)"
                  : o.allowUnauthenticatedExecute ? " (no key: reboot and execute taken)"
                                                  : " (no key: reboot only)")
              << "\n";
    RemoteListener listener(verifier, iface->mac, actions, std::cerr);
    // The thread holds references to `listener` and `g_stop`. From here on a return needs `g_stop`
    // set and the thread joined first, since destroying a joinable std::thread calls
    // std::terminate.
    std::thread remote([&] { runRemoteListener(remoteSocket, listener, g_stop); });

    int code = 0;
    if (!o.listenOnly) {
        ImagingConfig c;
        c.iface = *iface;
        c.target = o.disk;
        c.controlPort = static_cast<std::uint16_t>(o.controlPort);
        if (!o.masterKeyFile.empty()) {
            c.masterKey = readPublicKeyFile(o.masterKeyFile, &error);
            if (!c.masterKey) {
                std::cerr << "obrix-client: " << error << "\n";
                g_stop = true;
                remote.join();
                return 1;
            }
        }
        c.receiver = o.receiver;
        c.receiveTimeout = std::chrono::seconds(o.receiveTimeout);
        c.receiverOutput = o.verbose;
        if (!o.master.empty()) {
            Ipv4 a{};
            if (::inet_pton(AF_INET, o.master.c_str(), a.data()) != 1) {
                std::cerr << "obrix-client: --master wants an IPv4 address\n";
                g_stop = true;
                remote.join();
                return 2;
            }
            c.master = a;
        }
        RawImageSink rawSink;
        DiskImageSink diskSink(g_stop);
        // The cast gives both branches one type, so the conditional yields a reference to the
        // chosen sink.
        ImageSink& sink = o.raw ? static_cast<ImageSink&>(rawSink) : diskSink;
        ImagingResult r = runImaging(c, sink, std::cerr, g_stop);
        code = r.end == ImagingEnd::Restored ? 0 : 1;
        // Only these three ends follow the job's after-step, so a failed or refused job can reboot
        // too.
        if (r.end == ImagingEnd::Restored || r.end == ImagingEnd::Failed ||
            r.end == ImagingEnd::Refused) {
            // This test comes first, so the message appears even with `exitAfterImaging`, which
            // otherwise just suppresses the reboot.
            if (r.after == control::After::Reboot && r.unpersonalised)
                std::cerr << "obrix-client: not rebooting: the restored system could not be "
                             "personalised and would start as the computer it was captured "
                             "from\n";
            else if (r.after == control::After::Reboot && !o.exitAfterImaging) {
                std::cerr << "obrix-client: rebooting as the job says\n";
                // Starting the command does not set `g_stop`: the client goes on to the waiting
                // loop below.
                if (!startProgram(*commandWords(actions.rebootCommand, false), &error))
                    std::cerr << "obrix-client: " << error << "\n";
            }
            if (r.after == control::After::Exit)
                g_stop = true;
        }
        if (o.exitAfterImaging)
            g_stop = true;
    }
    // Waiting: the remote requests are still taken until the client is stopped.
    while (!g_stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // A child killed by a signal is reported as 128 plus the signal's number, as shells do:
        // signal 9 gives 137, while a plain exit with 3 gives 3.
        reapChildren([](int pid, int status) {
            std::cerr << "obrix-client: process " << pid << " ended with status "
                      << (WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) << "\n";
        });
    }
    // The socket is closed only after the join, as the thread may use it until then.
    remote.join();
    ::close(remoteSocket);
    return code;
}
