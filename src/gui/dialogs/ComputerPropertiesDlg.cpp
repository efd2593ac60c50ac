/*
 * Builds the edit form for one computer and writes the fields back on OK. The constructor copies
 * the record's values into widgets, so the record stays untouched while the user types. accept()
 * first checks the lengths and the address and only then assigns to the record, so a refused entry
 * changes nothing in it. The computer and the prompt are kept by reference and must outlive the
 * dialog, while the alias list is read only during construction.
 */
#include "dialogs/ComputerPropertiesDlg.h"

#include "resources/ControlHelp.h"

#include "resources/TextConversion.h"

#include "dialogs/AliasStore.h"
#include "model/Computer.h"
#include "model/SetPageRules.h"
#include "resources/ResourceIds.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace obrix {

// aliases may be null; the combo box then offers just the computer's own alias, if it has one.
CComputerPropDlg::CComputerPropDlg(CComputer& computer, bool readOnly, AliasStore* aliases,
                                   Prompt& prompt, QWidget* parent)
    : QDialog(parent), m_computer(computer), m_readOnly(readOnly), m_prompt(prompt) {
    setObjectName(res::idName(res::IDD_COMPUTER_PROPERTIES));
    setWindowTitle(QStringLiteral("Properties of %1").arg(fromRecordText(computer.szName.view())));

    m_alias = new QComboBox(this);
    m_alias->setObjectName(res::idName(res::IDC_COMP_ALIAS));
    m_alias->setEditable(false);
    QStringList choices;
    if (aliases)
        for (AliasStore::Entry e : aliases->entries())
            choices << fromRecordText(aliases->text(e)).left(31);
    // An alias that is no longer in the list stays the computer's own
    // until the user picks another; OK must not drop it.
    const QString own = fromRecordText(computer.szAlias.view());
    // The comparison is case-sensitive: with Lab1 in the list and lab1 on the computer, both are
    // offered and the computer's own spelling is selected.
    if (!own.isEmpty() && !choices.contains(own))
        choices << own;
    choices.sort(Qt::CaseInsensitive);
    m_alias->addItems(choices);
    // The index is looked up after sorting, because sorting moves the own alias. With choices beta
    // and Delta and own alias alpha, the sorted list is alpha, beta, Delta and index 0 is
    // selected. With no own alias, index -1 leaves the box empty, and accept() then stores an
    // empty alias.
    m_alias->setCurrentIndex(own.isEmpty() ? -1 : int(choices.indexOf(own)));

    m_name = addEdit(res::IDC_COMP_NAME, 15, fromRecordText(computer.szName.view()));
    // textEdited fires for typing but not for setText, so the correction below does not trigger
    // itself again, and a loaded name stays as it is until accept() converts it.
    connect(m_name, &QLineEdit::textEdited, this, [this](const QString& text) {
        const QString upper = text.toUpper();
        if (upper != text) {
            // setText moves the cursor to the end; putting it back lets the user type in the
            // middle of the name.
            const int at = m_name->cursorPosition();
            m_name->setText(upper);
            m_name->setCursorPosition(at);
        }
    });
    m_address = addEdit(res::IDC_COMP_ADDRESS, int(pagerules::kAddressFieldChars),
                        fromRecordText(pagerules::fillAddressField(computer.netAddr)));
    m_hostName = addEdit(res::IDC_COMP_HOSTNAME, 63, fromRecordText(computer.szHostName.view()));
    m_userName = addEdit(res::IDC_COMP_USER, 63, fromRecordText(computer.szUserName.view()));
    m_company = addEdit(res::IDC_COMP_COMPANY, 63, fromRecordText(computer.szCompany.view()));
    m_productId =
        addEdit(res::IDC_COMP_PRODUCT_ID, 63, fromRecordText(computer.szProductId.view()));

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("&Alias:"), m_alias);
    form->addRow(QStringLiteral("Computer &Name:"), m_name);
    form->addRow(QStringLiteral("&IP Address:"), m_address);
    form->addRow(QStringLiteral("&Hostname:"), m_hostName);
    auto* user = new QGroupBox(QStringLiteral("User Information"), this);
    auto* userForm = new QFormLayout(user);
    userForm->addRow(QStringLiteral("&User Name:"), m_userName);
    userForm->addRow(QStringLiteral("&Company Name:"), m_company);
    userForm->addRow(QStringLiteral("&Product ID:"), m_productId);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(res::idName(res::IDOK));
    ok->setDefault(true);
    QPushButton* cancel =
        buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(res::idName(res::IDCANCEL));
    QPushButton* help = buttons->addButton(QStringLiteral("Help"), QDialogButtonBox::HelpRole);
    help->setObjectName(res::idName(res::ID_HELP));
    // Help is what F1 gives in the dialog.
    connect(buttons, &QDialogButtonBox::helpRequested, this, [this] {
        QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
        QCoreApplication::sendEvent(this, &f1);
    });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // The 63-character fields show about 40 characters; the fields of the
    // user information line up with those above them.
    const int fieldWidth = fontMetrics().averageCharWidth() * 40;
    for (QLineEdit* e : {m_hostName, m_userName, m_company, m_productId})
        e->setMinimumWidth(fieldWidth);
    // Both forms get the width of the widest label found in either, so that their field columns
    // can start at the same place.
    int labelWidth = 0;
    QList<QWidget*> labels;
    for (QFormLayout* f : {form, userForm})
        for (int row = 0; row < f->rowCount(); ++row)
            if (QLayoutItem* item = f->itemAt(row, QFormLayout::LabelRole))
                if (QWidget* l = item->widget()) {
                    labels << l;
                    labelWidth = std::max(labelWidth, l->sizeHint().width());
                }
    for (QWidget* l : labels)
        l->setMinimumWidth(labelWidth);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(user);
    layout->addWidget(buttons);
    // The group's frame and margins inset its fields; the fields above
    // get the same insets.
    const QMargins frame = user->contentsMargins();
    const QMargins inner = userForm->contentsMargins();
    form->setContentsMargins(frame.left() + inner.left(), 0, frame.right() + inner.right(), 0);

    res::applyControlHelp(this, res::IDD_COMPUTER_PROPERTIES);
    // The fields are disabled one by one so that the buttons stay usable. The casts give the
    // braced list a single element type, which the loop needs.
    if (m_readOnly)
        for (QWidget* w : {static_cast<QWidget*>(m_alias), static_cast<QWidget*>(m_name),
                           static_cast<QWidget*>(m_address), static_cast<QWidget*>(m_hostName),
                           static_cast<QWidget*>(m_userName), static_cast<QWidget*>(m_company),
                           static_cast<QWidget*>(m_productId)})
            w->setEnabled(false);
}

// The length limit holds for the initial text too: with a limit of 15, QLineEdit cuts a
// 20-character text to its first 15.
QLineEdit* CComputerPropDlg::addEdit(int id, int maxLength, const QString& text) {
    auto* e = new QLineEdit(this);
    e->setObjectName(res::idName(id));
    e->setMaxLength(maxLength);
    e->setText(text);
    return e;
}

void CComputerPropDlg::accept() {
    // The controls bound the lengths while typing; a text set otherwise is
    // checked again here.
    const std::pair<QLineEdit*, int> limits[] = {
        {m_name, 15}, {m_hostName, 63}, {m_userName, 63}, {m_company, 63}, {m_productId, 63}};
    // The first field over its limit gets the focus with its text selected, and the dialog stays
    // open since QDialog::accept is not reached. Lengths are counted in QString characters, before
    // conversion to record text.
    for (const auto& [edit, max] : limits)
        if (edit->text().size() > max) {
            edit->setFocus();
            edit->selectAll();
            return;
        }
    // The address is checked before any assignment below, so leaving here keeps the record as it
    // was. An empty result means that the text was refused.
    const auto address = pagerules::applyAddressField(toRecordText(m_address->text()),
                                                      pagerules::AddressRule::HostOrZero, m_prompt);
    if (!address) {
        m_address->setFocus();
        m_address->selectAll();
        return;
    }
    m_computer.szAlias.assign(toRecordText(m_alias->currentText()));
    m_computer.szName.assign(toRecordText(m_name->text().toUpper()));
    m_computer.netAddr = *address;
    m_computer.szHostName.assign(toRecordText(m_hostName->text()));
    m_computer.szUserName.assign(toRecordText(m_userName->text()));
    m_computer.szCompany.assign(toRecordText(m_company->text()));
    m_computer.szProductId.assign(toRecordText(m_productId->text()));
    QDialog::accept();
}

} // namespace obrix
