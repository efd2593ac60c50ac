/*
 * Puts messages, questions and file choices to the user as modal Qt dialogs, or plays them from a
 * script without opening a window. The script is one static object shared by every instance. While
 * its depth is above zero, messages and questions are recorded, and questions and file choices
 * take their replies from two queues. Otherwise each call looks up an owner window, runs the
 * dialog and turns its result into the Prompt types.
 */
#include "app/MessageBoxPrompt.h"

#include "app/DialogPlacement.h"
#include "base/SettingsKeys.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace obrix {

namespace {

struct Script {
    // Counts nested scripts; any value above zero means scripted.
    int depth = 0;
    std::deque<Prompt::Answer> answers;
    // An entry without a value stands for a cancelled file dialog, so it differs from an empty
    // queue only in being consumed.
    std::deque<std::optional<std::string>> files;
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

// Tried from the most specific window to the least. An open modal dialog comes before the active
// window, so that the box belongs to the dialog that blocks the others. The result may be null,
// which gives a box without an owner.
QWidget* ownerOf(QWidget* parent) {
    if (parent)
        return parent;
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    // Right after a dialog closed: the window it returns to.
    if (QWidget* back = DialogPlacement::returningTo())
        return back->window();
    if (QWidget* active = QApplication::activeWindow())
        return active;
    // Between a dialog that closed and the activation coming back to the
    // window it returns to: that window.
    QWidget* control = DialogPlacement::workControl();
    return control ? control->window() : nullptr;
}

} // namespace

QString MessageBoxPrompt::title() {
    return fromView(settings::kApplication);
}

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
        // The question is recorded even when no answer is left for it.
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

// "Sets (*.zqs)|*.zqs|All (*.*)|*.*||" becomes "Sets (*.zqs);;All (*)". The parts are read in
// pairs; the empty label made by the closing bars ends the loop, and a last label without patterns
// is dropped.
QString MessageBoxPrompt::dialogFilter(const std::string& filter) {
    const QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty())
            break;
        QString label = parts[i];
        // The label loses its own pattern list, since the patterns are added again below. A label
        // that starts with " (" is kept whole, as cutting it would leave nothing.
        const qsizetype paren = label.indexOf(QLatin1String(" ("));
        if (paren > 0)
            label.truncate(paren);
        QString patterns = parts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        // "*.*" means every file, with or without a dot.
        patterns.replace(QLatin1String("*.*"), QLatin1String("*"));
        // Both values go in with one arg call, so a "%2" inside a label is not taken for a
        // placeholder.
        out << QStringLiteral("%1 (%2)").arg(label, patterns);
    }
    return out.join(QLatin1String(";;"));
}

namespace {

// Scripted paths are handed back as they were queued; no default extension is added.
std::optional<std::string> scriptedFile() {
    if (script().files.empty())
        return std::nullopt;
    auto f = script().files.front();
    script().files.pop_front();
    return f;
}

// An empty path means the dialog was cancelled. With the extension "zqs", "list" becomes
// "list.zqs", while "list.bak" keeps its own suffix.
std::optional<std::string> withExtension(QString path, const std::string& extension) {
    if (path.isEmpty())
        return std::nullopt;
    if (!extension.empty() && QFileInfo(path).suffix().isEmpty())
        path += QLatin1Char('.') + QString::fromStdString(extension);
    return path.toStdString();
}

} // namespace

std::optional<std::string> MessageBoxPrompt::chooseOpenFile(const FileChoice& choice) {
    if (scripted())
        return scriptedFile();
    const QString path = QFileDialog::getOpenFileName(ownerOf(m_parent), QString(),
                                                      QString::fromStdString(choice.initialPath),
                                                      dialogFilter(choice.filter));
    return withExtension(path, choice.defaultExtension);
}

std::optional<std::string> MessageBoxPrompt::chooseSaveFile(const FileChoice& choice) {
    if (scripted())
        return scriptedFile();
    const QString path = QFileDialog::getSaveFileName(ownerOf(m_parent), QString(),
                                                      QString::fromStdString(choice.initialPath),
                                                      dialogFilter(choice.filter));
    return withExtension(path, choice.defaultExtension);
}

void MessageBoxPrompt::beginScript() {
    // Only the outermost script clears the state; a nested one goes on with the same queues and
    // records. Replies must therefore be queued after the outermost beginScript, or they are lost
    // here.
    if (script().depth++ == 0) {
        script().answers.clear();
        script().files.clear();
        script().shown.clear();
    }
}

void MessageBoxPrompt::endScript() {
    // An unmatched call leaves the depth at zero. The records stay readable after the end, until
    // the next outermost script or clearShown.
    if (script().depth > 0)
        --script().depth;
}

bool MessageBoxPrompt::scripted() {
    return script().depth > 0;
}
void MessageBoxPrompt::setNextAnswer(Answer answer) {
    script().answers.push_back(answer);
}
void MessageBoxPrompt::setNextFileName(std::optional<std::string> path) {
    script().files.push_back(std::move(path));
}
// The reference is to the live list, which later prompts extend and clearShown empties; shownTexts
// gives a copy.
const std::vector<MessageBoxPrompt::Shown>& MessageBoxPrompt::shown() {
    return script().shown;
}

std::vector<std::string> MessageBoxPrompt::shownTexts() {
    std::vector<std::string> out;
    for (const auto& s : script().shown)
        out.push_back(s.text);
    return out;
}

void MessageBoxPrompt::clearShown() {
    script().shown.clear();
}

// Built on first use without a parent, so ownerOf picks the window until setParent names one.
MessageBoxPrompt& consolePrompt() {
    static MessageBoxPrompt prompt;
    return prompt;
}

} // namespace obrix
