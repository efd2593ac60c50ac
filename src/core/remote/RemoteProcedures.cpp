#include "remote/RemoteProcedures.h"

#include "base/Prompt.h"
#include "remote/PasswordArea.h"

#include <openssl/crypto.h>

namespace obrix {

bool EntryPasswordCheck::ask() {
    if (!m_area.hasPassword())
        return true;
    for (;;) {
        auto text = m_entry.enterPassword();
        if (!text)
            return false;
        bool ok = m_area.checkPassword(*text);
        if (ok)
            m_key = deriveRemoteAuthKey(m_area.area(), *text);
        OPENSSL_cleanse(text->data(), text->size());
        if (ok)
            return true;
        m_prompt.message(kInvalidPasswordText, Prompt::Icon::Exclamation);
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
        context.counts->skipped = selected.size() - added;
    }
    return added;
}

RemoteRequestResult sendRequest(CRemoteCommand& command, const RemoteRequestContext& context) {
    if (auto key = context.password.remoteKey())
        command.authenticate(*key, context.clock);
    if (context.counts)
        context.counts->authenticated = command.authenticated();
    return command.send(context.transport, context.pause) ? RemoteRequestResult::Sent
                                                          : RemoteRequestResult::SendFailed;
}

} // namespace

RemoteRequestResult runRebootRequest(std::span<const Uid> selected,
                                     const RemoteRequestContext& context) {
    CRebootCommand command;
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
    if (!command.setCommandLine(*line))
        return RemoteRequestResult::InvalidCommand;
    return sendRequest(command, context);
}

} // namespace obrix
