// obrix: the console's operations for scripts and machines without a display.

#include "CliContext.h"

#include <CLI/CLI.hpp>
#include <fmt/core.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <string>
#include <unistd.h>

using namespace obrix::cli;

// Parsing comes first and the chosen operation runs afterwards through ctx.action, so the --yes
// setting and the data directory are in place before any work starts.
int main(int argc, char** argv) {
    CLI::App app{"Obrix Management Console, command line.\n"
                 "Exit codes: 0 success, 1 the operation failed, 2 usage error."};
    app.set_version_flag("--version", "obrix " OBRIX_VERSION);
    std::string dataDir;
    app.add_option("-C", dataDir, "Use DIR as the data directory instead of the current one")
        ->option_text("DIR");
    app.require_subcommand(1);

    Context ctx;
    addSetCommands(app, ctx);
    addImageCommands(app, ctx);
    addQueueCommands(app, ctx);
    addStatusCommands(app, ctx);
    addRemoteCommands(app, ctx);
    addAliasCommands(app, ctx);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // exit prints the help, version or error text. Its result is 0 for help and version; the
        // library's other codes are folded into kExitUsage.
        const int rc = app.exit(e);
        return rc == 0 ? kExitOk : kExitUsage;
    }
    ctx.prompt().setAssumeYes(ctx.yes);

    // Changing directory before the action makes its relative paths resolve inside the data
    // directory.
    if (!dataDir.empty() && ::chdir(dataDir.c_str()) != 0) {
        fmt::print(stderr, "obrix: cannot use {} as the data directory: {}\n", dataDir,
                   std::strerror(errno));
        return kExitFailed;
    }
    if (!ctx.action)
        return kExitOk;

    int rc = kExitOk;
    try {
        ctx.action();
    } catch (const UsageError& e) {
        fmt::print(stderr, "obrix: {}\n", e.what());
        rc = kExitUsage;
    } catch (const Failure& e) {
        // A Failure with an empty message prints nothing and shows only in the exit code.
        if (*e.what())
            fmt::print(stderr, "{}\n", e.what());
        rc = kExitFailed;
    } catch (const std::exception& e) {
        fmt::print(stderr, "obrix: {}\n", e.what());
        rc = kExitFailed;
    }
    // Reached after a failed action too, but not after the early returns above.
    ctx.flushSettings();
    return rc;
}
