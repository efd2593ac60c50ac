#pragma once

#include "base/Prompt.h"

#include <QString>

#include <deque>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace obrix {

// The desktop program's prompt: message boxes with the program's title.
// Tests script it through the "next answer" seam: while a script is active,
// no box is shown, every text is recorded and questions take the scripted
// answers (Cancel once they run out).
class MessageBoxPrompt final : public Prompt {
public:
    explicit MessageBoxPrompt(QWidget* parent = nullptr) : m_parent(parent) {}

    void message(std::string_view text, Icon icon) override;
    Answer ask(std::string_view text, Buttons buttons, Icon icon) override;
    std::optional<std::string> chooseOpenFile(const FileChoice& choice) override;
    std::optional<std::string> chooseSaveFile(const FileChoice& choice) override;

    // "Label (patterns)|patterns|...||" as the file dialogs' filter list.
    static QString dialogFilter(const std::string& filter);

    void setParent(QWidget* parent) { m_parent = parent; }

    // The title every box carries.
    static QString title();

    struct Shown {
        std::string text;
        Icon icon;
        bool question;
    };
    // The seam for tests.
    static void beginScript();
    static void endScript();
    static bool scripted();
    static void setNextAnswer(Answer answer);
    // The next file dialog's answer; none means Cancel (also once they run out).
    static void setNextFileName(std::optional<std::string> path);
    static const std::vector<Shown>& shown();
    static std::vector<std::string> shownTexts();
    static void clearShown();

private:
    QWidget* m_parent;
};

// The program's prompt, shared by the windows of the console.
MessageBoxPrompt& consolePrompt();

// Starts a script for the lifetime of the object.
class ScopedPromptScript {
public:
    ScopedPromptScript() { MessageBoxPrompt::beginScript(); }
    ~ScopedPromptScript() { MessageBoxPrompt::endScript(); }
    ScopedPromptScript(const ScopedPromptScript&) = delete;
    ScopedPromptScript& operator=(const ScopedPromptScript&) = delete;
};

} // namespace obrix
