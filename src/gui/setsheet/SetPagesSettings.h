/*
 * Gives the set property sheet its four settings pages, each a CSetPropPage that moves values
 * between its controls and a CSet. load fills the controls, check may refuse them, store writes
 * them back, and updateEnabling follows the selected choices. The members are mostly plain
 * pointers to child widgets, which Qt deletes together with the page. Besides those, a page keeps
 * copies of a few set values, which let it react to edits without reading the set again.
 */
#pragma once

#include "setsheet/SetPageBase.h"

#include "model/IpAddress.h"

#include <cstdint>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace obrix {

// Computer Names page: automatic names or a static range, and the
// workgroup or domain.
class CSetPPCompName : public CSetPropPage {
    Q_OBJECT
public:
    CSetPPCompName();

protected:
    void load(const CSet& set) override;
    bool check() override;
    void store(CSet& set) override;
    void updateEnabling() override;

private:
    // Shows the name that the present field texts would give; runs after edits and at the end of
    // updateEnabling.
    void updatePreview();
    void memberClicked();

    QCheckBox* m_append;
    QLineEdit* m_fixed;
    QLineEdit* m_start;
    QLabel* m_fixedLabel;
    QLabel* m_startLabel;
    QLabel* m_resultLabel;
    QLabel* m_result;
    QRadioButton* m_workgroup;
    QRadioButton* m_domain;
    QLineEdit* m_workgroupEdit;
    QLineEdit* m_domainEdit;
    QCheckBox* m_prompt;
    // Copied from the set in load; the 10 holds just until then.
    std::uint16_t m_newComputers = 10;
    // The choice last loaded or stored, against which memberClicked decides whether a click is a
    // change.
    bool m_storedDomain = false;
};

// TCP/IP page: DHCP or an address range, netmask, gateway and domain.
class CSetPPTcpIp : public CSetPropPage {
    Q_OBJECT
public:
    CSetPPTcpIp();

protected:
    void load(const CSet& set) override;
    bool check() override;
    void store(CSet& set) override;
    void updateEnabling() override;

private:
    void fromEdited();
    void openDnsWins();

    QLineEdit* m_from;
    QLineEdit* m_to;
    QLineEdit* m_netmask;
    QLineEdit* m_gateway;
    QLineEdit* m_domain;
    QLabel* m_fromLabel;
    QLabel* m_toLabel;
    QLabel* m_netmaskLabel;
    QLabel* m_gatewayLabel;
    QLabel* m_domainLabel;
    QPushButton* m_dnsWins;
    QCheckBox* m_prompt;
    std::uint16_t m_newComputers = 10;
    // The checked values, between check() and store().
    IpAddress m_checked[4] = {};
};

// NetWare Client page.
class CSetPPNwClient : public CSetPropPage {
    Q_OBJECT
public:
    CSetPPNwClient();

protected:
    void load(const CSet& set) override;
    // No text on this page can be refused, so it is always ready to store.
    bool check() override { return true; }
    void store(CSet& set) override;
    void updateEnabling() override;

private:
    QRadioButton* m_server;
    QRadioButton* m_tree;
    QLineEdit* m_serverEdit;
    QLineEdit* m_treeEdit;
    QLabel* m_contextLabel;
    QLineEdit* m_context;
    QCheckBox* m_loginScripts;
    QCheckBox* m_prompt;
    // True when the set prefers a tree; updated by load and store so that clicks are compared with
    // the set's current state.
    bool m_storedTree = false;
};

// Product Licensing page: the user data the next computer added receives.
class CSetPPLicensing : public CSetPropPage {
    Q_OBJECT
public:
    CSetPPLicensing();

protected:
    void load(const CSet& set) override;
    bool check() override { return true; }
    void store(CSet& set) override;
    void updateEnabling() override;

private:
    // Labels and edits share an index: user name, company, product ID.
    QLabel* m_labels[3];
    QLineEdit* m_edits[3];
    QCheckBox* m_license;
    QCheckBox* m_prompt;
};

} // namespace obrix
