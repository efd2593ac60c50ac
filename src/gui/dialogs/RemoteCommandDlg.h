#pragma once

#include "remote/RemoteProcedures.h"

#include <QDialog>
#include <QString>

#include <optional>
#include <string>

class QComboBox;

namespace obrix {

class SettingsStore;

// Dialog 196, "Send Remote Execution Command": the command line to run on
// the selected computers, typed or picked from the recent commands. When it
// closes, after OK and Cancel alike, the recent commands are rewritten with
// the picked (or else the accepted) command first.
class CExecuteCommandDlg final : public QDialog {
    Q_OBJECT
public:
    static constexpr int kMaxCommandLine = 255;

    CExecuteCommandDlg(SettingsStore& settings, QWidget* parent = nullptr);

    // The command line accepted with OK; empty otherwise.
    const QString& commandLine() const { return m_commandLine; }
    QComboBox* combo() const { return m_combo; }

    void accept() override;
    void done(int result) override;

private:
    SettingsStore& m_settings;
    QComboBox* m_combo;
    QString m_commandLine;
    bool m_rewritten = false;
};

// The command prompt of an execute request, answered by the dialog.
class DialogCommandLinePrompt final : public CommandLinePrompt {
public:
    DialogCommandLinePrompt(SettingsStore& settings, QWidget* parent)
        : m_settings(settings), m_parent(parent) {}
    std::optional<std::string> chooseCommandLine() override;

private:
    SettingsStore& m_settings;
    QWidget* m_parent;
};

} // namespace obrix
