/*
 * Plays back queued answers in order and logs messages and questions in one list, which texts()
 * reduces to their wording.
 */
#include "support/ScriptedPrompt.h"

namespace obrix::test {

void ScriptedPrompt::message(std::string_view text, Icon icon) {
    shown.push_back({std::string(text), icon, false});
}

Prompt::Answer ScriptedPrompt::ask(std::string_view text, Buttons, Icon icon) {
    shown.push_back({std::string(text), icon, true});
    // The question is already logged here, so one asked beyond the script still shows up, answered
    // with Cancel.
    if (m_answers.empty())
        return Answer::Cancel;
    Answer a = m_answers.front();
    m_answers.pop_front();
    return a;
}

std::vector<std::string> ScriptedPrompt::texts() const {
    std::vector<std::string> out;
    for (const auto& s : shown)
        out.push_back(s.text);
    return out;
}

} // namespace obrix::test
