#pragma once

#include "remote/RemoteProcedures.h"

#include <QDialog>
#include <QString>

#include <optional>

class QLabel;
class QLineEdit;

namespace obrix {

class PasswordArea;
class Prompt;

// Dialog 195, "Password Required": asked before every reboot or execute
// request. With no password stored it answers OK without showing anything.
class CPasswordDlg final : public QDialog {
    Q_OBJECT
public:
    CPasswordDlg(const PasswordArea& area, Prompt& prompt, QWidget* parent = nullptr);
    ~CPasswordDlg() override;

    // OK (true) or Cancel (false).
    bool ask();
    QLineEdit* passwordField() const { return m_password; }
    // After OK with a password set: the key remote requests are signed with.
    std::optional<RemoteAuthKey> remoteKey() const { return m_key; }

    void accept() override;

private:
    const PasswordArea& m_area;
    Prompt& m_prompt;
    QLineEdit* m_password;
    std::optional<RemoteAuthKey> m_key;
};

// The password check of remote requests, answered by the dialog.
class DialogPasswordCheck final : public PasswordCheck {
public:
    DialogPasswordCheck(const PasswordArea& area, Prompt& prompt, QWidget* parent)
        : m_area(area), m_prompt(prompt), m_parent(parent) {}
    bool ask() override;
    std::optional<RemoteAuthKey> remoteKey() const override { return m_key; }

private:
    const PasswordArea& m_area;
    Prompt& m_prompt;
    QWidget* m_parent;
    std::optional<RemoteAuthKey> m_key;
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
    // Empties the three fields once their texts have been taken.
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
