#pragma once

#include "base/Prompt.h"

#include <deque>
#include <string>
#include <vector>

namespace obrix::test {

// Records every message and question; answers questions from a script, and
// with Cancel once the script runs out.
class ScriptedPrompt final : public Prompt {
public:
    struct Shown {
        std::string text;
        Icon icon;
        bool question;
        bool operator==(const Shown&) const = default;
    };

    void message(std::string_view text, Icon icon) override;
    Answer ask(std::string_view text, Buttons buttons, Icon icon) override;

    void answer(Answer a) { m_answers.push_back(a); }
    std::vector<std::string> texts() const;

    std::vector<Shown> shown;

private:
    std::deque<Answer> m_answers;
};

} // namespace obrix::test
