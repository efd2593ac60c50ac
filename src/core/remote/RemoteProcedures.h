#pragma once

#include "remote/RemoteCommand.h"
#include "remote/RemoteTarget.h"

#include <optional>
#include <span>
#include <string>

namespace obrix {

class Prompt;
class PasswordArea;
class RemoteTransport;

// Asks for the remote-control password before a request is sent: true for
// OK. Answers OK at once when no password is set.
class PasswordCheck {
public:
    virtual ~PasswordCheck() = default;
    virtual bool ask() = 0;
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
// message and asks again until the right one or Cancel.
class EntryPasswordCheck final : public PasswordCheck {
public:
    EntryPasswordCheck(const PasswordArea& area, PasswordEntry& entry, Prompt& prompt)
        : m_area(area), m_entry(entry), m_prompt(prompt) {}
    bool ask() override;

private:
    const PasswordArea& m_area;
    PasswordEntry& m_entry;
    Prompt& m_prompt;
};

// The command dialog: the chosen command line, or nothing on Cancel.
class CommandLinePrompt {
public:
    virtual ~CommandLinePrompt() = default;
    virtual std::optional<std::string> chooseCommandLine() = 0;
};

struct RemoteRequestContext {
    const RemoteTargetSource& targets;
    PasswordCheck& password;
    RemoteTransport& transport;
    RemotePause pause = realRemotePause;
};

enum class RemoteRequestResult { Cancelled, InvalidCommand, Sent, SendFailed };

// Adds the recorded addresses of each selected computer, in selection order;
// computers the source does not know are skipped. Returns how many were added.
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
