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
        OPENSSL_cleanse(text->data(), text->size());
        if (ok)
            return true;
        m_prompt.message(kInvalidPasswordText, Prompt::Icon::Exclamation);
    }
}

std::size_t collectRemoteTargets(CRemoteCommand& command, std::span<const Uid> selected,
                                 const RemoteTargetSource& source) {
    std::size_t added = 0;
    for (const auto& uid : selected) {
        auto target = source.targetFor(uid);
        if (target && command.addTarget(target->netAddr, target->nodeAddr))
            ++added;
    }
    return added;
}

namespace {

RemoteRequestResult sendRequest(CRemoteCommand& command, const RemoteRequestContext& context) {
    return command.send(context.transport, context.pause) ? RemoteRequestResult::Sent
                                                          : RemoteRequestResult::SendFailed;
}

} // namespace

RemoteRequestResult runRebootRequest(std::span<const Uid> selected,
                                     const RemoteRequestContext& context) {
    CRebootCommand command;
    collectRemoteTargets(command, selected, context.targets);
    if (!context.password.ask())
        return RemoteRequestResult::Cancelled;
    return sendRequest(command, context);
}

RemoteRequestResult runExecuteRequest(std::span<const Uid> selected,
                                      const RemoteRequestContext& context,
                                      CommandLinePrompt& commandPrompt) {
    CExecuteCommand command;
    collectRemoteTargets(command, selected, context.targets);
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
