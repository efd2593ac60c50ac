#include "app/MessageBoxPrompt.h"

#include "base/SettingsKeys.h"

#include <QApplication>
#include <QMessageBox>

namespace obrix {

namespace {

struct Script {
    int depth = 0;
    std::deque<Prompt::Answer> answers;
    std::vector<MessageBoxPrompt::Shown> shown;
};

Script& script() {
    static Script s;
    return s;
}

QMessageBox::Icon boxIcon(Prompt::Icon icon) {
    switch (icon) {
    case Prompt::Icon::Error:
        return QMessageBox::Critical;
    case Prompt::Icon::Exclamation:
        return QMessageBox::Warning;
    case Prompt::Icon::Information:
        return QMessageBox::Information;
    case Prompt::Icon::Question:
        return QMessageBox::Question;
    case Prompt::Icon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

QString fromView(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QWidget* ownerOf(QWidget* parent) {
    if (parent)
        return parent;
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    return QApplication::activeWindow();
}

} // namespace

QString MessageBoxPrompt::title() { return fromView(settings::kApplication); }

void MessageBoxPrompt::message(std::string_view text, Icon icon) {
    if (scripted()) {
        script().shown.push_back({std::string(text), icon, false});
        return;
    }
    QMessageBox box(boxIcon(icon), title(), fromView(text), QMessageBox::Ok, ownerOf(m_parent));
    box.setObjectName(QStringLiteral("MessageBox"));
    box.exec();
}

Prompt::Answer MessageBoxPrompt::ask(std::string_view text, Buttons buttons, Icon icon) {
    if (scripted()) {
        script().shown.push_back({std::string(text), icon, true});
        if (script().answers.empty())
            return Answer::Cancel;
        const Answer a = script().answers.front();
        script().answers.pop_front();
        return a;
    }
    QMessageBox::StandardButtons set;
    switch (buttons) {
    case Buttons::Ok:
        set = QMessageBox::Ok;
        break;
    case Buttons::OkCancel:
        set = QMessageBox::Ok | QMessageBox::Cancel;
        break;
    case Buttons::YesNo:
        set = QMessageBox::Yes | QMessageBox::No;
        break;
    case Buttons::YesNoCancel:
        set = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
        break;
    }
    QMessageBox box(boxIcon(icon), title(), fromView(text), set, ownerOf(m_parent));
    box.setObjectName(QStringLiteral("MessageBox"));
    switch (box.exec()) {
    case QMessageBox::Ok:
        return Answer::Ok;
    case QMessageBox::Yes:
        return Answer::Yes;
    case QMessageBox::No:
        return Answer::No;
    default:
        return Answer::Cancel;
    }
}

void MessageBoxPrompt::beginScript() {
    if (script().depth++ == 0) {
        script().answers.clear();
        script().shown.clear();
    }
}

void MessageBoxPrompt::endScript() {
    if (script().depth > 0)
        --script().depth;
}

bool MessageBoxPrompt::scripted() { return script().depth > 0; }
void MessageBoxPrompt::setNextAnswer(Answer answer) { script().answers.push_back(answer); }
const std::vector<MessageBoxPrompt::Shown>& MessageBoxPrompt::shown() { return script().shown; }

std::vector<std::string> MessageBoxPrompt::shownTexts() {
    std::vector<std::string> out;
    for (const auto& s : script().shown)
        out.push_back(s.text);
    return out;
}

void MessageBoxPrompt::clearShown() { script().shown.clear(); }

MessageBoxPrompt& consolePrompt() {
    static MessageBoxPrompt prompt;
    return prompt;
}

} // namespace obrix
