/*
 * Edits the five server addresses of a set in five text fields. The constructor copies them from
 * the set under the lock, and accept() checks all five before it writes any, again under the lock.
 * The dialog itself holds no lock in between, while the user is typing.
 */
#include "setsheet/DnsWinsDlg.h"

#include "resources/ControlHelp.h"

#include "app/ConsoleColours.h"
#include "model/Set.h"
#include "model/SetPageRules.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace obrix {

namespace {
constexpr int kIdDialog = 156;
// In the order of m_fields: three DNS fields, then two WINS fields. The numbers do not ascend, so
// they must not be sorted.
constexpr int kFieldIds[5] = {1125, 1079, 1081, 1080, 1082};
} // namespace

CDnsWinsDlg::CDnsWinsDlg(CSet& set, std::recursive_mutex& lock, bool readOnly, Prompt& prompt,
                         QWidget* parent)
    : QDialog(parent), m_set(set), m_lock(lock), m_readOnly(readOnly), m_prompt(prompt) {
    setObjectName(QString::number(kIdDialog));
    setWindowTitle(tr("TCP/IP Settings - DNS/WINS"));
    ConsoleColours::paintDialog(this);
    setAutoFillBackground(true);

    for (int i = 0; i < 5; ++i) {
        m_fields[i] = new QLineEdit(this);
        m_fields[i]->setObjectName(QString::number(kFieldIds[i]));
        m_fields[i]->setEnabled(!readOnly);
    }
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        for (int i = 0; i < 3; ++i)
            m_fields[i]->setText(QString::fromStdString(
                pagerules::fillAddressField(m_set.ipDns[static_cast<std::size_t>(i)])));
        for (int i = 0; i < 2; ++i)
            m_fields[3 + i]->setText(QString::fromStdString(
                pagerules::fillAddressField(m_set.ipWins[static_cast<std::size_t>(i)])));
    }

    auto* layout = new QVBoxLayout(this);
    auto* dns = new QGroupBox(tr("DNS"), this);
    auto* dnsForm = new QFormLayout(dns);
    dnsForm->addRow(tr("First:"), m_fields[0]);
    dnsForm->addRow(tr("Second:"), m_fields[1]);
    dnsForm->addRow(tr("Third:"), m_fields[2]);
    auto* wins = new QGroupBox(tr("WINS"), this);
    auto* winsForm = new QFormLayout(wins);
    winsForm->addRow(tr("Primary:"), m_fields[3]);
    winsForm->addRow(tr("Secondary:"), m_fields[4]);
    layout->addWidget(dns);
    layout->addWidget(wins);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("1"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("2"));
    layout->addWidget(buttons);
    // Comes after all the controls have been made and named, since the help text is looked up by
    // number.
    res::applyControlHelp(this, kIdDialog);
    connect(buttons, &QDialogButtonBox::accepted, this, &CDnsWinsDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CDnsWinsDlg::reject);
}

void CDnsWinsDlg::accept() {
    // Nothing can change on a read-only sheet, so nothing is written.
    if (m_readOnly) {
        QDialog::accept();
        return;
    }
    // The values are gathered here first, so a bad entry in the last field leaves the whole set as
    // it was.
    IpAddress values[5];
    for (int i = 0; i < 5; ++i) {
        const std::string text =
            m_fields[i]->text().left(pagerules::kAddressFieldChars).toStdString();
        auto a = pagerules::applyAddressField(text, pagerules::AddressRule::HostOrZero, m_prompt);
        // Without a value the dialog stays open with the refused text selected for retyping.
        // accept() has not taken the lock yet, so it does not hold it while the prompt is in use.
        if (!a) {
            m_fields[i]->setFocus(Qt::OtherFocusReason);
            m_fields[i]->selectAll();
            return;
        }
        values[i] = *a;
    }
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        for (std::size_t i = 0; i < 3; ++i)
            m_set.ipDns[i] = values[i];
        // The WINS values follow the DNS ones, so the secondary server comes from values[4].
        for (std::size_t i = 0; i < 2; ++i)
            m_set.ipWins[i] = values[3 + i];
        // Set even when no address differs from before.
        m_set.bModified = 1;
    }
    QDialog::accept();
}

} // namespace obrix
