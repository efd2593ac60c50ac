// obrix: the console's operations for scripts and machines without a display.

#include <CLI/CLI.hpp>
#include <fmt/core.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    CLI::App app{"Obrix Management Console, command line"};
    app.set_version_flag("--version", "obrix 1.0.0");
    std::string dataDir;
    app.add_option("-C", dataDir, "Use DIR as the data directory instead of the current one")
        ->option_text("DIR");
    app.require_subcommand(0, 1);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int rc = app.exit(e);
        return rc == 0 ? 0 : 2;
    }

    if (!dataDir.empty() && ::chdir(dataDir.c_str()) != 0) {
        fmt::print(stderr, "obrix: cannot use {} as the data directory: {}\n", dataDir,
                   std::strerror(errno));
        return 1;
    }
    if (app.get_subcommands().empty()) {
        fmt::print("{}", app.help());
    }
    return 0;
}
