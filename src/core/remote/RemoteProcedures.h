#pragma once

#include "remote/RemoteAuth.h"
#include "remote/RemoteCommand.h"
#include "remote/RemoteTarget.h"

#include <memory>
#include <optional>
#include <span>
#include <string>

namespace obrix {

class Prompt;
class ConsolePassword;
class RemoteTransport;

// Asks for the remote-control password before a request is sent: true for
// OK. Answers OK at once when no password is set.
class PasswordCheck {
public:
    virtual ~PasswordCheck() = default;
    virtual bool ask() = 0;
    // After an OK with a password set: what signs its requests. None when no
    // password is set (or only the program file's check is).
    virtual std::shared_ptr<RequestSigner> signer() const { return nullptr; }
};

// One entry of the password field; nothing when the user cancels.
class PasswordEntry {
public:
    virtual ~PasswordEntry() = default;
    virtual std::optional<std::string> enterPassword() = 0;
};

inline constexpr std::string_view kInvalidPasswordText =
    "Invalid Password. Check your password and try again.";

// The password prompt over an entry field: a wrong password shows the
// message and asks again until the right one or Cancel; a password that
// cannot be checked at all (say, no helper) shows why and ends the request.
class EntryPasswordCheck final : public PasswordCheck {
public:
    EntryPasswordCheck(ConsolePassword& password, PasswordEntry& entry, Prompt& prompt)
        : m_password(password), m_entry(entry), m_prompt(prompt) {}
    bool ask() override;
    std::shared_ptr<RequestSigner> signer() const override { return m_signer; }

private:
    ConsolePassword& m_password;
    PasswordEntry& m_entry;
    Prompt& m_prompt;
    std::shared_ptr<RequestSigner> m_signer;
};

// What an entered password unlocks, with the messages the console shows:
// true once unlocked (`signer` then set as the password gives), false after
// the message for a wrong password (`again` set) or one that cannot be
// checked.
bool unlockEnteredPassword(ConsolePassword& password, std::string_view text, Prompt& prompt,
                           std::shared_ptr<RequestSigner>& signer, bool& again);

// The command dialog: the chosen command line, or nothing on Cancel.
class CommandLinePrompt {
public:
    virtual ~CommandLinePrompt() = default;
    virtual std::optional<std::string> chooseCommandLine() = 0;
};

// What a request did with the selection: computers addressed, computers
// skipped because no address is recorded for them, and whether its
// datagrams carried the authentication trailer.
struct RemoteRequestCounts {
    std::size_t addressed = 0;
    std::size_t skipped = 0;
    bool authenticated = false;
};

struct RemoteRequestContext {
    const RemoteTargetSource& targets;
    PasswordCheck& password;
    RemoteTransport& transport;
    RemotePause pause = realRemotePause;
    RemoteRequestCounts* counts = nullptr;
};

// A network of 0.0.0.0 or FF FF FF FF is what a job entry holds before the
// master has served the computer and after its status was cleared: there is
// nothing to send to, and broadcasting there would reach every computer.
bool hasRecordedAddress(const RemoteTarget& target);

// "N computer(s) skipped: ..." for the console to show; empty for none.
std::string remoteSkippedText(std::size_t skipped);

enum class RemoteRequestResult { Cancelled, InvalidCommand, Sent, SendFailed };

// Adds the recorded addresses of each selected computer, in selection order;
// computers the source does not know, or without a recorded address, are
// skipped. Returns how many were added.
std::size_t collectRemoteTargets(CRemoteCommand& command, std::span<const Uid> selected,
                                 const RemoteTargetSource& source);

// Reboot: collect, ask the password, send.
RemoteRequestResult runRebootRequest(std::span<const Uid> selected,
                                     const RemoteRequestContext& context);
// Execute: collect, ask the password, ask the command line, send.
RemoteRequestResult runExecuteRequest(std::span<const Uid> selected,
                                      const RemoteRequestContext& context,
                                      CommandLinePrompt& commandPrompt);

} // namespace obrix
