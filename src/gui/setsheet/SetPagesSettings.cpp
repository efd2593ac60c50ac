/*
 * Builds four tabbed pages for the settings of a set: computer names, TCP/IP, NetWare client and
 * product licensing. Each page creates its controls in the constructor, fills them from the set in
 * load, enables what the current choices use in updateEnabling and writes the set in store. The
 * main choice and the confirmation box travel together as one byte through takeChoiceByte and
 * choiceByte. On the first two pages check can refuse the input, moving the focus to the field at
 * fault; on the TCP/IP page it also leaves the parsed addresses that store writes, so it has to
 * run first.
 */
#include "setsheet/SetPagesSettings.h"

#include "resources/TextConversion.h"
#include "setsheet/DnsWinsDlg.h"
#include "setsheet/SetPropSheet.h"

#include "base/Prompt.h"
#include "model/Naming.h"
#include "model/Set.h"
#include "model/SetPageApply.h"
#include "model/SetPageRules.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace obrix {

namespace {

// Control number of main choice 0, "Don't change", which the four pages have in common.
constexpr int kIdMain0 = 3200;

// With a buddy, the & shortcut in the label text moves the focus to that widget, so "&From:"
// reaches the From field. A label without a buddy is just text.
QLabel* label(QWidget* parent, const QString& text, QWidget* buddy = nullptr) {
    auto* l = new QLabel(text, parent);
    if (buddy)
        l->setBuddy(buddy);
    return l;
}

} // namespace

// ---------------------------------------------------------------------------
// Computer Names

CSetPPCompName::CSetPPCompName() : CSetPropPage(110, tr("Computer Names")) {
    // The second argument is the index that mainIndex() is compared with later. Index 2 stands for
    // the static range in check, updateEnabling and updatePreview, so the numbers must change
    // together.
    QRadioButton* keep = mainRadio(kIdMain0, 0, tr("Don't change Computer Name settings"));
    QRadioButton* automatic = mainRadio(3202, 1, tr("Automatically assign unique names"));
    QRadioButton* range = mainRadio(3204, 2, tr("Use a static range"));
    m_fixed = edit(1030, static_cast<int>(pagerules::kRangeTextChars));
    m_start = edit(1031, static_cast<int>(pagerules::kRangeTextChars));
    m_append = checkBox(1032, tr("Append"));
    m_result = new QLabel(this);
    m_result->setObjectName(QStringLiteral("1033"));
    // The preview contains typed text, so a character such as < has to show as it is and must not
    // start markup.
    m_result->setTextFormat(Qt::PlainText);
    m_fixedLabel = label(this, tr("Fixed Text:"), m_fixed);
    m_startLabel = label(this, tr("Range Start:"), m_start);
    m_resultLabel = label(this, tr("Result:"));
    m_workgroup = radio(1131, tr("Workgroup:"));
    m_domain = radio(1132, tr("Domain:"));
    m_workgroupEdit = edit(1133, 63);
    m_domainEdit = edit(1134, 63);
    m_prompt = checkBox(1090, tr("Prompt user for confirmation of these settings"));

    m_layout->addWidget(keep);
    m_layout->addWidget(automatic);
    m_layout->addWidget(range);
    auto* grid = new QGridLayout;
    grid->setContentsMargins(24, 0, 0, 0);
    grid->addWidget(m_fixedLabel, 0, 0);
    grid->addWidget(m_fixed, 0, 1);
    grid->addWidget(m_startLabel, 1, 0);
    grid->addWidget(m_start, 1, 1);
    grid->addWidget(m_append, 1, 2);
    grid->addWidget(m_resultLabel, 2, 0);
    grid->addWidget(m_result, 2, 1, 1, 2);
    m_layout->addLayout(grid);
    auto* member = new QGroupBox(tr("Member of:"), this);
    // Adding the radio buttons and edits to this layout makes the group box their parent, which
    // keeps them apart from the main choices.
    auto* memberGrid = new QGridLayout(member);
    memberGrid->addWidget(m_workgroup, 0, 0);
    memberGrid->addWidget(m_workgroupEdit, 0, 1);
    memberGrid->addWidget(m_domain, 1, 0);
    memberGrid->addWidget(m_domainEdit, 1, 1);
    m_layout->addWidget(member);
    m_layout->addWidget(m_prompt);
    m_layout->addStretch(1);

    for (QLineEdit* e : {m_fixed, m_start, m_workgroupEdit, m_domainEdit})
        watch(e);
    watch(m_append);
    watch(m_prompt);
    // textEdited fires for typing but not for setText, so filling the fields in load does not run
    // the preview from here; updateEnabling computes it.
    for (QLineEdit* e : {m_fixed, m_start})
        connect(e, &QLineEdit::textEdited, this, [this] { updatePreview(); });
    connect(m_append, &QCheckBox::clicked, this, [this] { updatePreview(); });
    connect(m_workgroup, &QRadioButton::clicked, this, [this] { memberClicked(); });
    connect(m_domain, &QRadioButton::clicked, this, [this] { memberClicked(); });
}

void CSetPPCompName::load(const CSet& set) {
    m_append->setChecked(set.bAppend != 0);
    takeChoiceByte(set.fCompName, m_prompt);
    // The set keeps the range start as a number. bNumericRange decides whether it appears as
    // digits, so that 12 reads "12", or as letters.
    m_start->setText(fromRecordText(set.bNumericRange ? std::to_string(set.nRangeStart)
                                                      : NumberToLetters(set.nRangeStart)));
    m_fixed->setText(fromRecordText(set.szFixedText.view()));
    // Bit 0 of nMemberOf means domain. store writes 1 for a domain and 2 for a workgroup, so 1 & 1
    // selects Domain and 2 & 1 selects Workgroup; 0 would also load as Workgroup. The set has one
    // name for both, so just the edit that belongs to the choice is filled.
    m_storedDomain = (set.nMemberOf & 1) != 0;
    (m_storedDomain ? m_domain : m_workgroup)->setChecked(true);
    (m_storedDomain ? m_domainEdit : m_workgroupEdit)
        ->setText(fromRecordText(set.szMemberOf.view()));
    // The preview needs this count later. It is copied here so that typing in a field does not
    // have to read the set.
    m_newComputers = set.nNewComputers;
}

// The range controls depend on main choice 2, while the workgroup and domain edits follow their
// own radio buttons whatever the main choice is. The preview comes last because its text depends
// on the main choice as well.
void CSetPPCompName::updateEnabling() {
    const bool range = mainIndex() == 2;
    for (QWidget* w : std::initializer_list<QWidget*>{m_append, m_fixed, m_start, m_fixedLabel,
                                                      m_startLabel, m_resultLabel, m_result})
        enableInput(w, range);
    enableInput(m_workgroupEdit, m_workgroup->isChecked());
    enableInput(m_domainEdit, m_domain->isChecked());
    updatePreview();
}

// Works from the texts in the fields, not from the set, so the user sees the resulting name before
// anything is stored.
void CSetPPCompName::updatePreview() {
    m_result->setText(fromRecordText(pagerules::resultPreview(
        mainIndex() == 2, toRecordText(m_fixed->text()), toRecordText(m_start->text()),
        m_append->isChecked(), m_newComputers, onlyPage())));
}

// A click on the button that is already selected also arrives here. Comparing with the stored
// choice keeps such a click from marking the page as changed; with Workgroup stored, only a move
// to Domain does.
void CSetPPCompName::memberClicked() {
    if (m_domain->isChecked() != m_storedDomain)
        setModified();
    updateEnabling();
}

bool CSetPPCompName::check() {
    if (mainIndex() != 2)
        return true;
    // checkStaticRange gets the prompt for its messages and returns the field that failed. The
    // focus goes to that field, and returning false refuses the page.
    switch (pagerules::checkStaticRange(toRecordText(m_fixed->text()),
                                        toRecordText(m_start->text()), prompt())) {
    case pagerules::NamePageField::None:
        return true;
    case pagerules::NamePageField::FixedText:
        focusField(m_fixed);
        return false;
    case pagerules::NamePageField::RangeStart:
        focusField(m_start);
        return false;
    }
    // A result outside the listed fields counts as a refusal, so nothing unexpected is stored.
    return false;
}

void CSetPPCompName::store(CSet& set) {
    set.fCompName = choiceByte(m_prompt);
    // Without a static range the range texts are not checked; a range that
    // does not pass keeps its stored value.
    if (!pagerules::storeStaticRange(set, toRecordText(m_fixed->text()),
                                     toRecordText(m_start->text()), m_append->isChecked())) {
        // The fixed text and the Append flag are saved even when the range is not, so they are not
        // lost along with a range start that did not pass.
        set.szFixedText.assign(toRecordText(m_fixed->text()));
        set.bAppend = m_append->isChecked() ? 1 : 0;
    }
    const bool domain = m_domain->isChecked();
    set.nMemberOf = domain ? 1 : 2;
    // Just the name beside the selected button is stored. Text left in the other edit does not
    // reach the set.
    set.szMemberOf.assign(toRecordText((domain ? m_domainEdit : m_workgroupEdit)->text()));
    // Later clicks are compared with what was just stored. After Apply with Domain selected, going
    // back to Workgroup counts as a change.
    m_storedDomain = domain;
    // GenerateNextName takes no arguments and has to find the new settings in the set, so it comes
    // after the assignments above. If it fails the user gets a message, but the stored values
    // stay: store has no result with which to refuse.
    if (!set.GenerateNextName())
        prompt().message(set.rangeEnded() ? kMsgRangeEnded : kMsgRangeNameTooLong,
                         Prompt::Icon::Exclamation);
}

// ---------------------------------------------------------------------------
// TCP/IP

CSetPPTcpIp::CSetPPTcpIp() : CSetPropPage(107, tr("TCP/IP")) {
    // Index 1 is DHCP and index 2 the address range. check chooses its address rules by these
    // numbers and updateEnabling its enabled fields.
    QRadioButton* keep = mainRadio(kIdMain0, 0, tr("Don't change TCP/IP settings"));
    QRadioButton* dhcp = mainRadio(3203, 1, tr("Use DHCP for all computers in this set"));
    QRadioButton* range = mainRadio(3204, 2, tr("&Specify range"));
    m_from = edit(1031, 0);
    m_to = edit(1050, 0);
    m_netmask = edit(1078, 0);
    m_gateway = edit(1079, 0);
    m_domain = edit(1080, 63);
    m_fromLabel = label(this, tr("&From:"), m_from);
    m_toLabel = label(this, tr("to"), m_to);
    m_netmaskLabel = label(this, tr("&Netmask:"), m_netmask);
    m_gatewayLabel = label(this, tr("&Gateway:"), m_gateway);
    m_domainLabel = label(this, tr("Domain:"), m_domain);
    m_dnsWins = new QPushButton(tr("DNS/WINS..."), this);
    m_dnsWins->setObjectName(QStringLiteral("1060"));
    m_dnsWins->setProperty(kViewOnlyProperty, true);
    m_prompt = checkBox(1056, tr("Prompt user for confirmation of these settings"));

    m_layout->addWidget(keep);
    m_layout->addWidget(dhcp);
    m_layout->addWidget(range);
    auto* rangeRow = new QHBoxLayout;
    rangeRow->setContentsMargins(24, 0, 0, 0);
    rangeRow->addWidget(m_fromLabel);
    rangeRow->addWidget(m_from);
    rangeRow->addWidget(m_toLabel);
    rangeRow->addWidget(m_to);
    m_layout->addLayout(rangeRow);
    auto* grid = new QGridLayout;
    grid->addWidget(m_netmaskLabel, 0, 0);
    grid->addWidget(m_netmask, 0, 1);
    grid->addWidget(m_gatewayLabel, 1, 0);
    grid->addWidget(m_gateway, 1, 1);
    grid->addWidget(m_domainLabel, 2, 0);
    grid->addWidget(m_domain, 2, 1);
    grid->addWidget(m_dnsWins, 3, 1, Qt::AlignRight);
    m_layout->addLayout(grid);
    m_layout->addWidget(m_prompt);
    m_layout->addStretch(1);

    // m_from is left out of this list because fromEdited marks the page as changed itself and also
    // has to update the To field.
    for (QLineEdit* e : {m_to, m_netmask, m_gateway, m_domain})
        watch(e);
    watch(m_prompt);
    connect(m_from, &QLineEdit::textEdited, this, [this] { fromEdited(); });
    connect(m_dnsWins, &QPushButton::clicked, this, [this] { openDnsWins(); });
}

void CSetPPTcpIp::load(const CSet& set) {
    takeChoiceByte(set.fTcpIp, m_prompt);
    m_from->setText(fromRecordText(pagerules::fillAddressField(set.ipFrom)));
    m_to->setText(fromRecordText(pagerules::fillAddressField(set.ipTo)));
    m_netmask->setText(fromRecordText(pagerules::fillAddressField(set.ipNetmask)));
    m_gateway->setText(fromRecordText(pagerules::fillAddressField(set.ipGateway)));
    m_domain->setText(fromRecordText(set.szTcpDomain.view()));
    // fromEdited passes this count on when it works out the end of the range.
    m_newComputers = set.nNewComputers;
}

void CSetPPTcpIp::updateEnabling() {
    const int index = mainIndex();
    // Netmask, gateway and domain are off for "Don't change" and for DHCP, which with the three
    // choices of this page leaves the range. The DNS/WINS button below is also enabled for DHCP.
    const bool settings = index != 0 && index != 1;
    for (QWidget* w : std::initializer_list<QWidget*>{m_netmaskLabel, m_netmask, m_gatewayLabel,
                                                      m_gateway, m_domainLabel, m_domain})
        enableInput(w, settings);
    for (QWidget* w : std::initializer_list<QWidget*>{m_fromLabel, m_from, m_toLabel, m_to})
        enableInput(w, index == 2);
    // Also on a read-only sheet, to look.
    m_dnsWins->setEnabled(index != 0);
}

// After each edit of From, the To text is worked out again from the new start and the number of
// new computers, with the present To text passed along. setText does not emit textEdited, so
// writing To does not count as a second edit.
void CSetPPTcpIp::fromEdited() {
    setModified();
    m_to->setText(fromRecordText(pagerules::rangeEndDisplay(
        toRecordText(m_from->text()), m_newComputers, toRecordText(m_to->text()), prompt())));
}

void CSetPPTcpIp::openDnsWins() {
    CSet* s = set();
    if (!s)
        return;
    // The dialog receives the set itself and its lock. store on this page writes no DNS or WINS
    // values, so those are entirely the dialog's business.
    CDnsWinsDlg dlg(*s, setLock(), readOnly(), prompt(), this);
    // The button also works on a read-only sheet, where closing the dialog with OK must not mark
    // the page as changed.
    if (dlg.exec() == QDialog::Accepted && !readOnly())
        setModified();
}

bool CSetPPTcpIp::check() {
    using pagerules::AddressRule;
    const int index = mainIndex();
    // The rules depend on the main choice. With the range (2), From and To must be host addresses
    // and the gateway a host or zero. With DHCP (1), From and To just have to parse while the
    // gateway keeps its rule. With "Don't change" (0), all four fields just have to parse.
    const AddressRule rangeRule = index == 2 ? AddressRule::Host : AddressRule::ParseOnly;
    const AddressRule gatewayRule = index != 0 ? AddressRule::HostOrZero : AddressRule::ParseOnly;
    const std::pair<QLineEdit*, AddressRule> fields[4] = {{m_from, rangeRule},
                                                          {m_to, rangeRule},
                                                          {m_netmask, AddressRule::ParseOnly},
                                                          {m_gateway, gatewayRule}};
    for (int i = 0; i < 4; ++i) {
        // The text is cut to kAddressFieldChars before parsing, so anything typed beyond that
        // length is ignored.
        const std::string text =
            fields[i].first->text().left(pagerules::kAddressFieldChars).toStdString();
        auto a = pagerules::applyAddressField(text, fields[i].second, prompt());
        // No value means the field was refused. The loop stops at the first such field, so the
        // user deals with one at a time.
        if (!a) {
            focusField(fields[i].first);
            return false;
        }
        // The slots follow the order of the table above, and store reads them by number. If the
        // netmask (slot 2) is refused, slots 0 and 1 are new while 2 and 3 still hold older
        // values, so store may run only after check has returned true.
        m_checked[i] = *a;
    }
    return true;
}

void CSetPPTcpIp::store(CSet& set) {
    pageapply::TcpIpValues v;
    v.fTcpIp = choiceByte(m_prompt);
    // The addresses come from the last check and not from the fields; a change to the field order
    // there has to be repeated here.
    v.ipFrom = m_checked[0];
    v.ipTo = m_checked[1];
    v.ipNetmask = m_checked[2];
    v.ipGateway = m_checked[3];
    pageapply::storeTcpIp(set, v);
    // The domain is plain text that check does not look at.
    set.szTcpDomain.assign(toRecordText(m_domain->text()));
}

// ---------------------------------------------------------------------------
// NetWare Client

CSetPPNwClient::CSetPPNwClient() : CSetPropPage(108, tr("NetWare Client")) {
    QRadioButton* keep = mainRadio(kIdMain0, 0, tr("Don't change NetWare Client settings"));
    // This local variable hides the connect function inherited from QObject, which is why the call
    // further down is written QObject::connect.
    QRadioButton* connect = mainRadio(3204, 1, tr("Connect to NetWare via"));
    m_server = radio(1210, tr("Preferred Server:"));
    m_tree = radio(1211, tr("Preferred Tree:"));
    m_serverEdit = edit(1103, 47);
    m_treeEdit = edit(1104, 47);
    m_context = edit(1105, 63);
    m_contextLabel = label(this, tr("Context:"), m_context);
    m_loginScripts = checkBox(1106, tr("Run login scripts"));
    m_prompt = checkBox(1056, tr("Prompt user for confirmation of these settings"));

    m_layout->addWidget(keep);
    m_layout->addWidget(connect);
    auto* grid = new QGridLayout;
    grid->setContentsMargins(24, 0, 0, 0);
    grid->addWidget(m_server, 0, 0);
    grid->addWidget(m_serverEdit, 0, 1);
    grid->addWidget(m_tree, 1, 0);
    grid->addWidget(m_treeEdit, 1, 1);
    grid->addWidget(m_contextLabel, 2, 0, Qt::AlignRight);
    grid->addWidget(m_context, 2, 1);
    m_layout->addLayout(grid);
    m_layout->addWidget(m_loginScripts);
    m_layout->addWidget(m_prompt);
    m_layout->addStretch(1);

    for (QLineEdit* e : {m_serverEdit, m_treeEdit, m_context})
        watch(e);
    watch(m_loginScripts);
    watch(m_prompt);
    for (QRadioButton* r : {m_server, m_tree})
        QObject::connect(r, &QRadioButton::clicked, this, [this] {
            // clicked also fires for the button that is already selected. The page counts as
            // changed only if the choice differs from the stored one, but the edits are enabled
            // anew either way.
            if (m_tree->isChecked() != m_storedTree)
                setModified();
            updateEnabling();
        });
}

void CSetPPNwClient::load(const CSet& set) {
    takeChoiceByte(set.fNwClient, m_prompt);
    // Server and tree each have a field of their own in the set, so both edits are filled
    // whichever one is selected.
    m_serverEdit->setText(fromRecordText(set.szPrefServer.view()));
    m_treeEdit->setText(fromRecordText(set.szPrefTree.view()));
    m_storedTree = set.bPrefTree != 0;
    (m_storedTree ? m_tree : m_server)->setChecked(true);
    m_context->setText(fromRecordText(set.szContext.view()));
    m_loginScripts->setChecked(set.bLoginScripts != 0);
}

// Three conditions are layered here: the login scripts box needs any choice but "Don't change",
// the two radio buttons need "Connect to NetWare via", and the edits also need their own radio
// button. The context belongs to the tree and is off while a server is preferred.
void CSetPPNwClient::updateEnabling() {
    const bool connectVia = mainIndex() == 1;
    enableInput(m_loginScripts, mainIndex() != 0);
    enableInput(m_server, connectVia);
    enableInput(m_tree, connectVia);
    enableInput(m_serverEdit, connectVia && m_server->isChecked());
    for (QWidget* w : std::initializer_list<QWidget*>{m_treeEdit, m_contextLabel, m_context})
        enableInput(w, connectVia && m_tree->isChecked());
}

void CSetPPNwClient::store(CSet& set) {
    set.fNwClient = choiceByte(m_prompt);
    set.bPrefTree = m_tree->isChecked() ? 1 : 0;
    // The click handler compares with this value, so it has to follow each store; otherwise a
    // click after Apply would be judged by the old choice.
    m_storedTree = set.bPrefTree != 0;
    set.bLoginScripts = m_loginScripts->isChecked() ? 1 : 0;
    // Texts of disabled edits are stored too, so switching between server and tree does not lose
    // the other name.
    set.szPrefServer.assign(toRecordText(m_serverEdit->text()));
    set.szPrefTree.assign(toRecordText(m_treeEdit->text()));
    set.szContext.assign(toRecordText(m_context->text()));
}

// ---------------------------------------------------------------------------
// Product Licensing

CSetPPLicensing::CSetPPLicensing() : CSetPropPage(111, tr("Product Licensing")) {
    QRadioButton* keep = mainRadio(kIdMain0, 0, tr("Don't change licensing information"));
    QRadioButton* use = mainRadio(3204, 1, tr("Use these settings for all computers"));
    // Index 0 is the user name, 1 the company and 2 the product ID. load and store address m_edits
    // by these numbers, so the order must match there.
    const QString labels[3] = {tr("User Name:"), tr("Company:"), tr("Product ID:")};
    auto* grid = new QGridLayout;
    grid->setContentsMargins(24, 0, 0, 0);
    for (int i = 0; i < 3; ++i) {
        m_edits[i] = edit(1100 + i, 63);
        m_labels[i] = label(this, labels[i], m_edits[i]);
        grid->addWidget(m_labels[i], i, 0);
        grid->addWidget(m_edits[i], i, 1);
        watch(m_edits[i]);
    }
    m_license = checkBox(1117, tr("Display End User License Agreement"));
    // The box stays hidden, but load and store still carry its state, so storing this page leaves
    // the flag as it was loaded.
    m_license->setVisible(false);
    m_prompt = checkBox(1056, tr("Prompt user for confirmation of these settings"));
    m_layout->addWidget(keep);
    m_layout->addWidget(use);
    m_layout->addLayout(grid);
    m_layout->addWidget(m_license);
    m_layout->addWidget(m_prompt);
    m_layout->addStretch(1);
    watch(m_license);
    watch(m_prompt);
}

void CSetPPLicensing::load(const CSet& set) {
    takeChoiceByte(set.fLicensing, m_prompt);
    // These texts live in compNext, the record for the next computer, and not in the set's own
    // fields.
    m_edits[0]->setText(fromRecordText(set.compNext.szUserName.view()));
    m_edits[1]->setText(fromRecordText(set.compNext.szCompany.view()));
    m_edits[2]->setText(fromRecordText(set.compNext.szProductId.view()));
    m_license->setChecked(set.bShowLicenseAgreement != 0);
}

void CSetPPLicensing::updateEnabling() {
    const bool use = mainIndex() == 1;
    for (int i = 0; i < 3; ++i) {
        enableInput(m_labels[i], use);
        enableInput(m_edits[i], use);
    }
    // The condition differs in form from the one above, but with the two choices of this page both
    // mean index 1.
    enableInput(m_license, mainIndex() != 0);
}

void CSetPPLicensing::store(CSet& set) {
    set.fLicensing = choiceByte(m_prompt);
    set.compNext.szUserName.assign(toRecordText(m_edits[0]->text()));
    set.compNext.szCompany.assign(toRecordText(m_edits[1]->text()));
    set.compNext.szProductId.assign(toRecordText(m_edits[2]->text()));
    set.bShowLicenseAgreement = m_license->isChecked() ? 1 : 0;
}

} // namespace obrix
