/*
 * Applies FIELD=VALUE pairs to a set or to one computer, with the checks of the matching property
 * pages. The pairs go into a FieldBag; the apply functions take out the names they know, and small
 * helpers turn the texts into bounded strings, choice bytes, flags and addresses. Unknown names
 * are caught beforehand on a second bag, because the page functions ignore what they don't take.
 * applySetFields writes page by page into the set itself, so a throw from a later page leaves the
 * earlier changes in it. applyComputerFields works on a copy and stores at the end.
 */
#include "SetEditing.h"

#include "CliContext.h"

#include "image/ImagePlanning.h"
#include "model/Address.h"
#include "model/Naming.h"
#include "model/Set.h"
#include "model/SetPageApply.h"
#include "model/SetPageRules.h"

#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>

namespace obrix::cli {

namespace {


// Assignments keyed by name. A value can be taken only once, so what remains after the known names
// are taken is unknown to the caller.
class FieldBag {
public:
    explicit FieldBag(const Assignments& fields) {
        for (const auto& [k, v] : fields) {
            // A repeated name is refused rather than letting the last value win. Only equal
            // spellings are caught here: image and imgBase.szPath are two keys, and applyGeneral
            // has to compare them.
            if (m_values.count(k))
                throw UsageError(fmt::format("{} is given more than once", k));
            m_values[k] = v;
        }
    }
    std::optional<std::string> take(const std::string& name) {
        auto it = m_values.find(name);
        if (it == m_values.end())
            return std::nullopt;
        // Copied out before the erase, which destroys the stored string.
        std::string v = it->second;
        m_values.erase(it);
        return v;
    }
    // Looks without taking, so a name that was already taken counts as absent.
    bool has(std::initializer_list<const char*> names) const {
        return std::any_of(names.begin(), names.end(),
                           [&](const char* n) { return m_values.count(n) != 0; });
    }
    // Names one leftover, the first in the map's sorted order and not the first typed.
    void requireEmpty(const std::string& known) const {
        if (!m_values.empty())
            throw UsageError(
                fmt::format("unknown field {} (fields: {})", m_values.begin()->first, known));
    }

private:
    std::map<std::string, std::string> m_values;
};

// Texts are taken as the controls take them: at most N - 1 characters.
template <std::size_t N>
void putText(FixedText<N>& field, const std::string& name, const std::string& value) {
    // Too long a text is refused, not cut: a FixedText<16> takes 15 characters and throws at 16.
    if (value.size() > N - 1)
        throw UsageError(fmt::format("{} holds at most {} characters", name, N - 1));
    // A std::string can carry a NUL in its middle, which a text that ends at its first NUL could
    // not keep.
    if (value.find('\0') != std::string::npos)
        throw UsageError(fmt::format("{} must not hold a NUL character", name));
    field.assign(value);
}

// A choice byte: the radio button's index and the prompt bit.
std::uint8_t choiceByte(const std::string& name, const std::string& value, int buttons) {
    // The bounds 0 to 255 make the cast to a byte lossless.
    const auto v = parseInteger(value, name, 0, 0xFF);
    const auto b = static_cast<std::uint8_t>(v);
    // Stray bits are refused first, then an index past the last button. With three buttons, 2 is
    // the last one and 18 is the same with the prompt bit, while 3 and 19 both fail on the index.
    if ((b & ~(choice::kIndexMask | choice::kPromptBit)) != 0 || choice::index(b) >= buttons)
        throw UsageError(fmt::format("{}: {} is not a choice (0 to {}, plus 16 to prompt)",
                                     name, value, buttons - 1));
    return b;
}

// Only 0 and 1 pass the bounds, so callers store the result as it is or compare it with 0.
std::uint32_t flag(const std::string& name, const std::string& value) {
    return static_cast<std::uint32_t>(parseInteger(value, name, 0, 1));
}

IpAddress address(std::string_view text, pagerules::AddressRule rule, Prompt& prompt) {
    // Overlong text is cut, not refused, so the check below sees only what the address field could
    // hold.
    if (text.size() > pagerules::kAddressFieldChars)
        text = text.substr(0, pagerules::kAddressFieldChars);
    auto a = pagerules::applyAddressField(text, rule, prompt);
    // The check has the prompt to explain a refusal through, so this Failure carries no text of
    // its own.
    if (!a)
        throw Failure();
    return *a;
}

std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const auto comma = text.find(',', start);
        // For the last part comma is npos, and npos - start still exceeds what is left, so substr
        // runs to the end. "a,,b" gives "a", "" and "b"; an empty text gives one empty part, never
        // an empty list.
        out.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return out;
}

// The range check takes the start as text, so the stored number is turned back into the digits or
// letters a user would type.
std::string rangeStartText(const CSet& set) {
    return set.bNumericRange ? std::to_string(set.nRangeStart) : NumberToLetters(set.nRangeStart);
}

void applyGeneral(CSet& set, FieldBag& bag, Prompt& prompt) {
    auto image = bag.take("imgBase.szPath");
    if (auto alias = bag.take("image")) {
        if (image)
            throw UsageError("image and imgBase.szPath name the same field");
        image = alias;
    }
    if (auto name = bag.take("szName"))
        putText(set.szName, "szName", *name);
    if (!image)
        return;
    // Checked by hand because the path is stored through takeImagePath and not through putText.
    if (image->size() > decltype(set.imgBase.szPath)::maxLength)
        throw UsageError(fmt::format("imgBase.szPath holds at most {} characters",
                                     decltype(set.imgBase.szPath)::maxLength));
    // A new image file makes the partition list start again from it.
    bool readable = true;
    // The file is read only if takeImagePath returns true and the path isn't empty. Otherwise
    // readable stays true and the question below is skipped.
    if (pageapply::takeImagePath(set.imgBase, *image) && !image->empty())
        readable = LoadFromImage(set.imgBase, true);
    if (set.imgBase.szPath.empty() || readable)
        return;
    // Only No carries on, with the unreadable path kept. Yes and Cancel both end in Failure.
    if (prompt.ask(pageapply::kMsgImageNotValid, Prompt::Buttons::YesNoCancel, Prompt::Icon::Question) !=
        Prompt::Answer::No)
        throw Failure();
}

void applyCompName(CSet& set, FieldBag& bag, Prompt& prompt) {
    // Without this return, changing only szName would also normalize nMemberOf and generate the
    // next name again.
    if (!bag.has({"fCompName", "szFixedText", "nRangeStart", "bAppend", "nMemberOf",
                  "szMemberOf"}))
        return;
    // The new values are gathered in locals that start from the set's own, so nothing is stored
    // until the range check has passed.
    std::uint8_t fCompName = set.fCompName;
    if (auto v = bag.take("fCompName"))
        fCompName = choiceByte("fCompName", *v, 3);
    // Must come before the three takes below, since a taken name is gone from the bag.
    const bool rangeGiven = bag.has({"szFixedText", "nRangeStart", "bAppend"});
    std::string fixed = set.szFixedText.str();
    std::string start = rangeStartText(set);
    bool append = set.bAppend != 0;
    if (auto v = bag.take("szFixedText"))
        fixed = *v;
    if (auto v = bag.take("nRangeStart"))
        start = *v;
    if (auto v = bag.take("bAppend"))
        append = flag("bAppend", *v) != 0;
    std::uint8_t memberOf = set.nMemberOf;
    if (auto v = bag.take("nMemberOf")) {
        memberOf = static_cast<std::uint8_t>(parseInteger(*v, "nMemberOf", 1, 2));
    }
    std::optional<std::string> memberName = bag.take("szMemberOf");

    // The range is checked when its choice (index 2) is in force, and also when one of its fields
    // is given under another choice. So fCompName=2 alone checks the range already stored in the
    // set.
    if (choice::index(fCompName) == 2 || rangeGiven) {
        if (pagerules::checkStaticRange(fixed, start, prompt) != pagerules::NamePageField::None)
            throw Failure();
        pagerules::storeStaticRange(set, fixed, start, append);
    }
    set.fCompName = fCompName;
    // The page writes one of its two buttons: a set without a choice takes
    // the workgroup it shows.
    set.nMemberOf = memberOf == 1 ? 1 : 2;
    if (memberName)
        putText(set.szMemberOf, "szMemberOf", *memberName);
    // Failing to make a next name is only reported: the fields stay stored and the remaining pages
    // still run.
    if (!set.GenerateNextName())
        prompt.message(set.rangeEnded() ? kMsgRangeEnded : kMsgRangeNameTooLong,
                       Prompt::Icon::Exclamation);
}

void applyTcpIp(CSet& set, FieldBag& bag, Prompt& prompt) {
    using pagerules::AddressRule;
    if (!bag.has({"fTcpIp", "ipFrom", "ipTo", "ipNetmask", "ipGateway", "szTcpDomain"}))
        return;
    std::uint8_t fTcpIp = set.fTcpIp;
    if (auto v = bag.take("fTcpIp"))
        fTcpIp = choiceByte("fTcpIp", *v, 3);
    auto from = bag.take("ipFrom");
    auto to = bag.take("ipTo");
    // Addresses that weren't given are written out as text from the set, so old and new values
    // pass through the same checks below.
    std::string fromText = from.value_or(pagerules::fillAddressField(set.ipFrom));
    std::string toText = to.value_or(pagerules::fillAddressField(set.ipTo));
    // A changed "From" fills "to" as the page does, unless "to" is given too.
    if (from && !to)
        toText = pagerules::rangeEndDisplay(fromText, set.nNewComputers, toText, prompt);
    const std::string maskText = bag.take("ipNetmask").value_or(
        pagerules::fillAddressField(set.ipNetmask));
    const std::string gatewayText = bag.take("ipGateway").value_or(
        pagerules::fillAddressField(set.ipGateway));
    auto domain = bag.take("szTcpDomain");

    // The rules follow the new choice, not the stored one. Index 2 needs host addresses for the
    // range, and index 1 or 2 holds the gateway to the HostOrZero rule. So fTcpIp=2 alone can fail
    // on an ipFrom or ipTo stored earlier.
    const int index = choice::index(fTcpIp);
    const AddressRule rangeRule = index == 2 ? AddressRule::Host : AddressRule::ParseOnly;
    const AddressRule gatewayRule = index != 0 ? AddressRule::HostOrZero : AddressRule::ParseOnly;
    const IpAddress ipFrom = address(fromText, rangeRule, prompt);
    const IpAddress ipTo = address(toText, rangeRule, prompt);
    const IpAddress ipNetmask = address(maskText, AddressRule::ParseOnly, prompt);
    const IpAddress ipGateway = address(gatewayText, gatewayRule, prompt);
    if (domain)
        putText(set.szTcpDomain, "szTcpDomain", *domain);
    // Stored last: a refused address or an overlong domain has thrown by now, with this page's
    // fields still unchanged.
    pageapply::storeTcpIp(set, {fTcpIp, ipFrom, ipTo, ipNetmask, ipGateway});
}

// Replaces the whole list, never single entries: with N = 3, a value of two addresses resets the
// third.
template <std::size_t N>
void applyAddressList(std::array<IpAddress, N>& target, const std::string& name,
                      const std::string& value, Prompt& prompt) {
    auto parts = splitList(value);
    // Empty parts count too, so with N = 2 the value "a,b," makes three parts and is refused.
    if (parts.size() > N)
        throw UsageError(fmt::format("{} holds at most {} addresses", name, N));
    // Built apart from the target, so a refused address leaves the old list whole.
    std::array<IpAddress, N> result{};
    for (std::size_t i = 0; i < parts.size(); ++i)
        result[i] = address(parts[i], pagerules::AddressRule::HostOrZero, prompt);
    target = result;
}

void applyDnsWins(CSet& set, FieldBag& bag, Prompt& prompt) {
    if (auto v = bag.take("ipDns"))
        applyAddressList(set.ipDns, "ipDns", *v, prompt);
    if (auto v = bag.take("ipWins"))
        applyAddressList(set.ipWins, "ipWins", *v, prompt);
}

void applyNwClient(CSet& set, FieldBag& bag) {
    // Two buttons, so the index can only be 0 or 1, with or without the prompt bit.
    if (auto v = bag.take("fNwClient"))
        set.fNwClient = choiceByte("fNwClient", *v, 2);
    if (auto v = bag.take("bPrefTree"))
        set.bPrefTree = flag("bPrefTree", *v);
    if (auto v = bag.take("bLoginScripts"))
        set.bLoginScripts = flag("bLoginScripts", *v);
    if (auto v = bag.take("szPrefServer"))
        putText(set.szPrefServer, "szPrefServer", *v);
    if (auto v = bag.take("szPrefTree"))
        putText(set.szPrefTree, "szPrefTree", *v);
    if (auto v = bag.take("szContext"))
        putText(set.szContext, "szContext", *v);
}

void applyLicensing(CSet& set, FieldBag& bag) {
    if (auto v = bag.take("fLicensing"))
        set.fLicensing = choiceByte("fLicensing", *v, 2);
    // The licensing texts are what the next computer added receives.
    for (const char* n : {"szUserName", "compNext.szUserName"})
        if (auto v = bag.take(n))
            putText(set.compNext.szUserName, n, *v);
    // Both spellings reach the same text. If both are given, the compNext one is taken second and
    // stays.
    for (const char* n : {"szCompany", "compNext.szCompany"})
        if (auto v = bag.take(n))
            putText(set.compNext.szCompany, n, *v);
    for (const char* n : {"szProductId", "compNext.szProductId"})
        if (auto v = bag.take(n))
            putText(set.compNext.szProductId, n, *v);
}

} // namespace

// Help text only. A new field also needs its take in a page function, a place in that page's
// early-return test if it has one, and an entry in the name list of applySetFields.
std::string setFieldNames() {
    return "szName, image (imgBase.szPath), fCompName, szFixedText, nRangeStart, bAppend, "
           "nMemberOf, szMemberOf, fTcpIp, ipFrom, ipTo, ipNetmask, ipGateway, szTcpDomain, "
           "ipDns, ipWins, fNwClient, bPrefTree, szPrefServer, szPrefTree, szContext, "
           "bLoginScripts, fLicensing, szUserName, szCompany, szProductId";
}

std::string computerFieldNames() {
    return "szAlias, szName, netAddr, szHostName, szUserName, szCompany, szProductId";
}

void applySetFields(CSet& set, const Assignments& fields, Prompt& prompt) {
    FieldBag bag(fields);
    // Every field must be known before anything is changed.
    {
        // A second bag, since take would empty the one the pages need. A name listed here that no
        // page takes would be accepted and then dropped without a message, because the main bag is
        // not checked for leftovers.
        FieldBag probe(fields);
        for (const char* n :
             {"szName", "image", "imgBase.szPath", "fCompName", "szFixedText", "nRangeStart",
              "bAppend", "nMemberOf", "szMemberOf", "fTcpIp", "ipFrom", "ipTo", "ipNetmask",
              "ipGateway", "szTcpDomain", "ipDns", "ipWins", "fNwClient", "bPrefTree",
              "szPrefServer", "szPrefTree", "szContext", "bLoginScripts", "fLicensing",
              "szUserName", "compNext.szUserName", "szCompany", "compNext.szCompany",
              "szProductId", "compNext.szProductId"})
            probe.take(n);
        probe.requireEmpty(setFieldNames());
    }
    applyGeneral(set, bag, prompt);
    applyCompName(set, bag, prompt);
    applyTcpIp(set, bag, prompt);
    applyDnsWins(set, bag, prompt);
    applyNwClient(set, bag);
    applyLicensing(set, bag);
    // Set even when the list of fields is empty; a throw above skips it.
    set.bModified = 1;
}

void applyComputerFields(CComputer& c, const Assignments& fields, Prompt& prompt) {
    FieldBag bag(fields);
    {
        FieldBag probe(fields);
        for (const char* n : {"szAlias", "szName", "netAddr", "szHostName", "szUserName",
                              "szCompany", "szProductId"})
            probe.take(n);
        probe.requireEmpty(computerFieldNames());
    }
    // Checked first, as the dialog checks every field before it copies any.
    CComputer edited;
    // Starting from the present values lets the copy back at the end store every field, given or
    // not.
    edited.copyFrom(c);
    if (auto v = bag.take("szAlias"))
        putText(edited.szAlias, "szAlias", *v);
    if (auto v = bag.take("szName")) {
        // The name field takes upper case only.
        std::string upper = *v;
        // The unsigned char parameter matters: toupper is undefined for negative values, which a
        // plain char can hold for non-ASCII bytes.
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
        putText(edited.szName, "szName", upper);
    }
    if (auto v = bag.take("szHostName"))
        putText(edited.szHostName, "szHostName", *v);
    if (auto v = bag.take("szUserName"))
        putText(edited.szUserName, "szUserName", *v);
    if (auto v = bag.take("szCompany"))
        putText(edited.szCompany, "szCompany", *v);
    if (auto v = bag.take("szProductId"))
        putText(edited.szProductId, "szProductId", *v);
    // Taken last, so a text that is too long is refused before the address check can prompt.
    if (auto v = bag.take("netAddr"))
        edited.netAddr = address(*v, pagerules::AddressRule::HostOrZero, prompt);
    // Nothing can be refused from here on. Only the seven editable fields go back, so the rest of
    // the computer is left alone.
    c.szAlias = edited.szAlias;
    c.szName = edited.szName;
    c.szHostName = edited.szHostName;
    c.szUserName = edited.szUserName;
    c.szCompany = edited.szCompany;
    c.szProductId = edited.szProductId;
    c.netAddr = edited.netAddr;
}

} // namespace obrix::cli
