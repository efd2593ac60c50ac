/*
 * Turns the text typed into the address and name-range fields into values, and builds the texts
 * shown beside them. checkRangeStart does the parsing for the static range: checkStaticRange
 * reports its refusal through the prompt, storeStaticRange repeats the tests silently before it
 * writes to the set, and resultPreview counts on from the parsed value.
 */
#include "model/SetPageRules.h"

#include "base/Prompt.h"
#include "model/Address.h"
#include "model/Naming.h"
#include "model/Set.h"

#include <cstdio>
#include <limits>

namespace obrix::pagerules {

std::optional<IpAddress> applyAddressField(std::string_view text, AddressRule rule,
                                           Prompt& prompt) {
    auto address = ParseAddress(text.substr(0, kAddressFieldChars));
    if (!address) {
        prompt.message(kMsgNotDotted, Prompt::Icon::None);
        return std::nullopt;
    }
    const bool ok = rule == AddressRule::ParseOnly || IsHostAddress(*address) ||
                    (rule == AddressRule::HostOrZero && address->isZero());
    if (!ok) {
        prompt.message(kMsgOutOfRange, Prompt::Icon::None);
        return std::nullopt;
    }
    return address;
}

std::string fillAddressField(const IpAddress& address) {
    return FormatAddress(address);
}

RangeStartCheck checkRangeStart(std::string_view text) {
    if (text.empty())
        return {std::nullopt, kMsgRangeStartEmpty};
    bool digits = true;
    bool letters = true;
    // Each character can only clear a flag: "12" leaves digits, "AB" leaves letters, "1A" leaves
    // neither. Empty text would leave both set, hence the earlier return.
    for (char c : text) {
        digits = digits && c >= '0' && c <= '9';
        letters = letters && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
    }
    if (!digits && !letters)
        return {std::nullopt, kMsgRangeStartMixed};
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
    if (digits) {
        std::uint64_t v = 0;
        for (char c : text) {
            v = v * 10 + std::uint64_t(c - '0');
            // Testing after every digit keeps v far below the 64-bit limit however long the text
            // is: "4294967295" passes, "4294967296" is refused at its last digit.
            if (v > kMax)
                return {std::nullopt, kMsgRangeStartTooLarge};
        }
        return {RangeStart{std::uint32_t(v), true}, {}};
    }
    const std::int64_t v = LettersToNumber(text);
    if (v < 0 || std::uint64_t(v) > kMax)
        return {std::nullopt, kMsgRangeStartTooLarge};
    return {RangeStart{std::uint32_t(v), false}, {}};
}

NamePageField checkStaticRange(std::string_view fixedText, std::string_view rangeStart,
                               Prompt& prompt) {
    RangeStartCheck check = checkRangeStart(rangeStart);
    if (!check.start) {
        prompt.message(check.message, Prompt::Icon::None);
        return NamePageField::RangeStart;
    }
    // Counts the characters as typed, leading zeros included: "COMPUTER" leaves room for seven.
    if (fixedText.size() + rangeStart.size() > kRangeTextChars) {
        char text[128];
        std::snprintf(text, sizeof text, kFmtCombinedTooLong, int(kRangeTextChars));
        prompt.message(text, Prompt::Icon::None);
        return NamePageField::FixedText;
    }
    return NamePageField::None;
}

bool storeStaticRange(CSet& set, std::string_view fixedText, std::string_view rangeStart,
                      bool append) {
    RangeStartCheck check = checkRangeStart(rangeStart);
    if (!check.start || fixedText.size() + rangeStart.size() > kRangeTextChars)
        return false;
    set.nRangeStart = check.start->value;
    set.bNumericRange = check.start->numeric ? 1 : 0;
    set.szFixedText.assign(fixedText);
    set.bAppend = append ? 1 : 0;
    return true;
}

std::string resultPreview(bool staticRange, std::string_view fixedText, std::string_view rangeStart,
                          bool append, std::uint32_t newComputers, bool onlyPage) {
    // Checked before staticRange, so a bad range start shows the syntax error even when the static
    // range is off.
    RangeStartCheck check = checkRangeStart(rangeStart);
    if (!check.start)
        return std::string(kPreviewSyntaxError);
    if (!staticRange)
        return {};
    auto compose = [&](std::string_view value) {
        std::string name;
        if (append) {
            name.assign(fixedText);
            name.append(value);
        } else {
            name.assign(value);
            name.append(fixedText);
        }
        return name;
    };
    std::string preview = compose(rangeStart) + "...";
    if (onlyPage) {
        // The 64-bit sum cannot wrap past the 32-bit counter. Start 1 with 10 computers gives 10,
        // so the preview reads "COMPUTER1...COMPUTER10"; a count of 0 is treated like 1.
        const std::uint64_t last =
            std::uint64_t(check.start->value) + (newComputers ? newComputers - 1 : 0);
        std::string value;
        if (check.start->numeric) {
            value = std::to_string(last);
        } else {
            value = NumberToLetters(last);
            // The shift to capitals relies on every character being a lowercase letter.
            for (char& c : value)
                c = char(c - 'a' + 'A');
        }
        preview += compose(value);
    }
    return preview;
}

std::string rangeEndDisplay(std::string_view fromText, std::uint32_t newComputers,
                            std::string_view previousTo, Prompt& prompt) {
    auto from = ParseAddress(fromText.substr(0, kAddressFieldChars));
    if (!from || !IsHostAddress(*from))
        return {};
    IpAddress to = *from;
    // Starts at 1 because the first computer takes "From" itself: 10 computers need nine steps,
    // and 0 or 1 leave "to" equal to "From".
    for (std::uint32_t i = 1; i < newComputers; ++i) {
        if (!NextHostAddress(to)) {
            prompt.message(kMsgAddressRangeExceeded, Prompt::Icon::None);
            return std::string(previousTo);
        }
    }
    return FormatAddress(to);
}

} // namespace obrix::pagerules
