#pragma once

#include "base/Prompt.h"
#include "document/ViewItem.h"
#include "support/ScriptedPrompt.h"

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace obrix::test {

// The scripted prompt with file dialogs: each chooser call takes the next
// scripted answer (cancel once they run out) and records what it was asked.
class ChoosingPrompt final : public Prompt {
public:
    void message(std::string_view text, Icon icon) override { inner.message(text, icon); }
    Answer ask(std::string_view text, Buttons buttons, Icon icon) override {
        return inner.ask(text, buttons, icon);
    }
    std::optional<std::string> chooseOpenFile(const FileChoice& choice) override {
        return choose(choice, false);
    }
    std::optional<std::string> chooseSaveFile(const FileChoice& choice) override {
        return choose(choice, true);
    }

    void answer(Answer a) { inner.answer(a); }
    void file(std::optional<std::string> path) { files.push_back(std::move(path)); }
    std::vector<std::string> texts() const { return inner.texts(); }

    struct Asked {
        FileChoice choice;
        bool save;
    };
    ScriptedPrompt inner;
    std::deque<std::optional<std::string>> files;
    std::vector<Asked> asked;
    // Runs inside the dialog, as a dialog that changes directory would.
    std::function<void()> whileOpen;

private:
    std::optional<std::string> choose(const FileChoice& choice, bool save) {
        asked.push_back({choice, save});
        if (whileOpen)
            whileOpen();
        if (files.empty())
            return std::nullopt;
        auto f = files.front();
        files.pop_front();
        return f;
    }
};

// A view that records what reaches it.
class RecordingView final : public DocumentObserver {
public:
    struct Got {
        DocumentObserver* sender;
        int hint;
        std::optional<ViewItem> item;
    };
    void onUpdate(DocumentObserver* sender, int hint, const ViewItem* item) override {
        got.push_back({sender, hint, item ? std::optional<ViewItem>(*item) : std::nullopt});
        if (react)
            react(sender, hint, item);
    }
    std::vector<Got> got;
    std::function<void(DocumentObserver*, int, const ViewItem*)> react;
};

} // namespace obrix::test
