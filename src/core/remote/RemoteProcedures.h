#pragma once

#include "remote/RemoteAuthKey.h"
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
    // After an OK with a password set: the key its requests are
    // authenticated with. Nothing when no password is set.
    virtual std::optional<RemoteAuthKey> remoteKey() const { return std::nullopt; }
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
    std::optional<RemoteAuthKey> remoteKey() const override { return m_key; }

private:
    const PasswordArea& m_area;
    PasswordEntry& m_entry;
    Prompt& m_prompt;
    std::optional<RemoteAuthKey> m_key;
};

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
    RemoteClock clock = [] { return std::chrono::system_clock::now(); };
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
