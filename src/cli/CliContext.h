#pragma once

#include "CliPrompt.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace CLI {
class App;
}

namespace obrix {

class SettingsStore;

namespace cli {

// Exit codes of every command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// Thrown by a command for arguments that make no sense (exit code 2).
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Thrown by a command whose operation failed after its message (exit code 1).
// An empty text means the core has already shown its own message.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
    Failure() : std::runtime_error("") {}
};

// What every command shares: the answers for questions, the settings store,
// and the action the parsed command line chose.
class Context {
public:
    Context();
    ~Context();

    CliPrompt& prompt() { return m_prompt; }
    // The desktop program's settings, opened on first use.
    SettingsStore& settings();
    // Settings are written back when the run ends.
    void flushSettings();

    bool yes = false;
    // Set by the chosen subcommand's callback; run after the data directory
    // has been entered.
    std::function<void()> action;

    // Registers `run` as the action of `app` when it is the command chosen.
    void onRun(CLI::App* app, std::function<void()> run);

private:
    CliPrompt m_prompt;
    std::unique_ptr<SettingsStore> m_settings;
};

// FIELD=VALUE arguments, split at the first '='.
std::vector<std::pair<std::string, std::string>> parseAssignments(
    const std::vector<std::string>& args);

// Whole-number arguments; UsageError when the text is not one or out of range.
long long parseInteger(std::string_view text, std::string_view what, long long min,
                       long long max);

// Prints to standard output.
void printLine(std::string_view text);

// Command groups.
void addSetCommands(CLI::App& app, Context& ctx);
void addImageCommands(CLI::App& app, Context& ctx);
void addQueueCommands(CLI::App& app, Context& ctx);
void addStatusCommands(CLI::App& app, Context& ctx);
void addRemoteCommands(CLI::App& app, Context& ctx);
void addAliasCommands(CLI::App& app, Context& ctx);

} // namespace cli
} // namespace obrix
