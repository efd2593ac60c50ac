// obrix-master [-C DIR] --interface IFACE [options]: see --help.

#include "MasterProgram.h"

#include <csignal>
#include <iostream>

namespace {
std::atomic<bool> g_stop{false};
void onSignal(int) {
    g_stop = true;
}
} // namespace

int main(int argc, char** argv) {
    obrix::master::MasterOptions options;
    if (auto code = obrix::master::parseMasterOptions(argc, argv, options))
        return *code;
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    // With SIGPIPE ignored, a write to a pipe or socket whose reader has gone fails with EPIPE and
    // can be handled, instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    return obrix::master::runMaster(options, g_stop, std::cerr);
}
