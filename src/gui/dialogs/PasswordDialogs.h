#pragma once

#include "remote/RemoteProcedures.h"

#include <QDialog>
#include <QString>

#include <memory>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;

namespace obrix {

class ConsolePassword;
class Prompt;

// Dialog 195, "Password Required": asked before every reboot or execute
// request. With no password stored it answers OK without showing anything.
class CPasswordDlg final : public QDialog {
    Q_OBJECT
public:
    CPasswordDlg(ConsolePassword& password, Prompt& prompt, QWidget* parent = nullptr);
    ~CPasswordDlg() override;

    // OK (true) or Cancel (false).
    bool ask();
    QLineEdit* passwordField() const { return m_field; }
    // After OK with a password set: what signs the remote requests.
    std::shared_ptr<RequestSigner> signer() const { return m_signer; }
    // A password that could not be checked at all closed the dialog as
    // cancelled, after its message.
    bool failed() const { return m_failed; }

    void accept() override;

private:
    ConsolePassword& m_password;
    Prompt& m_prompt;
    QLineEdit* m_field;
    std::shared_ptr<RequestSigner> m_signer;
    bool m_failed = false;
};

// The password check of remote requests, answered by the dialog.
class DialogPasswordCheck final : public PasswordCheck {
public:
    DialogPasswordCheck(ConsolePassword& password, Prompt& prompt, QWidget* parent)
        : m_password(password), m_prompt(prompt), m_parent(parent) {}
    bool ask() override;
    std::shared_ptr<RequestSigner> signer() const override { return m_signer; }

private:
    ConsolePassword& m_password;
    Prompt& m_prompt;
    QWidget* m_parent;
    std::shared_ptr<RequestSigner> m_signer;
};

// Dialog 193, "Change Password". OK closes only when the new password and
// its confirmation agree; the old one is checked by the helper program.
class CChangePasswordDlg final : public QDialog {
    Q_OBJECT
public:
    CChangePasswordDlg(bool hasPassword, Prompt& prompt, QWidget* parent = nullptr);
    ~CChangePasswordDlg() override;

    QString oldPassword() const;
    QString newPassword() const;
    // The old and the new password as UTF-8 (wiped by the caller), the
    // three fields emptied and the texts they held overwritten.
    void takePasswords(std::string& oldPassword, std::string& newPassword);
    // Empties the three fields, overwriting the texts they held.
    void clearFields();

    void accept() override;

private:
    Prompt& m_prompt;
    QLabel* m_oldLabel;
    QLineEdit* m_old;
    QLineEdit* m_new;
    QLineEdit* m_confirm;
};

// The outcome the password helper left for the console it started again
// (its text, such as "Invalid Password."), taken out of the environment so
// that no program the console starts sees it; nothing when there is none.
std::optional<std::string> takePasswordChangeOutcome();
// Shows that outcome in a message box.
void showPasswordChangeOutcome(const std::string& outcome, Prompt& prompt);

} // namespace obrix
