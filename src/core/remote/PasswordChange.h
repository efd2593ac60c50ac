#pragma once

#include "remote/ProgramLocations.h"

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace obrix {

class Prompt;

inline constexpr std::string_view kPasswordMismatchText =
    "You have entered two different values for\n'New Password' and 'Confirm New "
    "Password'.\nPlease re-enter the new password fields.";
inline constexpr std::string_view kRestartQuestionText =
    "The application must be restarted to complete\nthis operation. Click 'Ok' to restart "
    "the\napplication or 'Cancel' to abort the password\nchange process.";
inline constexpr std::string_view kPasswordNotChangedText = "Password was not changed.";

// The helper program's name; it is installed in the helper's directory of
// the console's installation.
inline constexpr std::string_view kHelperProgramName = kHelperProgramFileName;

// What the helper is started with: the console's program file and the
// complete command line to start it again. The passwords travel apart.
struct HelperStart {
    std::filesystem::path programFile;
    std::string commandLine;
    // Where the helper, and so the restarted console, runs: the directory
    // the console was started in, since relative arguments such as -C name
    // places from there. Empty: the current directory.
    std::filesystem::path workingDirectory;
};

// The start for this run of the console: its own program file, and its
// arguments with the first one replaced by that file, so that the restart
// runs the very file the helper rewrote.
HelperStart helperStartFor(std::span<const std::string> args,
                           const std::filesystem::path& startDirectory);

// Starts the helper without waiting for it.
class HelperLauncher {
public:
    virtual ~HelperLauncher() = default;
    virtual bool start(const HelperStart& start, std::string_view oldPassword,
                       std::string_view newPassword) = 0;
};

// Runs the helper program in a process group of its own; the two passwords
// go to its standard input, one per line, and never onto its command line.
class SpawnHelperLauncher final : public HelperLauncher {
public:
    explicit SpawnHelperLauncher(std::filesystem::path helperProgram)
        : m_helper(std::move(helperProgram)) {}
    bool start(const HelperStart& start, std::string_view oldPassword,
               std::string_view newPassword) override;
    // The helper last started, for callers that do want to wait.
    int lastPid() const { return m_lastPid; }

private:
    std::filesystem::path m_helper;
    int m_lastPid = -1;
};

// The running program's own file (what the helper rewrites).
std::filesystem::path runningProgramFile();
// The helper of the running program's installation; empty when the program
// is not where an installation puts it.
std::filesystem::path defaultHelperProgram();

// On OK of the change dialog: false, after the message, when the new
// password and its confirmation differ.
bool confirmNewPassword(std::string_view newPassword, std::string_view confirmation,
                        Prompt& prompt);

enum class PasswordChangeResult { NotChanged, HelperStarted, HelperFailed };

// After OK: a program file that can never be written is reported at once
// and nothing else happens. Otherwise asks whether to restart; on OK starts the helper and then
// asks the main window to close. The old password is not checked here: the helper does that against
// the program file.
PasswordChangeResult startPasswordChange(std::string_view oldPassword, std::string_view newPassword,
                                         const HelperStart& start, Prompt& prompt,
                                         HelperLauncher& launcher,
                                         const std::function<void()>& requestClose);

} // namespace obrix
