#pragma once

#include <QDialog>
#include <QString>

#include "model/IpAddress.h"

class QComboBox;
class QLineEdit;

namespace obrix {

class AliasStore;
class Prompt;
struct CComputer;

// Dialog 155, "Computer Properties": alias, name, address, host name and
// user information of one computer. It edits private copies and writes them
// back on OK; read-only (a job's computer) it shows them with every input
// disabled. The caller holds the locks of the computer's data.
class CComputerPropDlg final : public QDialog {
    Q_OBJECT
public:
    CComputerPropDlg(CComputer& computer, bool readOnly, AliasStore* aliases, Prompt& prompt,
                     QWidget* parent = nullptr);

    bool isReadOnly() const { return m_readOnly; }
    void accept() override;

private:
    QLineEdit* addEdit(int id, int maxLength, const QString& text);

    CComputer& m_computer;
    bool m_readOnly;
    Prompt& m_prompt;
    QComboBox* m_alias;
    QLineEdit* m_name;
    QLineEdit* m_address;
    QLineEdit* m_hostName;
    QLineEdit* m_userName;
    QLineEdit* m_company;
    QLineEdit* m_productId;
};

} // namespace obrix
