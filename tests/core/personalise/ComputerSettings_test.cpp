/*
 * Turns the choices and texts of a set and one of its computers into a ComputerSettings, then
 * sends that value through its byte record and back. SetWithComputer supplies the filled input:
 * the first tests read its settings as they are or after switching pages off. The record tests
 * encode the same settings, so a good record is the starting point for the damaged ones. Text
 * conversion is tested separately, since both the settings and the record depend on clean UTF-8.
 */
#include "personalise/ComputerSettings.h"

#include "model/Address.h"
#include "model/Set.h"

#include <gtest/gtest.h>

namespace obrix {
namespace {

// The result is dereferenced unchecked, so pass only literals that parse.
IpAddress ip(const char* text) {
    return *ParseAddress(text);
}

// Gives a view, not a copy: the string must outlive the use of the span. A temporary passed inside
// a call expression lasts until that expression ends, which is long enough for decoding.
std::span<const std::uint8_t> asBytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A set with every personalisation page in use and one computer of it.
struct SetWithComputer {
    CSet set;
    CComputer* computer = nullptr;
    SetWithComputer() {
        // The prompt bit is stored in the same field as the choice, so code reading the choice has
        // to mask it off. Here 2 with the bit set still yields both names.
        set.fCompName = 2 | choice::kPromptBit;
        set.nMemberOf = 1;
        set.szMemberOf.assign("lab.example");
        set.fTcpIp = 2;
        set.ipFrom = ip("10.1.2.10");
        set.ipNetmask = ip("255.255.255.0");
        set.ipGateway = ip("10.1.2.1");
        set.szTcpDomain.assign("lab.example");
        set.ipDns = {ip("10.1.2.2"), ip("10.1.2.3"), IpAddress{}};
        set.ipWins = {ip("10.1.2.4"), IpAddress{}};
        set.fLicensing = 1;
        auto c = std::make_unique<CComputer>();
        c->szName.assign("PC07");
        c->szHostName.assign("pc07");
        c->netAddr = ip("10.1.2.17");
        c->szUserName.assign("M\xfcller"); // Windows-1252, as the set holds it
        c->szCompany.assign("Schule & <Co>");
        c->szProductId.assign("ABCDE-FGHIJ-KLMNO-PQRST-UVWXY");
        // The raw pointer is taken before c is handed over, because a unique_ptr that has given up
        // its object no longer knows the address. Later use of it relies on the set keeping the
        // computer alive.
        computer = c.get();
        set.AddComputer(c);
    }
};

TEST(ComputerSettings, TakesEachSettingFromWhereTheSetKeepsIt) {
    SetWithComputer f;
    const ComputerSettings s = settingsForComputer(f.set, *f.computer);
    EXPECT_EQ(s.computerName, "PC07");
    EXPECT_EQ(s.hostName, "pc07");
    EXPECT_EQ(s.membership, ComputerSettings::Membership::Domain);
    EXPECT_EQ(s.memberOf, "lab.example");
    EXPECT_EQ(s.tcpIp, ComputerSettings::TcpIp::Static);
    EXPECT_EQ(s.address, ip("10.1.2.17"));
    EXPECT_EQ(s.netmask, ip("255.255.255.0"));
    EXPECT_EQ(s.gateway, ip("10.1.2.1"));
    EXPECT_EQ(s.dns[1], ip("10.1.2.3"));
    EXPECT_EQ(s.wins[0], ip("10.1.2.4"));
    EXPECT_EQ(s.dnsDomain, "lab.example");
    EXPECT_EQ(s.owner, "M\xc3\xbcller");
    EXPECT_EQ(s.organisation, "Schule & <Co>");
    EXPECT_EQ(s.productKey, "ABCDE-FGHIJ-KLMNO-PQRST-UVWXY");
}

TEST(ComputerSettings, PagesLeftUnchangedGiveNothing) {
    SetWithComputer f;
    f.set.fCompName = 0;
    // nMemberOf stays 1 here, so it is the missing name alone that turns the membership into
    // Unchanged.
    f.set.szMemberOf.clear();
    f.set.fTcpIp = 1 | choice::kPromptBit; // DHCP keeps the DNS servers, nothing else
    f.set.fLicensing = 0;
    const ComputerSettings s = settingsForComputer(f.set, *f.computer);
    EXPECT_TRUE(s.computerName.empty());
    EXPECT_TRUE(s.hostName.empty());
    EXPECT_EQ(s.membership, ComputerSettings::Membership::Unchanged);
    EXPECT_EQ(s.tcpIp, ComputerSettings::TcpIp::Dhcp);
    EXPECT_TRUE(s.address.isZero());
    EXPECT_TRUE(s.dnsDomain.empty());
    EXPECT_EQ(s.dns[0], ip("10.1.2.2"));
    EXPECT_TRUE(s.owner.empty() && s.organisation.empty() && s.productKey.empty());
    // "Not chosen" with a name is a workgroup, as the page shows it.
    f.set.nMemberOf = 0;
    f.set.szMemberOf.assign("CLASSROOM");
    EXPECT_EQ(settingsForComputer(f.set, *f.computer).membership,
              ComputerSettings::Membership::Workgroup);
}

TEST(ComputerSettings, TextsBecomeCleanUtf8) {
    EXPECT_EQ(textToUtf8("caf\xc3\xa9"), "caf\xc3\xa9");               // already UTF-8
    // Byte E9 is not valid UTF-8 in this place, so the text is read as Windows-1252: E9 becomes C3
    // A9 and 80, the euro sign, becomes E2 82 AC.
    EXPECT_EQ(textToUtf8("caf\xe9 \x80"), "caf\xc3\xa9 \xe2\x82\xac"); // Windows-1252
    EXPECT_EQ(textToUtf8("a\tb\nc\x7f"), "abc");
    EXPECT_FALSE(isCleanUtf8("\xc0\xaf"));     // overlong
    // ED A0 80 would decode to U+D800, which UTF-8 may not carry.
    EXPECT_FALSE(isCleanUtf8("\xed\xa0\x80")); // surrogate
    EXPECT_FALSE(isCleanUtf8("a\nb"));
}

TEST(ComputerSettingsRecord, RoundTripsEveryField) {
    SetWithComputer f;
    const ComputerSettings s = settingsForComputer(f.set, *f.computer);
    const auto record = encodeComputerSettings(s);
    ASSERT_TRUE(record);
    EXPECT_EQ(std::uint8_t((*record)[0]), computer_settings_record::kVersion);
    std::string error;
    const auto back = decodeComputerSettings(asBytes(*record), &error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(*back, s);
    // Default settings must survive as well, with empty texts and zero addresses.
    EXPECT_EQ(decodeComputerSettings(asBytes(*encodeComputerSettings(ComputerSettings{}))),
              ComputerSettings{});
}

TEST(ComputerSettingsRecord, RefusesBrokenRecords) {
    SetWithComputer f;
    const std::string good = *encodeComputerSettings(settingsForComputer(f.set, *f.computer));
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
    };
    // Each variant starts from the good record and gets one fault, so the expected reason can only
    // come from that fault.
    std::string newer = good, longName = good, sixteen = good, badText = good, badChoice = good;
    newer[0] = 2;
    // The product key comes last: 29 characters with one length byte before them, hence size minus
    // 30.
    longName[good.size() - 30] = char(200); // the product key's length, past the end
    badText[2] = '\n';
    // Replaces the length byte and the four letters of "PC07" with length 16 (0x10) and 16
    // letters. The lengths still agree, so only the limit of 15 can refuse it.
    sixteen.replace(1, 5, std::string("\x10") + "SIXTEEN-LETTERSX");
    // One version byte, then "PC07" and "pc07" with a length byte each, puts the membership at
    // index 11.
    badChoice[1 + 5 + 5] = 3; // the membership byte after two texts
    const Case cases[] = {
        {"empty", "", "empty record"},
        {"newer version", newer, "version 2"},
        {"every cut", "", ""},
        {"length past the end", longName, "cut short"},
        {"control character", badText, "not clean"},
        {"computer name of 16", sixteen, "longer than 15"},
        {"unknown choice", badChoice, "membership choice 3"},
        {"trailing byte", good + "x", "1 bytes after"},
        {"too large", std::string(computer_settings_record::kMaxSize + 1, '\1'), "at most"},
    };
    for (const auto& c : cases) {
        if (std::string(c.name) == "every cut") {
            // Every proper prefix has to be refused, including the empty one and the one lacking
            // just the last byte.
            for (std::size_t n = 0; n < good.size(); ++n)
                EXPECT_FALSE(decodeComputerSettings(asBytes(good.substr(0, n)))) << n;
            continue;
        }
        std::string error;
        EXPECT_FALSE(decodeComputerSettings(asBytes(c.bytes), &error)) << c.name;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    }
    // The encoder keeps the same limit as the decoder, so it cannot produce a record that would be
    // refused later.
    ComputerSettings tooLong;
    tooLong.computerName = "SIXTEEN-LETTERSX";
    EXPECT_FALSE(encodeComputerSettings(tooLong));
}

} // namespace
} // namespace obrix
