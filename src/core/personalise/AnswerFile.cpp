/*
 * Checks a computer's settings against Windows' naming rules and writes them into an unattend
 * answer file through libxml2's tree functions. mergeAnswerFile() parses the image's file or
 * starts an empty one, hands the tree to an AnswerFileEditor, strips layout whitespace and
 * serialises the result. The editor works in the specialize pass: it looks up components and their
 * child elements and creates what is absent. windowsSettingsProblem() is a separate step that
 * merging does not call, so values reach the tree as given.
 */
#include "personalise/AnswerFile.h"

#include "model/Address.h"
#include "personalise/NetworkValues.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace obrix {

namespace {

constexpr const char* kUnattendNs = "urn:schemas-microsoft-com:unattend";
constexpr const char* kWcmNs = "http://schemas.microsoft.com/WMIConfig/2002/State";

const xmlChar* xc(const char* s) {
    return reinterpret_cast<const xmlChar*>(s);
}

struct XmlDocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using XmlDocPtr = std::unique_ptr<xmlDoc, XmlDocFree>;

// Compares the local name without its namespace. The type test is needed because text and comment
// nodes carry names too.
bool nameIs(const xmlNode* n, const char* name) {
    return n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, xc(name)) == 0;
}

// An absent attribute and an empty one both give an empty string. libxml2 returns an allocated
// copy, which is freed once the std::string holds the text.
std::string attributeOf(xmlNode* n, const char* name) {
    xmlChar* v = xmlGetProp(n, xc(name));
    std::string s = v ? reinterpret_cast<const char*>(v) : "";
    xmlFree(v);
    return s;
}

std::string textOf(xmlNode* n) {
    xmlChar* v = xmlNodeGetContent(n);
    std::string s = v ? reinterpret_cast<const char*>(v) : "";
    xmlFree(v);
    return s;
}

bool isBlankText(const xmlNode* n) {
    return n->type == XML_TEXT_NODE && xmlIsBlankNode(const_cast<xmlNode*>(n));
}

// Whitespace between elements is layout, which the writer redoes; a value
// of blanks alone (an element without element children) is kept. The
// parser's depth limit bounds the recursion.
void dropLayoutText(xmlNode* element) {
    bool hasElements = false;
    for (xmlNode* n = element->children; n; n = n->next)
        hasElements = hasElements || n->type == XML_ELEMENT_NODE;
    for (xmlNode* n = element->children; n;) {
        xmlNode* next = n->next;
        // The line break and indent between two components go, while blanks in an element that
        // holds only text stay, as hasElements is false there.
        if (hasElements && isBlankText(n)) {
            xmlUnlinkNode(n);
            xmlFreeNode(n);
        } else if (n->type == XML_ELEMENT_NODE) {
            dropLayoutText(n);
        }
        n = next;
    }
}

// Edits one answer-file document; each setting finds or makes its element
// and replaces only its text.
class AnswerFileEditor {
public:
    // Keeps raw pointers into the document, which must outlive the editor. The root must exist and
    // be in the unattend namespace, as mergeAnswerFile() ensures on both of its paths; m_ns is
    // then found and new elements join that namespace.
    AnswerFileEditor(xmlDoc* doc, std::string_view architecture)
        : m_doc(doc), m_architecture(architecture) {
        m_root = xmlDocGetRootElement(doc);
        m_ns = xmlSearchNsByHref(doc, m_root, xc(kUnattendNs));
        m_wcm = xmlSearchNsByHref(doc, m_root, xc(kWcmNs));
        // Declared once on the root, so the action and keyValue attributes further down can share
        // the prefix.
        if (!m_wcm)
            m_wcm = xmlNewNs(m_root, xc(kWcmNs), xc("wcm"));
    }

    void apply(const ComputerSettings& s);

private:
    xmlNode* child(xmlNode* parent, const char* name) {
        for (xmlNode* n = parent->children; n; n = n->next)
            if (nameIs(n, name))
                return n;
        return nullptr;
    }
    xmlNode* ensureChild(xmlNode* parent, const char* name) {
        if (xmlNode* n = child(parent, name))
            return n;
        return xmlNewChild(parent, m_ns, xc(name), nullptr);
    }
    void removeChildren(xmlNode* parent, const char* name) {
        for (xmlNode* n = parent->children; n;) {
            xmlNode* next = n->next;
            if (nameIs(n, name)) {
                // xmlFreeNode() does not detach a node from its neighbours, so unlinking comes
                // first; otherwise the tree would keep pointers to freed memory.
                xmlUnlinkNode(n);
                xmlFreeNode(n);
            }
            n = next;
        }
    }
    // The value as a text node: the serialiser escapes it.
    void setText(xmlNode* n, const std::string& value) {
        while (n->children) {
            xmlNode* c = n->children;
            xmlUnlinkNode(c);
            xmlFreeNode(c);
        }
        xmlAddChild(n, xmlNewText(xc(value.c_str())));
    }
    xmlNode* textChild(xmlNode* parent, const char* name, const std::string& value) {
        xmlNode* n = xmlNewChild(parent, m_ns, xc(name), nullptr);
        setText(n, value);
        return n;
    }
    // Marks a list entry as one to add. Entries told apart by an Identifier child, such as
    // Interface and Route, pass no keyValue.
    void addAction(xmlNode* n, const char* keyValue = nullptr) {
        xmlNewNsProp(n, m_wcm, xc("action"), xc("add"));
        if (keyValue)
            xmlNewNsProp(n, m_wcm, xc("keyValue"), xc(keyValue));
    }

    xmlNode* pass(const char* name) {
        for (xmlNode* n = m_root->children; n; n = n->next)
            if (nameIs(n, "settings") && attributeOf(n, "pass") == name)
                return n;
        xmlNode* n = xmlNewChild(m_root, m_ns, xc("settings"), nullptr);
        xmlNewProp(n, xc("pass"), xc(name));
        return n;
    }
    xmlNode* component(xmlNode* settings, const char* name) {
        for (xmlNode* n = settings->children; n; n = n->next) {
            if (!nameIs(n, "component") || attributeOf(n, "name") != name)
                continue;
            // A component for another architecture is passed over: when "amd64" is wanted, an
            // "x86" entry stays untouched and the search goes on. One without the attribute is
            // accepted as it is.
            const std::string arch = attributeOf(n, "processorArchitecture");
            if (arch.empty() || arch == m_architecture)
                return n;
        }
        xmlNode* n = xmlNewChild(settings, m_ns, xc("component"), nullptr);
        xmlNewProp(n, xc("name"), xc(name));
        xmlNewProp(n, xc("processorArchitecture"), xc(m_architecture.c_str()));
        xmlNewProp(n, xc("publicKeyToken"), xc("31bf3856ad364e35"));
        xmlNewProp(n, xc("language"), xc("neutral"));
        xmlNewProp(n, xc("versionScope"), xc("nonSxS"));
        return n;
    }
    // The Interfaces/Interface of a component for the network card: the
    // image's entry for it, or a new one.
    xmlNode* interfaceEntry(xmlNode* comp, const std::string& identifier) {
        xmlNode* list = ensureChild(comp, "Interfaces");
        for (xmlNode* n = list->children; n; n = n->next) {
            if (!nameIs(n, "Interface"))
                continue;
            // The identifier must match exactly; an Interface without an Identifier is skipped,
            // not completed.
            xmlNode* id = child(n, "Identifier");
            if (id && textOf(id) == identifier)
                return n;
        }
        xmlNode* n = xmlNewChild(list, m_ns, xc("Interface"), nullptr);
        addAction(n);
        textChild(n, "Identifier", identifier);
        return n;
    }
    // Removes the children of `parent` named `name` for which `match` holds.
    template <class F> void removeChildrenIf(xmlNode* parent, const char* name, F match) {
        for (xmlNode* n = parent->children; n;) {
            xmlNode* next = n->next;
            if (nameIs(n, name) && match(n)) {
                xmlUnlinkNode(n);
                xmlFreeNode(n);
            }
            n = next;
        }
    }
    // The smallest number no child `name` of `list` uses as its key (the
    // wcm:keyValue attribute, or the text of its `keyChild`).
    int freeKey(xmlNode* list, const char* name, const char* keyChild, int first) {
        std::vector<std::string> used;
        for (xmlNode* n = list->children; n; n = n->next) {
            if (!nameIs(n, name))
                continue;
            if (keyChild) {
                if (xmlNode* k = child(n, keyChild))
                    used.push_back(textOf(k));
            } else if (xmlChar* v = xmlGetNsProp(n, xc("keyValue"), xc(kWcmNs))) {
                used.emplace_back(reinterpret_cast<const char*>(v));
                xmlFree(v);
            }
        }
        // With "1" and "3" in use and first = 1, the search stops at 2. Keys are compared as text,
        // so one that is not a number blocks nothing.
        int key = first;
        while (std::find(used.begin(), used.end(), std::to_string(key)) != used.end())
            ++key;
        return key;
    }
    // The card the image's own answer file configures, else Windows' usual
    // name of the first wired card.
    std::string interfaceIdentifier(xmlNode* specialize) {
        // Unlike component(), this searches the TCPIP components of all architectures, so the
        // card's name is found even when only another architecture's component has it. The first
        // identifier that is not empty wins.
        for (xmlNode* c = specialize->children; c; c = c->next) {
            if (!nameIs(c, "component") || attributeOf(c, "name") != "Microsoft-Windows-TCPIP")
                continue;
            if (xmlNode* list = child(c, "Interfaces"))
                for (xmlNode* i = list->children; i; i = i->next)
                    if (nameIs(i, "Interface"))
                        if (xmlNode* id = child(i, "Identifier"); id && !textOf(id).empty())
                            return textOf(id);
        }
        return std::string(answer_file::kDefaultInterface);
    }
    void addressList(xmlNode* parent, const char* listName, std::span<const IpAddress> list) {
        xmlNode* l = nullptr;
        int key = 0;
        for (const auto& a : list) {
            if (a.isZero())
                continue;
            // The list element is made at the first real address, so a list of zero addresses
            // leaves no empty element behind.
            if (!l)
                l = xmlNewChild(parent, m_ns, xc(listName), nullptr);
            xmlNode* n = textChild(l, "IpAddress", FormatAddress(a));
            // Keys count the entries written, not their positions: when a zero address comes
            // before a real one, the real one gets key 1.
            addAction(n, std::to_string(++key).c_str());
        }
    }

    void applyShellSetup(xmlNode* specialize, const ComputerSettings& s);
    void applyJoin(xmlNode* specialize, const ComputerSettings& s);
    void applyTcpIp(xmlNode* specialize, const ComputerSettings& s);

    xmlDoc* m_doc;
    xmlNode* m_root = nullptr;
    xmlNs* m_ns = nullptr;
    xmlNs* m_wcm = nullptr;
    std::string m_architecture;
};

void AnswerFileEditor::applyShellSetup(xmlNode* specialize, const ComputerSettings& s) {
    if (s.computerName.empty() && s.owner.empty() && s.organisation.empty() && s.productKey.empty())
        return;
    xmlNode* shell = component(specialize, "Microsoft-Windows-Shell-Setup");
    const std::pair<const char*, const std::string*> fields[] = {
        {"ComputerName", &s.computerName},
        {"RegisteredOwner", &s.owner},
        {"RegisteredOrganization", &s.organisation},
        {"ProductKey", &s.productKey}};
    // An empty value means not given: with only an owner set, the image's ComputerName and
    // ProductKey stay.
    for (const auto& [name, value] : fields)
        if (!value->empty())
            setText(ensureChild(shell, name), *value);
}

void AnswerFileEditor::applyJoin(xmlNode* specialize, const ComputerSettings& s) {
    if (s.membership == ComputerSettings::Membership::Unchanged)
        return;
    xmlNode* ident =
        ensureChild(component(specialize, "Microsoft-Windows-UnattendedJoin"), "Identification");
    const bool domain = s.membership == ComputerSettings::Membership::Domain;
    // One computer joins one of the two; the image's credentials stay.
    removeChildren(ident, domain ? "JoinWorkgroup" : "JoinDomain");
    setText(ensureChild(ident, domain ? "JoinDomain" : "JoinWorkgroup"), s.memberOf);
}

// The card's address, default route, DNS and WINS servers; the image's other
// addresses (IPv6), routes and interface settings stay.
void AnswerFileEditor::applyTcpIp(xmlNode* specialize, const ComputerSettings& s) {
    if (s.tcpIp == ComputerSettings::TcpIp::Unchanged)
        return;
    // Read before interfaceEntry() can add an entry, so that the name comes from the image where
    // it has one. The TCP/IP, DNS and NetBT entries below share this name and so configure the
    // same card.
    const std::string card = interfaceIdentifier(specialize);
    const bool isStatic = s.tcpIp == ComputerSettings::TcpIp::Static;

    xmlNode* tcp = interfaceEntry(component(specialize, "Microsoft-Windows-TCPIP"), card);
    setText(ensureChild(ensureChild(tcp, "Ipv4Settings"), "DhcpEnabled"),
            isStatic ? "false" : "true");
    const auto isIpv4 = [this](xmlNode* n) { return textOf(n).find('.') != std::string::npos; };
    // Old IPv4 addresses go in both modes: under DHCP nothing replaces them, and under Static they
    // must be gone before freeKey() looks for a key.
    if (xmlNode* unicast = child(tcp, "UnicastIpAddresses"))
        removeChildrenIf(unicast, "IpAddress", isIpv4);
    if (xmlNode* routes = child(tcp, "Routes"))
        removeChildrenIf(routes, "Route", [this](xmlNode* n) {
            xmlNode* prefix = child(n, "Prefix");
            return prefix && textOf(prefix) == "0.0.0.0/0";
        });
    if (isStatic) {
        // The optional from netmaskPrefix() is dereferenced directly, so a netmask without a
        // prefix length must be turned away before apply() is called.
        const std::string cidr =
            FormatAddress(s.address) + "/" + std::to_string(*netmaskPrefix(s.netmask));
        xmlNode* unicast = ensureChild(tcp, "UnicastIpAddresses");
        // If an IPv6 entry kept from the image uses key 1, the new address gets 2; if key 1
        // belonged to a removed IPv4 address, it is free again.
        const int key = freeKey(unicast, "IpAddress", nullptr, 1);
        addAction(textChild(unicast, "IpAddress", cidr), std::to_string(key).c_str());
        if (!s.gateway.isZero()) {
            xmlNode* routes = ensureChild(tcp, "Routes");
            const int id = freeKey(routes, "Route", "Identifier", 0);
            xmlNode* route = xmlNewChild(routes, m_ns, xc("Route"), nullptr);
            addAction(route);
            textChild(route, "Identifier", std::to_string(id));
            textChild(route, "Prefix", "0.0.0.0/0");
            textChild(route, "NextHopAddress", FormatAddress(s.gateway));
        }
    }

    constexpr const char* kDnsClient = "Microsoft-Windows-DNS-Client";
    if (!s.dnsDomain.empty())
        setText(ensureChild(component(specialize, kDnsClient), "DNSDomain"), s.dnsDomain);
    // Servers the set names replace the image's list; none keeps it.
    auto serverList = [&](const char* comp, const char* listName, std::span<const IpAddress> list) {
        if (std::all_of(list.begin(), list.end(), [](const IpAddress& a) { return a.isZero(); }))
            return;
        xmlNode* entry = interfaceEntry(component(specialize, comp), card);
        // The old list is removed whole, so addressList() can number from 1 again without clashing
        // with keys left behind.
        removeChildren(entry, listName);
        addressList(entry, listName, list);
    };
    serverList(kDnsClient, "DNSServerSearchOrder", s.dns);
    serverList("Microsoft-Windows-NetBT", "NameServerList", s.wins);
}

// Each step returns by itself when its settings are absent, but the pass is looked up first, so a
// file without one gains a settings element even if nothing is set.
void AnswerFileEditor::apply(const ComputerSettings& s) {
    xmlNode* specialize = pass("specialize");
    applyShellSetup(specialize, s);
    applyJoin(specialize, s);
    applyTcpIp(specialize, s);
}

// isHostLabel() judges the characters; the rest adds Windows' limit of 15 and its ban on names
// made of digits only, so "2024" is refused. Empty text counts as all digits and is refused too.
bool isWindowsComputerName(std::string_view s) {
    bool allDigits = true;
    for (const char c : s)
        allDigits = allDigits && c >= '0' && c <= '9';
    return s.size() <= 15 && isHostLabel(s) && !allDigits;
}

bool isWorkgroupName(std::string_view s) {
    if (s.empty() || s.size() > 15)
        return false;
    // strchr() also finds the zero that ends its list, so an embedded NUL is refused. The cast
    // keeps bytes from 0x80 up out of the control range where char is signed.
    for (const char c : s)
        if (std::strchr("\"/\\[]:|<>+=;,?*", c) || static_cast<unsigned char>(c) < 0x20)
            return false;
    return true;
}

bool isProductKey(std::string_view s) {
    if (s.size() != 29)
        return false;
    // Five groups of five and four hyphens make 29 characters. Indexes 5, 11, 17 and 23 leave
    // remainder 5 and must be hyphens; the others must be letters or digits, in either case.
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        const bool alnum =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (i % 6 == 5 ? c != '-' : !alnum)
            return false;
    }
    return true;
}

} // namespace

// Reports the first problem met, not a list. An empty computer name or product key means not given
// and passes; memberOf is tested only when a workgroup or domain is chosen.
std::optional<std::string> windowsSettingsProblem(const ComputerSettings& s) {
    if (!s.computerName.empty() && !isWindowsComputerName(s.computerName))
        return "computer name \"" + s.computerName + "\" is not a valid Windows computer name";
    if (s.membership == ComputerSettings::Membership::Workgroup && !isWorkgroupName(s.memberOf))
        return "workgroup \"" + s.memberOf + "\" is not a valid workgroup name";
    if (s.membership == ComputerSettings::Membership::Domain && !isDnsName(s.memberOf))
        return "domain \"" + s.memberOf + "\" is not a domain name";
    if (!s.productKey.empty() && !isProductKey(s.productKey))
        return "product key is not of the form XXXXX-XXXXX-XXXXX-XXXXX-XXXXX";
    return tcpIpProblem(s);
}

// Text is produced only at the very end, so a failure never yields a partial file. `error` may be
// null and is left alone on success.
std::optional<std::string> mergeAnswerFile(std::optional<std::string_view> existing,
                                           const ComputerSettings& settings,
                                           std::string_view architecture, std::string* error) {
    auto fail = [&](std::string why) -> std::optional<std::string> {
        if (error)
            *error = std::move(why);
        return std::nullopt;
    };
    XmlDocPtr doc;
    if (existing) {
        // Tested before parsing, which also keeps the size within the int that xmlReadMemory()
        // takes.
        if (existing->size() > answer_file::kMaxSize)
            return fail("the answer file in the image is larger than 1 MiB");
        // No network, no external entities, no DTD: the file is only data.
        doc.reset(xmlReadMemory(
            existing->data(), static_cast<int>(existing->size()), "unattend.xml", nullptr,
            XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
        if (!doc)
            return fail("the answer file in the image is not well-formed XML");
        // Answer files have no document type; one that declares entities is refused.
        if (doc->intSubset || doc->extSubset)
            return fail("the answer file in the image declares a document type");
        xmlNode* root = xmlDocGetRootElement(doc.get());
        if (!root || !nameIs(root, "unattend") || !root->ns ||
            xmlStrcmp(root->ns->href, xc(kUnattendNs)) != 0)
            return fail("the answer file in the image has no unattend root element");
    } else {
        doc.reset(xmlNewDoc(xc("1.0")));
        xmlNode* root = xmlNewNode(nullptr, xc("unattend"));
        xmlSetNs(root, xmlNewNs(root, xc(kUnattendNs), nullptr));
        xmlDocSetRootElement(doc.get(), root);
    }
    AnswerFileEditor(doc.get(), architecture).apply(settings);
    // Run after the edits, so blanks beside newly added elements go too. libxml2 does not indent
    // the children of an element that holds text, so leftover blanks would spoil the layout.
    dropLayoutText(xmlDocGetRootElement(doc.get()));

    xmlChar* out = nullptr;
    int size = 0;
    xmlDocDumpFormatMemoryEnc(doc.get(), &out, &size, "utf-8", 1);
    if (!out)
        return fail("the answer file could not be written out");
    std::string text(reinterpret_cast<const char*>(out), static_cast<std::size_t>(size));
    xmlFree(out);
    return text;
}

} // namespace obrix
