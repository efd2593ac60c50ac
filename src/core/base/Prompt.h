#pragma once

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
};

} // namespace obrix
