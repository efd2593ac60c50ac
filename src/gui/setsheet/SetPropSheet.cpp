/*
 * Shows the property sheet of a set as a modal dialog with five tabs or a single page. The
 * constructor creates the pages and ties them to the sheet; a page is activated when the sheet
 * appears or its tab is selected. A page reports edits through pageChanged, which enables Apply.
 * OK and Apply both go through applyPages, which stops at the first page that refuses.
 */
#include "setsheet/SetPropSheet.h"

#include "resources/ControlHelp.h"
#include "resources/ResourceIds.h"

#include "app/ConsoleColours.h"
#include "app/MessageBoxPrompt.h"
#include "setsheet/SetPageBase.h"
#include "setsheet/SetPagesGeneral.h"
#include "setsheet/SetPagesSettings.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace obrix {

namespace {
// Button numbers of a property sheet.
constexpr int kIdApplyNow = 0x3021;
} // namespace

// One instance, created on the first call, serves the whole program. It is returned by reference
// so that callers can fill it in.
SetSheetServices& setSheetServices() {
    static SetSheetServices services;
    return services;
}

bool showSetProperties(QWidget* parent, CSet& set, std::recursive_mutex& lock, bool readOnly,
                       const QString& title, SetSheetPage page) {
    CSetPropSheet sheet(set, lock, page, parent);
    // Read-only has to be set before exec, because showing the sheet activates the first page.
    sheet.setReadOnly(readOnly);
    if (!title.isEmpty())
        sheet.setWindowTitle(title);
    // False does not prove that the set is unchanged: the user may have pressed Apply before
    // Cancel.
    return sheet.exec() == QDialog::Accepted;
}

CSetPropSheet::CSetPropSheet(CSet& set, std::recursive_mutex& lock, SetSheetPage page,
                             QWidget* parent)
    : QDialog(parent), m_set(&set), m_lock(lock) {
    setWindowTitle(tr("Property Sheet"));
    ConsoleColours::paintDialog(this);
    setAutoFillBackground(true);

    auto add = [this](CSetPropPage* p) { m_pages.push_back(p); };
    switch (page) {
    case SetSheetPage::All:
        add(new CSetPPGeneral);
        add(new CSetPPCompName);
        add(new CSetPPTcpIp);
        add(new CSetPPNwClient);
        add(new CSetPPLicensing);
        break;
    case SetSheetPage::General:
        add(new CSetPPGeneral);
        break;
    case SetSheetPage::CompName:
        add(new CSetPPCompName);
        break;
    case SetSheetPage::TcpIp:
        add(new CSetPPTcpIp);
        break;
    case SetSheetPage::NwClient:
        add(new CSetPPNwClient);
        break;
    case SetSheetPage::Licensing:
        add(new CSetPPLicensing);
        break;
    }

    auto* layout = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);
    for (CSetPropPage* p : m_pages) {
        // The page reaches the set, the lock and the prompt through its sheet, so this precedes
        // any activation. addTab then passes ownership to the tab widget; m_pages just keeps plain
        // pointers.
        p->setSheet(this);
        m_tabs->addTab(p, p->title());
    }
    // Every tab shows its whole title: no scroll arrows, no shortened titles.
    m_tabs->setUsesScrollButtons(false);
    m_tabs->tabBar()->setElideMode(Qt::ElideNone);
    layout->addWidget(m_tabs);
    m_buttons = new QDialogButtonBox(
        QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this);
    m_buttons->button(QDialogButtonBox::Ok)->setObjectName(QString::number(res::IDOK));
    m_buttons->button(QDialogButtonBox::Cancel)->setObjectName(QString::number(res::IDCANCEL));
    m_apply = m_buttons->button(QDialogButtonBox::Apply);
    m_apply->setObjectName(QString::number(kIdApplyNow));
    m_apply->setText(tr("&Apply"));
    m_apply->setEnabled(false);
    layout->addWidget(m_buttons);
    for (CSetPropPage* p : m_pages)
        res::applyControlHelp(p, p->templateId());
    res::applyControlHelp(this, res::kSheetButtons);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &CSetPropSheet::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &CSetPropSheet::reject);
    connect(m_apply, &QPushButton::clicked, this, [this] {
        if (applyPages())
            m_apply->setEnabled(false);
    });
    // Connected after the tabs were added, so the first tab's own change signal goes unheard and
    // showEvent activates that page.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this] { activateCurrent(); });
}

CSetPropSheet::~CSetPropSheet() = default;

Prompt& CSetPropSheet::prompt() const {
    // Looked up on each call, so a prompt set after the sheet was created still takes effect.
    Prompt* p = setSheetServices().prompt;
    return p ? *p : consolePrompt();
}

void CSetPropSheet::pageChanged() {
    m_apply->setEnabled(true);
}

bool CSetPropSheet::applyPages() {
    for (int i = 0; i < pageCount(); ++i) {
        // Pages before the refusing one have already applied by then. If page 2 refuses, pages 0
        // and 1 keep their new values in the set.
        if (!m_pages[static_cast<std::size_t>(i)]->apply()) {
            m_tabs->setCurrentIndex(i);
            m_pages[static_cast<std::size_t>(i)]->refocus();
            return false;
        }
    }
    return true;
}

void CSetPropSheet::setActivePage(int i) {
    m_tabs->setCurrentIndex(i);
    // setCurrentIndex sends no signal when the tab is already current, so the page is activated
    // explicitly. When the tab does change, activate() runs twice.
    activateCurrent();
}

void CSetPropSheet::accept() {
    if (applyPages())
        QDialog::accept();
}

void CSetPropSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    activateCurrent();
}

void CSetPropSheet::activateCurrent() {
    if (auto* p = qobject_cast<CSetPropPage*>(m_tabs->currentWidget()))
        p->activate();
}

} // namespace obrix
