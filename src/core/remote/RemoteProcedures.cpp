/*
 * Runs a reboot or execute request from the selected computers to the final send. The selection is
 * turned into network and node addresses, the password check then has to agree, and the signer it
 * holds afterwards, if there is one, is given to the command before sending. An execute request
 * also asks for its command line between the password and the send. Results go back as a status,
 * with optional counts filled in along the way.
 */
#include "remote/RemoteProcedures.h"

#include "base/Prompt.h"
#include "remote/ConsolePassword.h"

#include <openssl/crypto.h>

namespace obrix {

bool unlockEnteredPassword(ConsolePassword& password, std::string_view text, Prompt& prompt,
                           std::shared_ptr<RequestSigner>& signer, bool& again) {
    again = false;
    auto unlocked = password.unlock(text);
    switch (unlocked.status) {
    case PasswordUnlock::Status::Unlocked:
        // The caller's signer is written only here, so it is unchanged after a wrong password or a
        // failure.
        signer = std::move(unlocked.signer);
        return true;
    case PasswordUnlock::Status::WrongPassword:
        again = true;
        prompt.message(kInvalidPasswordText, Prompt::Icon::Exclamation);
        return false;
    case PasswordUnlock::Status::Failed:
        break;
    }
    prompt.message(unlocked.error, Prompt::Icon::Error);
    return false;
}

bool EntryPasswordCheck::ask() {
    // Drops the signer of an earlier request, so that a cancelled entry or a password no longer
    // set leaves none behind.
    m_signer.reset();
    if (!m_password.hasPassword())
        return true;
    for (;;) {
        auto text = m_entry.enterPassword();
        if (!text)
            return false;
        bool again = false;
        const bool ok = unlockEnteredPassword(m_password, *text, m_prompt, m_signer, again);
        // Growing to the capacity does not reallocate, and it brings the spare bytes behind the
        // text into the range wiped next.
        text->resize(text->capacity());
        OPENSSL_cleanse(text->data(), text->size());
        if (ok)
            return true;
        // Only a wrong password is worth another try; a check that failed for another reason ends
        // the request.
        if (!again)
            return false;
    }
}

bool hasRecordedAddress(const RemoteTarget& target) {
    const NetworkNumber none{0, 0, 0, 0};
    const NetworkNumber cleared{0xFF, 0xFF, 0xFF, 0xFF};
    return target.netAddr != none && target.netAddr != cleared;
}

std::string remoteSkippedText(std::size_t skipped) {
    if (skipped == 0)
        return {};
    return std::to_string(skipped) + (skipped == 1 ? " computer was" : " computers were") +
           " skipped: no network address is recorded for " + (skipped == 1 ? "it" : "them") +
           " (not served by the master yet, or status cleared).";
}

std::size_t collectRemoteTargets(CRemoteCommand& command, std::span<const Uid> selected,
                                 const RemoteTargetSource& source) {
    std::size_t added = 0;
    for (const auto& uid : selected) {
        auto target = source.targetFor(uid);
        // The order matters: addTarget runs only for a usable address, and a target it cannot
        // store is not counted. A uid selected twice is added and counted twice.
        if (target && hasRecordedAddress(*target) &&
            command.addTarget(target->netAddr, target->nodeAddr))
            ++added;
    }
    return added;
}

namespace {

std::size_t collect(CRemoteCommand& command, std::span<const Uid> selected,
                    const RemoteRequestContext& context) {
    const std::size_t added = collectRemoteTargets(command, selected, context.targets);
    if (context.counts) {
        context.counts->addressed = added;
        // Cannot drop below zero, as each selected uid adds at most one target: 5 selected with 3
        // added give 2 skipped.
        context.counts->skipped = selected.size() - added;
    }
    return added;
}

RemoteRequestResult sendRequest(CRemoteCommand& command, const RemoteRequestContext& context) {
    if (auto signer = context.password.signer())
        command.authenticate(std::move(signer));
    // Recorded before the send, so the flag is also set for a request whose send fails.
    if (context.counts)
        context.counts->authenticated = command.authenticated();
    return command.send(context.transport, context.pause) ? RemoteRequestResult::Sent
                                                          : RemoteRequestResult::SendFailed;
}

} // namespace

RemoteRequestResult runRebootRequest(std::span<const Uid> selected,
                                     const RemoteRequestContext& context) {
    CRebootCommand command;
    // Collecting before the password is asked means the counts are filled even when the user
    // cancels. An empty result does not stop the request: it ends as Sent with nothing addressed.
    collect(command, selected, context);
    if (!context.password.ask())
        return RemoteRequestResult::Cancelled;
    return sendRequest(command, context);
}

RemoteRequestResult runExecuteRequest(std::span<const Uid> selected,
                                      const RemoteRequestContext& context,
                                      CommandLinePrompt& commandPrompt) {
    CExecuteCommand command;
    collect(command, selected, context);
    if (!context.password.ask())
        return RemoteRequestResult::Cancelled;
    auto line = commandPrompt.chooseCommandLine();
    if (!line)
        return RemoteRequestResult::Cancelled;
    // A refused line ends the request before anything has gone out.
    if (!command.setCommandLine(*line))
        return RemoteRequestResult::InvalidCommand;
    return sendRequest(command, context);
}

} // namespace obrix
