#include "CliContext.h"

#include <CLI/CLI.hpp>

namespace obrix::cli {

void addRemoteCommands(CLI::App& app, Context& ctx) {
    (void)app;
    (void)ctx;
}

} // namespace obrix::cli
