/*
 * Asks for the remote-control password, collects a password change and reports how such a change
 * ended. Typed text moves from a masked field into a std::string through takeFieldText, which
 * empties the field; clearAndWipe empties a field whose text is not wanted. In the prompt, ask()
 * runs the dialog and the overridden accept() decides whether OK closes it, leaving a signer for
 * the caller to fetch. The change dialog only compares the new password with its confirmation, and
 * the caller then collects both passwords with takePasswords.
 */
#include "dialogs/PasswordDialogs.h"

#include "resources/ControlHelp.h"

#include "base/Prompt.h"

#include "remote/ConsolePassword.h"
#include "remote/PasswordArea.h"
#include "remote/PasswordChange.h"
#include "remote/PasswordStampFile.h"
#include "resources/Pictures.h"
#include "resources/ResourceIds.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdlib>

#include <openssl/crypto.h>

namespace obrix {

namespace {

QLineEdit* maskedField(QWidget* parent, int id) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(res::idName(id));
    edit->setEchoMode(QLineEdit::Password);
    // The limit counts UTF-16 units, not bytes, so the UTF-8 form of a full field can be longer
    // than kMaxPasswordLength.
    edit->setMaxLength(int(kMaxPasswordLength));
    return edit;
}

QHBoxLayout* okCancel(QDialog* dialog) {
    auto* ok = new QPushButton(QStringLiteral("OK"), dialog);
    ok->setObjectName(res::idName(res::IDOK));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    cancel->setObjectName(res::idName(res::IDCANCEL));
    // accept is virtual, so this connection reaches the override of the dialog passed in: OK runs
    // that dialog's own check before anything closes.
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(ok);
    row->addWidget(cancel);
    return row;
}

QLabel* iconLabel(QWidget* parent) {
    auto* icon = new QLabel(parent);
    icon->setObjectName(res::idName(res::IDI_PASSWORD));
    icon->setPixmap(res::passwordIcon());
    return icon;
}

void wipeBytes(QByteArray& bytes) {
    // Only a buffer this object alone holds: data() of a shared one would
    // copy it first and wipe the copy.
    if (!bytes.isEmpty() && bytes.isDetached())
        OPENSSL_cleanse(bytes.data(), std::size_t(bytes.size()));
    bytes.clear();
}

void wipeText(QString& text) {
    // size() counts 16-bit units, hence the factor: a text of 8 units is overwritten as 16 bytes.
    if (!text.isEmpty() && text.isDetached())
        OPENSSL_cleanse(text.data(), std::size_t(text.size()) * sizeof(QChar));
    text.clear();
}

// Empties the field and overwrites the text it held: once the field has let
// go of its text, the copy taken here is the one holder of that buffer. As
// far as Qt allows: the field's undo steps are freed, not overwritten.
void clearAndWipe(QLineEdit* field) {
    QString held = field->text();
    field->clear();
    wipeText(held);
}

// The field's text as UTF-8 in `out`, without a copy left in Qt's buffers.
void takeFieldText(QLineEdit* field, std::string& out) {
    QString held = field->text();
    QByteArray utf8 = held.toUtf8();
    // The bytes must be copied out before wipeBytes overwrites them; held is wiped last, because
    // until the field is cleared it shares its buffer and wipeText would skip the overwriting.
    out.assign(utf8.constData(), std::size_t(utf8.size()));
    wipeBytes(utf8);
    field->clear();
    wipeText(held);
}

} // namespace

CPasswordDlg::CPasswordDlg(ConsolePassword& password, Prompt& prompt, QWidget* parent)
    : QDialog(parent), m_password(password), m_prompt(prompt) {
    setObjectName(res::idName(res::IDD_PASSWORD));
    setWindowTitle(QStringLiteral("Password Required"));
    m_field = maskedField(this, res::IDC_PASSWORD);
    m_field->setWhatsThis(QStringLiteral("Type the remote-control password."));
    auto* text = new QLabel(
        QStringLiteral("This operation has been secured for use only by users with authorized "
                       "access.\n\nPlease enter your password to complete this operation."),
        this);
    text->setWordWrap(true);

    auto* grid = new QGridLayout;
    grid->addWidget(iconLabel(this), 0, 0, 2, 1, Qt::AlignTop);
    grid->addWidget(text, 0, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Password:"), this), 1, 1);
    grid->addWidget(m_field, 1, 2);
    auto* box = new QVBoxLayout(this);
    box->addLayout(grid);
    box->addLayout(okCancel(this));
    setMinimumWidth(360);
}

CPasswordDlg::~CPasswordDlg() {
    // The field is a child widget, deleted by the base class destructor after this body, so it
    // still exists here.
    clearAndWipe(m_field);
}

// Drops the signer and failure flag of an earlier run first, so a cancelled prompt cannot hand out
// an old signer. With no password set it returns true and the signer stays null.
bool CPasswordDlg::ask() {
    m_signer.reset();
    m_failed = false;
    if (!m_password.hasPassword())
        return true;
    clearAndWipe(m_field);
    m_field->setFocus();
    return exec() == QDialog::Accepted;
}

void CPasswordDlg::accept() {
    std::string text;
    // One UTF-16 unit becomes at most 3 bytes of UTF-8, so this room holds any text the field
    // allows. The assignment in takeFieldText then needs no new buffer, and the cleansing below
    // covers the one place the bytes were put.
    text.reserve(4 * kMaxPasswordLength + 1);
    takeFieldText(m_field, text);
    bool again = false;
    const bool ok = unlockEnteredPassword(m_password, text, m_prompt, m_signer, again);
    OPENSSL_cleanse(text.data(), text.size());
    if (ok) {
        QDialog::accept();
        return;
    }
    // Three results are possible: accepted, closed as failed, or another try. Only the failed case
    // sets m_failed, which lets the caller tell it from a plain Cancel; both return false from
    // ask().
    if (!again) {
        m_failed = true;
        QDialog::reject();
        return;
    }
    // For another try the dialog stays open; takeFieldText has already emptied the field.
    m_field->setFocus();
}

bool DialogPasswordCheck::ask() {
    m_signer.reset();
    if (!m_password.hasPassword())
        return true;
    CPasswordDlg dialog(m_password, m_prompt, m_parent);
    const bool ok = dialog.ask();
    // The dialog is local and gone on return, so its shared signer is taken over here; after
    // Cancel it stays null.
    m_signer = ok ? dialog.signer() : nullptr;
    return ok;
}

CChangePasswordDlg::CChangePasswordDlg(bool hasPassword, Prompt& prompt, QWidget* parent)
    : QDialog(parent), m_prompt(prompt) {
    setObjectName(res::idName(res::IDD_CHANGE_PASSWORD));
    setWindowTitle(QStringLiteral("Change Password"));
    m_old = maskedField(this, res::IDC_PASSWORD);
    m_new = maskedField(this, res::IDC_NEW_PASSWORD);
    m_confirm = maskedField(this, res::IDC_CONFIRM_PASSWORD);
    m_old->setWhatsThis(QStringLiteral("The password in use now."));
    m_new->setWhatsThis(QStringLiteral("The new password; leave it blank for no password."));
    m_confirm->setWhatsThis(QStringLiteral("The new password once more."));
    m_oldLabel = new QLabel(QStringLiteral("Old Password:"), this);
    m_oldLabel->setObjectName(res::idName(res::IDC_OLD_PASSWORD_LABEL));
    auto* text = new QLabel(
        QStringLiteral("You will be prompted for this password upon sending reboot and execute "
                       "commands to the remote clients. If you do not wish to be prompted, "
                       "simply specify a blank password."),
        this);
    text->setWordWrap(true);

    auto* grid = new QGridLayout;
    grid->addWidget(iconLabel(this), 0, 0, 4, 1, Qt::AlignTop);
    grid->addWidget(m_oldLabel, 0, 1);
    grid->addWidget(m_old, 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("New Password:"), this), 1, 1);
    grid->addWidget(m_new, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Confirm New Password:"), this), 2, 1);
    grid->addWidget(m_confirm, 2, 2);
    grid->addWidget(text, 3, 1, 1, 2);
    auto* box = new QVBoxLayout(this);
    box->addLayout(grid);
    box->addLayout(okCancel(this));
    setMinimumWidth(380);
    // Runs after the fields have their own help texts, which applyControlHelp leaves as they are;
    // it fills in only controls without one.
    res::applyControlHelp(this, res::IDD_CHANGE_PASSWORD);

    // Without a current password there is nothing to type in the old field, so takePasswords later
    // yields an empty old password.
    if (!hasPassword) {
        m_oldLabel->setEnabled(false);
        m_old->setEnabled(false);
        m_new->setFocus();
    } else {
        m_old->setFocus();
    }
}

CChangePasswordDlg::~CChangePasswordDlg() {
    clearFields();
}

void CChangePasswordDlg::takePasswords(std::string& oldPassword, std::string& newPassword) {
    takeFieldText(m_old, oldPassword);
    takeFieldText(m_new, newPassword);
    // The confirmation is never handed out: accept() has already found it equal to the new
    // password.
    clearAndWipe(m_confirm);
}

// The returned string shares the field's buffer. While a caller still holds it, clearFields
// empties the field but does not overwrite that buffer, so drop it first.
QString CChangePasswordDlg::oldPassword() const {
    return m_old->text();
}
QString CChangePasswordDlg::newPassword() const {
    return m_new->text();
}

void CChangePasswordDlg::clearFields() {
    clearAndWipe(m_old);
    clearAndWipe(m_new);
    clearAndWipe(m_confirm);
}

void CChangePasswordDlg::accept() {
    // Exact comparison; the fields are emptied before the message shows.
    if (m_new->text() != m_confirm->text()) {
        // The old password stays in its field, so only the new pair has to be typed again. Two
        // blank fields compare equal and pass as a blank new password.
        clearAndWipe(m_new);
        clearAndWipe(m_confirm);
        m_new->setFocus();
        m_prompt.message(kPasswordMismatchText, Prompt::Icon::Exclamation);
        return;
    }
    QDialog::accept();
}

std::optional<std::string> takePasswordChangeOutcome() {
    // The pointer leads into the environment, so the value is turned into an outcome before the
    // variable is removed. As the variable goes in every case, a second call finds nothing.
    const char* value = std::getenv(kStampOutcomeVariable);
    std::optional<StampOutcome> outcome;
    if (value)
        outcome = stampOutcomeFromKey(value);
    ::unsetenv(kStampOutcomeVariable);
    if (!outcome)
        return std::nullopt;
    return std::string(stampOutcomeText(*outcome));
}

void showPasswordChangeOutcome(const std::string& outcome, Prompt& prompt) {
    // Success is recognised by its exact text, so pass the string from takePasswordChangeOutcome;
    // any other text, such as "Invalid Password.", shows with the error icon.
    const bool success = outcome == stampOutcomeText(StampOutcome::Success);
    prompt.message(outcome, success ? Prompt::Icon::Information : Prompt::Icon::Error);
}

} // namespace obrix
