// remote reboot, remote exec, remote wake and password change.

#include "CliContext.h"
#include "CliPrompt.h"
#include "JobArgs.h"
#include "JsonRecords.h"

#include "base/FixedText.h"
#include "remote/CommandLine.h"
#include "remote/ConsolePassword.h"
#include "remote/JobTargets.h"
#include "remote/PasswordArea.h"
#include "remote/PasswordChange.h"
#include "remote/PasswordStampFile.h"
#include "remote/ProgramFileWait.h"
#include "remote/ProgramLocations.h"
#include "remote/RecentCommands.h"
#include "remote/RemoteProcedures.h"
#include "remote/RemoteTransport.h"
#include "remote/SigningKey.h"
#include "remote/WakeOnLan.h"

#include <CLI/CLI.hpp>
#include <fmt/core.h>

#include <algorithm>
#include <fcntl.h>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

namespace obrix::cli {

namespace {

// The console's program file: given, or the console of obrix's own
// installation.
std::filesystem::path consoleProgram(const std::string& given) {
    // A given path is returned as it stands, without a look at the disk. A wrong one is left for
    // the caller's next step to report, such as the open in readConsoleArea.
    if (!given.empty())
        return given;
    auto console = consoleProgramFor(runningProgramFile());
    if (console.empty())
        throw Failure(fmt::format("obrix: {} is not installed with the console; give the "
                                  "console's program file with --console",
                                  runningProgramFile().string()));
    return console;
}

// The password area of the console's program file, found by its marker as
// the helper finds it. Failure when the file cannot be read or holds none:
// the check is never skipped for want of the area.
PasswordArea readConsoleArea(const std::filesystem::path& program) {
    const int fd = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw Failure(fmt::format("obrix: {}: {}", program.string(),
                                  stampOutcomeText(StampOutcome::ReadError)));
    // pread takes its own offset, so the marker search and the later read of the area share one
    // descriptor without depending on a file position. Its result is passed on unchanged: negative
    // on an error, fewer bytes than asked for near the end of the file.
    ReadAt read = [fd](std::uint64_t offset, std::span<std::uint8_t> buffer) -> std::ptrdiff_t {
        return ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    };
    const StampMarker marker = stampMarker();
    MarkerSearch found = findStampMarker(read, marker);
    StampArea area{};
    // The area starts right after the marker: a marker found at offset 4096 puts it at 4096 +
    // kStampMarkerSize. The tests are ordered so that the offset is used only when the search has
    // found one. A read that comes up short is a failure too, since a partly filled area must not
    // pass for a stored password.
    bool ok = !found.readError && found.offset &&
              read(*found.offset + kStampMarkerSize, area) == std::ptrdiff_t(area.size());
    ::close(fd);
    if (!ok) {
        // NoMarker is kept for a search that ran without a read error and found nothing. A failed
        // search or a cut-off area is a ReadError, so that a disk fault is not reported as a wrong
        // program file.
        const StampOutcome why =
            !found.readError && !found.offset ? StampOutcome::NoMarker : StampOutcome::ReadError;
        throw Failure(fmt::format("obrix: {}: {}", program.string(), stampOutcomeText(why)));
    }
    return PasswordArea(area);
}

// The console's remote-control password: its password file, or its program
// file's area where none exists. The helper that signs for a password file
// this user may not read is the one of obrix's own installation, never one
// beside a console named on the command line.
std::unique_ptr<ConsolePassword> openPassword(const std::filesystem::path& console) {
    // The area is read first, even where a password file exists, so a console whose area cannot be
    // read is refused in both cases.
    const PasswordArea area = readConsoleArea(console);
    std::string error;
    auto password =
        openConsolePassword(console, area, helperProgramFor(runningProgramFile()), &error);
    if (!password)
        throw Failure(fmt::format("obrix: {}", error));
    return password;
}

// The command of the execute dialog: the text given, remembered in the
// recent list as the dialog rewrites it when it closes.
class GivenCommandLine final : public CommandLinePrompt {
public:
    GivenCommandLine(std::string text, SettingsStore& settings)
        : m_text(std::move(text)), m_settings(settings) {}
    // Stores the text before handing it back, so the recent list keeps the command even if the
    // request fails afterwards.
    std::optional<std::string> chooseCommandLine() override {
        auto entries = readRecentCommands(m_settings);
        std::optional<std::size_t> selected;
        // Only the first kRecentCommandCount entries are compared. Without a match, selected stays
        // empty; where the text occurs twice, the later index is kept.
        for (std::size_t i = 0; i < entries.size() && i < kRecentCommandCount; ++i)
            if (entries[i] == m_text)
                selected = i;
        rewriteRecentCommands(m_settings, entries, selected, m_text);
        return m_text;
    }

private:
    std::string m_text;
    // Borrowed, not owned: the store must outlive this prompt.
    SettingsStore& m_settings;
};

// Filled by the option parser and read when the subcommand runs. The command is bound for exec
// only and stays empty for reboot; an empty console means the installed one.
struct RemoteArgs {
    std::string job;
    std::vector<std::string> computers;
    std::string command;
    std::string console;
    bool passwordStdin = false;
};

// Turns the arguments into uids, in the order given and each once; without arguments it takes the
// whole job in list order. An unknown or ambiguous name throws, so nothing is sent for a list that
// is only partly understood.
std::vector<Uid> chosenComputers(const CJob& job, const std::vector<std::string>& names) {
    std::vector<Uid> out;
    if (names.empty()) {
        for (const CComputer& c : job.set.lstComputers)
            out.push_back(c.uid);
        return out;
    }
    for (const auto& n : names) {
        const CComputer* found = nullptr;
        // A uid is taken only in its 16-character form. A text that parses as one but matches no
        // computer still falls through to the names, so a computer whose name happens to look like
        // a uid can be reached.
        if (auto id = Uid::parse(n); id && n.size() == 16)
            found = job.set.findComputer(*id);
        if (!found) {
            // The scan goes on after a match, because names are compared without case and need not
            // be unique: with PC1 and pc1 in the job, the argument PC1 is refused rather than
            // settled by list order.
            for (const CComputer& c : job.set.lstComputers) {
                if (equalsNoCase(c.szName.view(), n)) {
                    if (found)
                        throw UsageError(fmt::format(
                            "more than one computer of the job is named {}; give its uid", n));
                    found = &c;
                }
            }
        }
        if (!found)
            throw Failure(fmt::format("obrix: no computer {} in job {}", n, job.szFile));
        // One computer can be given twice, say by name and by uid; the second mention adds
        // nothing, so it does not appear twice in the request.
        if (std::find(out.begin(), out.end(), found->uid) == out.end())
            out.push_back(found->uid);
    }
    return out;
}

// Sends the command when execute is set, otherwise a reboot. The job and the computers are settled
// first and the console's password is opened next, so a mistyped argument ends the run before a
// password is asked for.
void runRemote(Context& ctx, const RemoteArgs& args, bool execute) {
    auto q = loadQueue();
    // The job found below is a reference into the queue, so the queue and its lock live until this
    // function returns, through password entry and sending.
    auto lock = q->lock();
    CJob& job = findJob(*q, args.job);
    const auto selected = chosenComputers(job, args.computers);
    const auto password = openPassword(consoleProgram(args.console));
    // Declared ahead of the reader and so destroyed after it: dumps stay off until the objects
    // that take the entered password are gone.
    const CoreDumpsOff noDumps;
    PasswordReader reader(args.passwordStdin);
    ReaderPasswordEntry entry(reader);
    EntryPasswordCheck check(*password, entry, ctx.prompt());
    UdpRemoteTransport transport(UdpRemoteTransport::portFromSettings(ctx.settings()));
    JobTargetSource targets(job);
    RemoteRequestCounts counts;
    RemoteRequestContext context{targets, check, transport, realRemotePause};
    // The request reports here how many computers it addressed and skipped and whether it was
    // authenticated. The result code alone does not tell, since Sent can come with nothing
    // addressed.
    context.counts = &counts;
    RemoteRequestResult result;
    if (execute) {
        GivenCommandLine command(args.command, ctx.settings());
        result = runExecuteRequest(selected, context, command);
    } else {
        result = runRebootRequest(selected, context);
    }
    // Shown before the result is judged, so the user learns of skipped computers even when the
    // send failed. With 3 addressed and 2 skipped, a note for the 2 comes first and then the line
    // "sent to 3 computer(s)".
    if (result != RemoteRequestResult::Cancelled && counts.skipped > 0)
        ctx.prompt().message(remoteSkippedText(counts.skipped), Prompt::Icon::Information);
    switch (result) {
    case RemoteRequestResult::Sent:
        // Every chosen computer was skipped (no recorded address): a script
        // must not read that as a reboot sent.
        if (counts.addressed == 0)
            throw Failure(fmt::format("obrix: none of the computers of {} has a recorded "
                                      "address; nothing was sent",
                                      text(job.szDesc)));
        printLine(fmt::format("sent to {} computer(s) of {}{}", counts.addressed, text(job.szDesc),
                              counts.authenticated ? " (authenticated)" : ""));
        return;
    case RemoteRequestResult::Cancelled:
        throw Failure("obrix: no password entered; nothing was sent");
    case RemoteRequestResult::InvalidCommand:
        throw Failure("obrix: the command must be 1 to 255 characters");
    case RemoteRequestResult::SendFailed:
        throw Failure("obrix: the request could not be sent");
    }
}

// The options reboot and exec share. CLI11 keeps references to the fields of args and writes them
// during the parse, so args must live at least that long. JOB takes the first positional argument
// and COMPUTER gathers the rest.
void addRemoteOptions(CLI::App* cmd, RemoteArgs& args) {
    cmd->add_option("JOB", args.job, "Position (from 1), uid or job file name")->required();
    cmd->add_option("COMPUTER", args.computers, "Names or uids (default: every computer)");
    cmd->add_flag("--password-stdin", args.passwordStdin,
                  "Read the password from standard input instead of the terminal");
    cmd->add_option("--console", args.console,
                    "The console's program file that holds the password (default: "
                    "the console installed with obrix)");
}

struct WakeArgs {
    std::string job;
    std::vector<std::string> computers;
    // Held as an int for the option's range check; the check's limits of 1 to 65535 keep the cast
    // to 16 bits in runWake from losing anything.
    int port = wake_on_lan::kPort;
};

void runWake(Context& ctx, const WakeArgs& args) {
    std::vector<WakeTarget> targets;
    std::vector<std::string> skipped;
    std::string jobName;
    {
        // What is needed from the queue is copied out within this block, so the lock is released
        // before messages are shown and packets go out. The job is a reference into the queue and
        // must not be used past the closing brace.
        auto q = loadQueue();
        auto lock = q->lock();
        const CJob& job = findJob(*q, args.job);
        auto chosen = collectWakeTargets(job, chosenComputers(job, args.computers));
        targets = std::move(chosen.targets);
        for (const Uid& uid : chosen.skipped) {
            const CComputer* computer = job.set.findComputer(uid);
            // A uid that no longer leads to a computer is shown as the uid itself, since the
            // lookup gives null then.
            skipped.push_back(computer ? std::string(text(computer->szName)) : uid.toString());
        }
        jobName = text(job.szDesc);
    }
    for (const auto& name : skipped)
        ctx.prompt().message(
            fmt::format("{}: no node address recorded for this computer; not woken", name),
            Prompt::Icon::Information);
    // The port comes from --port or its default here, not from the settings that reboot and exec
    // use.
    UdpRemoteTransport transport(static_cast<std::uint16_t>(args.port));
    const WakeResult result = sendWakeOnLan(targets, transport);
    for (const auto& failure : result.failures)
        ctx.prompt().message(fmt::format("obrix: {}", failure), Prompt::Icon::Exclamation);
    // One packet is enough for success: with 3 sent and 1 failed, the failure is shown and the
    // final line says 3. A magic packet gets no reply, so the count tells what left this machine,
    // not which computers started.
    if (result.sent == 0)
        throw Failure("obrix: no magic packet was sent");
    printLine(fmt::format("woke {} computer(s) of {}", result.sent, jobName));
}

// Reads one password; nothing at the end of input.
Secret readSecret(PasswordReader& reader, std::string_view label) {
    auto v = reader.read(label);
    // A missing line is a failure, while an empty one passes as an empty password. The label loses
    // its last two characters, so "New Password: " gives "no New Password given"; each label must
    // therefore end in a colon and a space.
    if (!v)
        throw Failure(fmt::format("obrix: no {} given", label.substr(0, label.size() - 2)));
    // A Secret stops storing at its capacity and sets a flag, so the size covers only what was
    // kept and the flag has to be asked for what was dropped.
    if (v->overflowed() || v->size() > kMaxPasswordLength)
        throw Failure(
            fmt::format("obrix: a password holds at most {} characters", kMaxPasswordLength));
    return std::move(*v);
}

// Compares the files behind the paths, not their spelling: a relative path or a symbolic link to
// the installed console is accepted. A path that cannot be examined gives false instead of an
// exception.
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec) && !ec;
}

// Does the checks that need no password, then reads the passwords, starts the helper and waits for
// it. This process does not write the new password itself; the helper's exit code decides the
// outcome.
void changePassword(Context& ctx, const std::string& consoleArg, bool fromStdin) {
    // The helper of obrix's own installation, and it rewrites only that
    // installation's console: a program file named here is accepted only
    // when it is that very file.
    const auto self = runningProgramFile();
    const auto helper = helperProgramFor(self);
    const auto console = consoleProgramFor(self);
    if (helper.empty() || console.empty())
        throw Failure(fmt::format("obrix: {} is not installed with the console and its "
                                  "helper; the password cannot be changed from here",
                                  self.string()));
    if (!consoleArg.empty() && !sameFile(consoleArg, console))
        throw Failure(fmt::format("obrix: {} is not the console installed with obrix ({}); "
                                  "only that console's password can be changed",
                                  consoleArg, console.string()));
    // Said before any password is asked for: a user who may not write where
    // the password is kept would type them for nothing.
    if (auto problem = passwordFileWriteProblem(consolePasswordFileFor(console)); !problem.empty())
        throw Failure(fmt::format("obrix: {}", problem));
    // The program file has to be writable only where the password is kept in it; with a separate
    // password file this test is passed over.
    if (passwordAreaInProgramFile(console)) {
        if (int err = programFileWriteError(console))
            throw Failure(fmt::format("obrix: {}", unwritableProgramFileText(console, err)));
    }
    const bool hasPassword = openPassword(console)->hasPassword();
    const CoreDumpsOff noDumps;
    PasswordReader reader(fromStdin);
    // Without a stored password there is no old one to give; standard input
    // always carries three lines, so that a script need not know.
    Secret oldPassword;
    if (hasPassword || fromStdin)
        oldPassword = readSecret(reader, "Old Password: ");
    Secret newPassword = readSecret(reader, "New Password: ");
    Secret confirmation = readSecret(reader, "Confirm New Password: ");
    // The two entries are compared before a helper is started, so a typing mistake changes
    // nothing. The confirmation has no further use and is wiped right after.
    if (!confirmNewPassword(newPassword.view(), confirmation.view(), ctx.prompt()))
        throw Failure();
    confirmation.wipe();

    // Kept to the end of the function, because the wait below asks it for the helper's process id.
    SpawnHelperLauncher launcher(helper);
    // Nothing is restarted (an empty command line): the command line changes
    // the file of a console that is not running, and waits for the helper.
    HelperStart start{console, std::string(), {}};
    auto result = startPasswordChange(oldPassword.view(), newPassword.view(), start, ctx.prompt(),
                                      launcher, {});
    // The passwords serve only to start the helper. They are wiped before its result is looked at,
    // so they are gone on success and failure alike and are not held during the wait.
    oldPassword.wipe();
    newPassword.wipe();
    // Only HelperStarted leaves a child to wait for; with another result the launcher's process id
    // must not be used.
    if (result != PasswordChangeResult::HelperStarted)
        throw Failure();
    int status = 0;
    // A signal can interrupt the wait before the helper ends; waitpid then gives -1 with EINTR and
    // is called again, so that the status is not read too early.
    while (::waitpid(launcher.lastPid(), &status, 0) < 0 && errno == EINTR) {
    }
    // The helper has printed its outcome; its exit code says whether the
    // password changed.
    if (!WIFEXITED(status))
        throw Failure("obrix: the password helper ended abnormally; the password may not "
                      "have changed");
    if (WEXITSTATUS(status) != 0)
        throw Failure();
}

// The console's public key, which the clients check its requests with: from
// the password file, through the helper where this user may not read it.
PublicKey consolePublicKey(const std::filesystem::path& console) {
    const auto file = consolePasswordFileFor(console);
    if (file.empty())
        throw Failure(fmt::format("obrix: {} is not installed as a console; it has no password "
                                  "file",
                                  console.string()));
    auto read = readPasswordFile(file);
    // The sealed record is used only under this status. Missing and Refused end below with their
    // own messages, and only what remains after them is passed to the helper.
    if (read.status == PasswordFileRead::Status::Read)
        return read.sealed->publicKey;
    if (read.status == PasswordFileRead::Status::Missing)
        throw Failure("obrix: no remote-control password is set, so the console has no signing "
                      "key; set one with 'obrix password change' first");
    if (read.status == PasswordFileRead::Status::Refused)
        throw Failure(fmt::format("obrix: {}", read.error));
    std::string error;
    auto key = publicKeyFromHelper(helperProgramFor(runningProgramFile()), &error);
    if (!key)
        throw Failure(fmt::format("obrix: {}", error));
    return *key;
}

void writeConsolePublicKey(const std::string& consoleArg, const std::string& output) {
    // The key is obtained before the output is touched, so a failed lookup leaves an existing file
    // at that path as it was.
    const PublicKey key = consolePublicKey(consoleProgram(consoleArg));
    std::string error;
    if (!writePublicKeyFile(output, key, &error))
        throw Failure(fmt::format("obrix: cannot write the public key file: {}", error));
    printLine(fmt::format("wrote {}", output));
}

} // namespace

// Only registers the commands; the work runs later from the lambdas. They hold ctx by reference,
// so it must outlive the run.
void addRemoteCommands(CLI::App& app, Context& ctx) {
    auto* remote = app.add_subcommand("remote", "Send remote commands to a job's computers");
    remote->require_subcommand(1);
    {
        auto* cmd = remote->add_subcommand("reboot", "Reboot computers of a job");
        // CLI11 writes these fields during the parse and the action reads them later, both after
        // this function has returned. The copy of the shared pointer in the lambda keeps them
        // alive; a plain local would dangle.
        auto args = std::make_shared<RemoteArgs>();
        addRemoteOptions(cmd, *args);
        ctx.onRun(cmd, [&ctx, args] { runRemote(ctx, *args, false); });
    }
    {
        auto* cmd = remote->add_subcommand("exec", "Run a command on computers of a job");
        auto args = std::make_shared<RemoteArgs>();
        addRemoteOptions(cmd, *args);
        // The length is not checked here: the request itself answers InvalidCommand, which
        // runRemote turns into the message.
        cmd->add_option("--command", args->command, "The command line to run")->required();
        ctx.onRun(cmd, [&ctx, args] { runRemote(ctx, *args, true); });
    }

    {
        auto* cmd = remote->add_subcommand(
            "wake", "Send a magic packet to each computer of a job the master has served");
        auto args = std::make_shared<WakeArgs>();
        cmd->add_option("JOB", args->job, "Position (from 1), uid or job file name")->required();
        cmd->add_option("COMPUTER", args->computers, "Names or uids (default: every computer)");
        cmd->add_option("--port", args->port, "The UDP port of the packets")
            ->check(CLI::Range(1, 65535));
        ctx.onRun(cmd, [&ctx, args] { runWake(ctx, *args); });
    }

    auto* password = app.add_subcommand("password", "The remote-control password");
    password->require_subcommand(1);
    {
        auto* cmd = password->add_subcommand(
            "change", "Change the password stored in the console's program file");
        auto console = std::make_shared<std::string>();
        auto fromStdin = std::make_shared<bool>(false);
        cmd->add_option("--console", *console,
                        "The console's program file; only the console installed with obrix "
                        "is accepted (the default)");
        cmd->add_flag("--password-stdin", *fromStdin,
                      "Read the old password (an empty line when none is set), the new one and its "
                      "confirmation from standard input, one per line");
        cmd->add_flag("--yes,-y", ctx.yes, "Answer the restart question with OK");
        ctx.onRun(cmd, [&ctx, console, fromStdin] { changePassword(ctx, *console, *fromStdin); });
    }
    {
        auto* cmd = password->add_subcommand(
            "public-key", "Write the console's public key file, with which clients check its "
                          "remote requests");
        auto console = std::make_shared<std::string>();
        auto output = std::make_shared<std::string>();
        cmd->add_option("--console", *console,
                        "The console's program file (default: obrix-console beside obrix)");
        cmd->add_option("--output,-o", *output, "The public key file to write (mode 0644)")
            ->required();
        ctx.onRun(cmd, [console, output] { writeConsolePublicKey(*console, *output); });
    }
}

} // namespace obrix::cli
