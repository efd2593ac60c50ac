#pragma once

#include <QDialog>

#include <mutex>

class QLineEdit;

namespace obrix {

class CSet;
class Prompt;

// "TCP/IP Settings - DNS/WINS": the set's three DNS and two WINS servers.
// OK writes them straight into the set under its lock.
class CDnsWinsDlg : public QDialog {
    Q_OBJECT
public:
    CDnsWinsDlg(CSet& set, std::recursive_mutex& lock, bool readOnly, Prompt& prompt,
                QWidget* parent = nullptr);

    void accept() override;

private:
    CSet& m_set;
    std::recursive_mutex& m_lock;
    bool m_readOnly;
    Prompt& m_prompt;
    // DNS first, second, third, WINS primary, secondary.
    QLineEdit* m_fields[5];
};

} // namespace obrix
