/*
 * Checks how IP addresses are read, printed and stepped, and how the page rules built on this
 * answer a user's input. The tests run from ParseAddress and FormatAddress through the host range
 * checks to the field and range-end rules, whose messages a ScriptedPrompt records. The zero
 * address stands for an empty field throughout.
 */
#include "model/Address.h"
#include "model/SetPageRules.h"
#include "support/ScriptedPrompt.h"

#include <gtest/gtest.h>

namespace obrix {
namespace {

using test::ScriptedPrompt;

// The casts keep only the low byte, so arguments must be 0 to 255.
IpAddress ip(int a, int b, int c, int d) {
    return IpAddress{{std::uint8_t(a), std::uint8_t(b), std::uint8_t(c), std::uint8_t(d)}};
}

TEST(ParseAddress, AcceptsAndRefusesTexts) {
    struct Case {
        const char* text;
        std::optional<IpAddress> want;
    } cases[] = {
        {"10.1.2.3", ip(10, 1, 2, 3)},
        {" 10 . 1 . 2 . 3 ", ip(10, 1, 2, 3)},
        {"", IpAddress{}},
        {"   ", IpAddress{}},
        {"0.0.0.0", IpAddress{}},
        {"255.255.255.255", ip(255, 255, 255, 255)},
        {"001.002.003.004", ip(1, 2, 3, 4)},
        {"1.2.3", std::nullopt},
        {"1.2.3.256", std::nullopt},
        {"1.2.3.4.5", std::nullopt}, // nothing after the fourth number is dropped unseen
        {"1.2.3.4.", std::nullopt},
        {"1..2.3", std::nullopt},
        {".1.2.3", std::nullopt},
        {"1.2.3.x", std::nullopt},
        {"-1.2.3.4", std::nullopt},
        {"1\t.2.3.4", std::nullopt},
        {"0000000000001.2", std::nullopt},    // 15 kept characters, three numbers
        {"000000000001.2.3.4", std::nullopt}, // a 16th digit or dot
        {"99999999999.1.1.1", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseAddress(c.text), c.want);
    }
}

TEST(FormatAddress, ZeroIsEmpty) {
    EXPECT_EQ(FormatAddress(IpAddress{}), "");
    EXPECT_EQ(FormatAddress(ip(192, 168, 1, 254)), "192.168.1.254");
    EXPECT_EQ(FormatAddress(ip(0, 0, 0, 1)), "0.0.0.1");
}

TEST(IsHostAddress, Table) {
    EXPECT_TRUE(IsHostAddress(ip(10, 0, 0, 1)));
    EXPECT_TRUE(IsHostAddress(ip(223, 255, 255, 254)));
    EXPECT_FALSE(IsHostAddress(ip(224, 0, 0, 1)));
    // A last byte of 0 or 255 rules the address out by itself; no subnet mask is taken into
    // account.
    EXPECT_FALSE(IsHostAddress(ip(10, 0, 0, 0)));
    EXPECT_FALSE(IsHostAddress(ip(10, 0, 0, 255)));
    EXPECT_FALSE(IsHostAddress(IpAddress{}));
}

TEST(NextHostAddress, SkipsNetworkAndBroadcastAndStopsAt224) {
    struct Case {
        IpAddress from;
        bool ok;
        IpAddress to;
    } cases[] = {
        {ip(10, 0, 0, 1), true, ip(10, 0, 0, 2)},
        {ip(10, 0, 0, 254), true, ip(10, 0, 1, 1)},
        {ip(192, 168, 1, 253), true, ip(192, 168, 1, 254)},
        {ip(10, 255, 255, 254), true, ip(11, 0, 0, 1)},
        {ip(223, 255, 255, 254), false, ip(224, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(FormatAddress(c.from));
        IpAddress a = c.from;
        EXPECT_EQ(NextHostAddress(a), c.ok);
        EXPECT_EQ(a, c.to);
    }
}

TEST(AddressField, MessagesOfTheRules) {
    using pagerules::AddressRule;
    struct Case {
        const char* text;
        AddressRule rule;
        bool ok;
        std::string_view message;
    } cases[] = {
        {"10.0.0.1", AddressRule::Host, true, {}},
        {"", AddressRule::Host, false, pagerules::kMsgOutOfRange},
        {"", AddressRule::HostOrZero, true, {}},
        {"10.0.0.255", AddressRule::HostOrZero, false, pagerules::kMsgOutOfRange},
        {"255.255.255.0", AddressRule::ParseOnly, true, {}},
        {"1.2.3", AddressRule::ParseOnly, false, pagerules::kMsgNotDotted},
        {"1.2.3.4x", AddressRule::Host, false, pagerules::kMsgNotDotted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ScriptedPrompt prompt;
        EXPECT_EQ(pagerules::applyAddressField(c.text, c.rule, prompt).has_value(), c.ok);
        if (c.ok) {
            EXPECT_TRUE(prompt.shown.empty());
        } else {
            ASSERT_EQ(prompt.shown.size(), 1u);
            EXPECT_EQ(prompt.shown[0].text, c.message);
        }
    }
    EXPECT_EQ(std::string(pagerules::kMsgNotDotted),
              "Please enter a dotted-decimal format IP address");
    EXPECT_EQ(std::string(pagerules::kMsgOutOfRange), "TCP/IP address out of allowed range");
}

TEST(AddressField, ReadsAtMost32Characters) {
    ScriptedPrompt prompt;
    // 32 blanks hide the address: the field counts as empty.
    std::string text = std::string(32, ' ') + "10.0.0.1";
    auto a = pagerules::applyAddressField(text, pagerules::AddressRule::HostOrZero, prompt);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->isZero());
}

TEST(RangeEndDisplay, StepsAndMessages) {
    ScriptedPrompt prompt;
    // The start counts as the first address: three from .253 are .253, .254 and, past .255 and .0,
    // 192.168.2.1.
    EXPECT_EQ(pagerules::rangeEndDisplay("192.168.1.253", 3, "x", prompt), "192.168.2.1");
    EXPECT_EQ(pagerules::rangeEndDisplay("192.168.1.253", 1, "x", prompt), "192.168.1.253");
    // A start that is incomplete or no host address empties the display without a message.
    EXPECT_EQ(pagerules::rangeEndDisplay("10.0.0.0", 3, "x", prompt), "");
    EXPECT_EQ(pagerules::rangeEndDisplay("10.0.", 3, "x", prompt), "");
    EXPECT_TRUE(prompt.shown.empty());

    EXPECT_EQ(pagerules::rangeEndDisplay("223.255.255.253", 3, "old", prompt), "old");
    ASSERT_EQ(prompt.shown.size(), 1u);
    EXPECT_EQ(prompt.shown[0].text,
              "TCP/IP address range exceeds allowable values\nPlease verify the addresses "
              "entered.");
    EXPECT_EQ(prompt.shown[0].icon, Prompt::Icon::None);
}

} // namespace
} // namespace obrix
