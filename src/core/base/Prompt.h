#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace obrix {

// How the core shows a message or asks a question. The desktop program
// answers with message boxes, the command line with its terminal and flags,
// the tests with a scripted fake that records every text.
class Prompt {
public:
    enum class Icon { None, Error, Exclamation, Information, Question };
    enum class Buttons { Ok, OkCancel, YesNo, YesNoCancel };
    enum class Answer { Ok, Cancel, Yes, No };

    virtual ~Prompt() = default;
    virtual void message(std::string_view text, Icon icon) = 0;
    virtual Answer ask(std::string_view text, Buttons buttons, Icon icon) = 0;

    // A standard open or save dialog.
    struct FileChoice {
        // "Label|patterns|Label|patterns||", patterns separated by ";".
        std::string filter;
        // Without the dot; the caller adds it to a chosen name that has none.
        std::string defaultExtension;
        // The file name or path the dialog starts from.
        std::string initialPath;
        bool fileMustExist = false;
        bool pathMustExist = true;
    };
    // The chosen path, or none when the user cancelled. A front end without
    // file dialogs cancels.
    virtual std::optional<std::string> chooseOpenFile(const FileChoice& choice) {
        (void)choice;
        return std::nullopt;
    }
    virtual std::optional<std::string> chooseSaveFile(const FileChoice& choice) {
        (void)choice;
        return std::nullopt;
    }
};

} // namespace obrix
