#pragma once

#include "model/IpAddress.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace obrix {

class CSet;
class Prompt;

// The checks and previews the set's property pages and the wizard apply to
// the address fields and the static name range. The desktop pages and the
// command line both call them; messages go through the prompt.
namespace pagerules {

inline constexpr std::string_view kMsgNotDotted = "Please enter a dotted-decimal format IP address";
inline constexpr std::string_view kMsgOutOfRange = "TCP/IP address out of allowed range";
inline constexpr std::string_view kMsgRangeStartEmpty =
    "Range Start field must contain at least one character or letter";
inline constexpr std::string_view kMsgRangeStartMixed =
    "Range Start field must contain either all alphabetical characters or all numeric "
    "characters. Combinations of alphanumeric characters are not allowed.";
inline constexpr const char* kFmtCombinedTooLong =
    "Fixed Text and Range Start fields combined cannot be longer than %d characters";
// A range value must fit the set's 32-bit range counter.
inline constexpr std::string_view kMsgRangeStartTooLarge =
    "Range Start field value is too large for a range of computer names";
inline constexpr std::string_view kPreviewSyntaxError = "<syntax error>";

// An address field is read up to this many characters.
inline constexpr std::size_t kAddressFieldChars = 32;
// Fixed text and range start, each and together.
inline constexpr std::size_t kRangeTextChars = 15;

enum class AddressRule {
    ParseOnly,  // the netmask
    Host,       // a range's "From" and "to"
    HostOrZero, // the gateway, a computer's own address
};

// The address of an applied field, or none after its message (the page
// then stays open on that field).
std::optional<IpAddress> applyAddressField(std::string_view text, AddressRule rule, Prompt& prompt);

// What a field shows for an address: empty for 0.0.0.0.
std::string fillAddressField(const IpAddress& address);

struct RangeStart {
    std::uint32_t value = 0;
    bool numeric = true;
};

// The range start text as a value, or the message that refuses it: empty,
// mixed digits and letters, or too large for the range counter.
struct RangeStartCheck {
    std::optional<RangeStart> start;
    std::string_view message;
};
RangeStartCheck checkRangeStart(std::string_view text);

enum class NamePageField { None, FixedText, RangeStart };

// The checks of the computer-name page applied with "Use a static range":
// the range start, then the combined length. After a message the page stays
// open on the field returned.
NamePageField checkStaticRange(std::string_view fixedText, std::string_view rangeStart,
                               Prompt& prompt);

// Writes a checked static range into the set: nRangeStart, bNumericRange,
// szFixedText and bAppend. The page then runs GenerateNextName. False, and
// the set unchanged, when the texts do not pass checkStaticRange.
bool storeStaticRange(CSet& set, std::string_view fixedText, std::string_view rangeStart,
                      bool append);

// The "Result" preview of the computer-name page. On a page of its own (as
// the wizard opens it) it reads first...last; on the five-page sheet the
// last name is left out ("COMPUTER1...").
std::string resultPreview(bool staticRange, std::string_view fixedText, std::string_view rangeStart,
                          bool append, std::uint32_t newComputers, bool onlyPage);

// The text of the range's "to" field when "From" changes: empty when "From"
// is not a host address, else the address nNewComputers - 1 steps on. When
// the range runs out, the message is shown and `previousTo` stays.
std::string rangeEndDisplay(std::string_view fromText, std::uint32_t newComputers,
                            std::string_view previousTo, Prompt& prompt);

} // namespace pagerules
} // namespace obrix
