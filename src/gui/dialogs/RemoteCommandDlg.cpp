/*
 * Lets the user type or pick a command line and keeps the list of recent commands up to date. The
 * constructor fills the combo box from the settings, accept() stores the chosen line, and done(),
 * which OK and Cancel both reach, writes the list back. DialogCommandLinePrompt wraps one run of
 * the dialog and returns the line as record text.
 */
#include "dialogs/RemoteCommandDlg.h"

#include "resources/ControlHelp.h"

#include "resources/TextConversion.h"

#include "remote/RecentCommands.h"
#include "resources/ResourceIds.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

namespace obrix {

CExecuteCommandDlg::CExecuteCommandDlg(SettingsStore& settings, QWidget* parent)
    : QDialog(parent), m_settings(settings) {
    setObjectName(res::idName(res::IDD_EXECUTE_COMMAND));
    setWindowTitle(QStringLiteral("Send Remote Execution Command"));

    auto* icon = new QLabel(this);
    icon->setObjectName(res::idName(res::IDI_EXECUTE_COMMAND));
    icon->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(32, 32));
    auto* label = new QLabel(QStringLiteral("&Command to Execute:"), this);
    m_combo = new QComboBox(this);
    m_combo->setObjectName(res::idName(res::IDC_EXECUTE_COMMAND));
    // Must come before the lineEdit() call below, which returns null while the box is not
    // editable.
    m_combo->setEditable(true);
    // Pressing Enter does not add the typed text to the list, so done() still finds just the
    // entries read here.
    m_combo->setInsertPolicy(QComboBox::NoInsert);
    m_combo->setMinimumContentsLength(40);
    m_combo->lineEdit()->setMaxLength(kMaxCommandLine);
    label->setBuddy(m_combo);
    auto* text = new QLabel(QStringLiteral("Enter a command that you would like executed on the "
                                           "remote computer(s) selected."),
                            this);
    text->setWordWrap(true);

    int i = 0;
    for (const std::string& cmd : readRecentCommands(settings))
        m_combo->insertItem(i++, fromRecordText(cmd));
    if (m_combo->count() > 0)
        m_combo->setCurrentIndex(0);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(res::idName(res::IDOK));
    ok->setDefault(true);
    QPushButton* cancel =
        buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(res::idName(res::IDCANCEL));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* grid = new QGridLayout(this);
    grid->addWidget(icon, 0, 0, 3, 1, Qt::AlignTop);
    grid->addWidget(label, 0, 1);
    grid->addWidget(m_combo, 1, 1);
    grid->addWidget(text, 2, 1);
    grid->addWidget(buttons, 3, 0, 1, 2);
    // Comes last because it looks through the children that exist and are named by now.
    res::applyControlHelp(this, res::IDD_EXECUTE_COMMAND);
}

void CExecuteCommandDlg::accept() {
    // Set before QDialog::accept(), which calls done(), where m_commandLine is read. Lines within
    // the limit pass unchanged.
    m_commandLine = m_combo->currentText().left(kMaxCommandLine);
    QDialog::accept();
}

void CExecuteCommandDlg::done(int result) {
    // The list is rewritten once per dialog object; a further call only passes the result on.
    if (!m_rewritten) {
        m_rewritten = true;
        std::vector<std::string> entries;
        for (int i = 0; i < m_combo->count(); ++i)
            entries.push_back(toRecordText(m_combo->itemText(i)));
        // An entry counts as picked only while the field still shows it:
        // a typed command is not the list's selection.
        std::optional<std::size_t> selected;
        const int at = m_combo->currentIndex();
        // With "dir" picked at index 1, selected is 1. Edited to "dir /s", the text no longer
        // matches and selected stays empty, so the command counts only through accepted. An empty
        // list gives index -1 and no selection either.
        if (at >= 0 && m_combo->itemText(at) == m_combo->currentText())
            selected = std::size_t(at);
        // After Cancel this is empty, so a line typed and then abandoned is not passed on as
        // accepted.
        const std::string accepted =
            result == Accepted ? toRecordText(m_commandLine) : std::string();
        rewriteRecentCommands(m_settings, entries, selected, accepted);
    }
    QDialog::done(result);
}

std::optional<std::string> DialogCommandLinePrompt::chooseCommandLine() {
    CExecuteCommandDlg dialog(m_settings, m_parent);
    // Cancel gives no value, while OK on a blank field gives an empty string; callers can tell the
    // two apart.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return toRecordText(dialog.commandLine());
}

} // namespace obrix
