/*
 * Turns the command line into a SimOptions and runs the simulation with it, passing a stop flag
 * that the signal handler sets. A wrong option ends the process with status 2 before the handlers
 * are installed or the simulation starts. Otherwise the exit status is whatever runMasterSim
 * returns.
 */
#include "MasterSim.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

// Written by the signal handler and read by the simulation through a const reference, so a signal
// asks for an orderly end instead of killing the process.
std::atomic<bool> g_stop{false};

void onSignal(int) { g_stop = true; }

void usage(std::ostream& out) {
    out << "usage: obrix-master-sim [-C DIR] [--step-ms N] [--steps N] [--fail NAME]... "
           "[--follow]\n"
           "  -C DIR       data directory holding jobqueue/ (default: the current one)\n"
           "  --step-ms N  time per progress step in milliseconds (default 200)\n"
           "  --steps N    progress steps per partition (default 5)\n"
           "  --fail NAME  the computer with this name or alias fails (repeatable)\n"
           "  --follow     keep watching the queue once it is done (until SIGINT/SIGTERM)\n";
}

// Takes the whole text or nothing: "200" gives 200, but "200ms" stops at the m and "" moves end
// nowhere, so both are refused and out keeps its value.
bool number(const char* text, long min, long max, long& out) {
    char* end = nullptr;
    // strtol reports overflow through errno but does not clear it on success, so an old error
    // would otherwise look like a new one.
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno || !end || *end || end == text || v < min || v > max)
        return false;
    out = v;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    obrix::sim::SimOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Captures i by reference, so fetching a value also moves the loop past it.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::cerr << "obrix-master-sim: " << arg << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        long n = 0;
        if (arg == "-C") {
            options.dataDir = value();
        } else if (arg == "--step-ms") {
            if (!number(value(), 0, 3600000, n)) {
                std::cerr << "obrix-master-sim: --step-ms wants 0 to 3600000\n";
                return 2;
            }
            options.step = std::chrono::milliseconds(n);
        } else if (arg == "--steps") {
            if (!number(value(), 1, 100, n)) {
                std::cerr << "obrix-master-sim: --steps wants 1 to 100\n";
                return 2;
            }
            options.stepsPerPartition = int(n);
        } else if (arg == "--fail") {
            options.failing.emplace_back(value());
        } else if (arg == "--follow") {
            options.follow = true;
        } else if (arg == "-h" || arg == "--help") {
            usage(std::cout);
            return 0;
        } else {
            std::cerr << "obrix-master-sim: unknown option " << arg << "\n";
            usage(std::cerr);
            return 2;
        }
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    return obrix::sim::runMasterSim(options, g_stop, std::cout);
}
