/*
 * Gathers one computer's settings from its set and carries them in a compact binary record.
 * settingsForComputer() copies the fields that the set's choices enable and turns their text into
 * clean UTF-8. encodeComputerSettings() writes the fields in a fixed order without tags, so
 * decodeComputerSettings() must read them in exactly that order. The encoder runs the decoder on
 * its own output, so both sides keep the same limits.
 */
#include "personalise/ComputerSettings.h"

#include "base/ByteStream.h"
#include "model/Computer.h"
#include "model/Set.h"

namespace obrix {

namespace {

// Windows-1252 0x80..0x9F; 0 where the code page has no character.
constexpr char32_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Three bytes are enough because the caller passes only Windows-1252 characters, all below
// 0x10000. The euro sign 0x20AC becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// Tab and line breaks count as control characters too, so text that passes is a single line.
bool isControl(char32_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0);
}

// Decodes one UTF-8 character at `i`; nothing for an invalid, overlong or
// surrogate sequence.
std::optional<char32_t> nextUtf8(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t n;
    char32_t c;
    if (b0 < 0x80) {
        ++i;
        return b0;
    } else if ((b0 & 0xE0) == 0xC0) {
        n = 1;
        c = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 2;
        c = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 3;
        c = b0 & 0x07;
    } else {
        return std::nullopt;
    }
    // A sequence needs n + 1 bytes. The caller keeps `i` below the size, so the subtraction cannot
    // wrap.
    if (s.size() - i <= n)
        return std::nullopt;
    for (std::size_t k = 1; k <= n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80)
            return std::nullopt;
        c = (c << 6) | (b & 0x3F);
    }
    static constexpr char32_t kMinimum[4] = {0, 0x80, 0x800, 0x10000};
    // The bytes C0 80 decode to 0, below the minimum of 0x80 for two bytes, and are refused as
    // overlong. On failure `i` has not moved.
    if (c < kMinimum[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return std::nullopt;
    i += n + 1;
    return c;
}

bool isValidUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();)
        if (!nextUtf8(s, i))
            return false;
    return true;
}

// Counts the bytes that are not continuation bytes, which equals the number of characters only in
// valid UTF-8.
std::size_t characterCount(std::string_view s) {
    std::size_t n = 0;
    for (const char c : s)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

template <std::size_t N> std::string fieldText(const FixedText<N>& field) {
    return textToUtf8(field.view());
}

// The length takes one byte, so the text must be at most 255 bytes; encodeComputerSettings() tests
// that before it writes.
void writeSettingsText(ByteWriter& w, const std::string& text) {
    w.u8(static_cast<std::uint8_t>(text.size()));
    w.bytes(text.data(), text.size());
}

// One text field: at most `maxChars` characters of clean UTF-8.
bool readSettingsText(ByteReader& r, std::size_t maxChars, const char* name, std::string& out,
                      std::string* error) {
    std::uint8_t length = 0;
    // The announced length is compared with what the reader holds before the string is sized and
    // filled.
    if (!r.u8(length) || !r.canHoldBytes(length)) {
        if (error)
            *error = std::string(name) + " is cut short";
        return false;
    }
    out.assign(length, '\0');
    r.bytes(out.data(), length);
    // Comes before the length test, because characterCount() relies on valid UTF-8.
    if (!isCleanUtf8(out)) {
        if (error)
            *error = std::string(name) + " is not clean UTF-8 text";
        return false;
    }
    if (characterCount(out) > maxChars) {
        if (error)
            *error =
                std::string(name) + " is longer than " + std::to_string(maxChars) + " characters";
        return false;
    }
    return true;
}

// The record holds no count, so the array size N is itself part of the format.
template <std::size_t N> bool readSettingsAddresses(ByteReader& r, std::array<IpAddress, N>& a) {
    for (auto& address : a)
        if (!address.read(r))
            return false;
    return true;
}

} // namespace

// Text that is valid UTF-8 as a whole is kept; otherwise each byte is read as Windows-1252. A lone
// byte E9 is not valid UTF-8, so it becomes U+00E9, written C3 A9. Both paths drop control
// characters, so the result passes isCleanUtf8().
std::string textToUtf8(std::string_view text) {
    std::string out;
    if (isValidUtf8(text)) {
        for (std::size_t i = 0; i < text.size();) {
            const std::size_t start = i;
            const char32_t c = *nextUtf8(text, i);
            if (!isControl(c))
                out.append(text.substr(start, i - start));
        }
        return out;
    }
    for (const char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        // Only 0x80 to 0x9F need the table; from 0xA0 up the byte equals the code point. A 0 from
        // the table is dropped below.
        const char32_t c = (b >= 0x80 && b < 0xA0) ? kCp1252High[b - 0x80] : b;
        if (c != 0 && !isControl(c))
            appendUtf8(out, c);
    }
    return out;
}

bool isCleanUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = nextUtf8(text, i);
        if (!c || isControl(*c))
            return false;
    }
    return true;
}

// What the set does not choose keeps its default in ComputerSettings.
ComputerSettings settingsForComputer(const CSet& set, const CComputer& computer) {
    ComputerSettings s;
    if (choice::index(set.fCompName) != 0) {
        s.computerName = fieldText(computer.szName);
        s.hostName = fieldText(computer.szHostName);
        if (s.hostName.empty())
            s.hostName = s.computerName;
    }
    // Without a name to join, membership keeps its default, whatever nMemberOf says.
    if (!set.szMemberOf.empty()) {
        // "Not chosen" shows as a workgroup on the set's page.
        s.membership = set.nMemberOf == 1 ? ComputerSettings::Membership::Domain
                                          : ComputerSettings::Membership::Workgroup;
        s.memberOf = fieldText(set.szMemberOf);
    }
    switch (choice::index(set.fTcpIp)) {
    // Address, netmask, gateway and DNS domain are not copied for DHCP; the DNS and WINS servers
    // are.
    case 1:
        s.tcpIp = ComputerSettings::TcpIp::Dhcp;
        s.dns = set.ipDns;
        s.wins = set.ipWins;
        break;
    case 2:
        s.tcpIp = ComputerSettings::TcpIp::Static;
        s.address = computer.netAddr;
        s.netmask = set.ipNetmask;
        s.gateway = set.ipGateway;
        s.dns = set.ipDns;
        s.wins = set.ipWins;
        s.dnsDomain = fieldText(set.szTcpDomain);
        break;
    default:
        break;
    }
    if (choice::index(set.fLicensing) == 1) {
        s.owner = fieldText(computer.szUserName);
        s.organisation = fieldText(computer.szCompany);
        s.productKey = fieldText(computer.szProductId);
    }
    return s;
}

std::optional<std::string> encodeComputerSettings(const ComputerSettings& s, std::string* error) {
    // This limit is in bytes and protects the length byte; the decoder's own limits count
    // characters.
    for (const std::string* text : {&s.computerName, &s.hostName, &s.memberOf, &s.dnsDomain,
                                    &s.owner, &s.organisation, &s.productKey})
        if (text->size() > 255) {
            if (error)
                *error = "computer settings: a text of " + std::to_string(text->size()) +
                         " bytes does not fit the record";
            return std::nullopt;
        }
    ByteWriter w;
    w.u8(computer_settings_record::kVersion);
    writeSettingsText(w, s.computerName);
    writeSettingsText(w, s.hostName);
    // The enumerator's number goes into the record, so renumbering the enum would change what
    // existing records mean.
    w.u8(static_cast<std::uint8_t>(s.membership));
    writeSettingsText(w, s.memberOf);
    w.u8(static_cast<std::uint8_t>(s.tcpIp));
    s.address.write(w);
    s.netmask.write(w);
    s.gateway.write(w);
    for (const auto& a : s.dns)
        a.write(w);
    for (const auto& a : s.wins)
        a.write(w);
    writeSettingsText(w, s.dnsDomain);
    writeSettingsText(w, s.owner);
    writeSettingsText(w, s.organisation);
    writeSettingsText(w, s.productKey);
    // What the client would refuse is refused here, where the sender sees it.
    std::string record = w.take();
    // The decoded value is dropped; only success and the error text matter.
    if (!decodeComputerSettings(
            {reinterpret_cast<const std::uint8_t*>(record.data()), record.size()}, error))
        return std::nullopt;
    return record;
}

std::optional<ComputerSettings> decodeComputerSettings(std::span<const std::uint8_t> bytes,
                                                       std::string* error) {
    auto fail = [&](std::string why) -> std::optional<ComputerSettings> {
        if (error)
            *error = "computer settings: " + why;
        return std::nullopt;
    };
    if (bytes.size() > computer_settings_record::kMaxSize)
        return fail("record of " + std::to_string(bytes.size()) + " bytes, at most " +
                    std::to_string(computer_settings_record::kMaxSize) + " expected");
    ByteReader r(bytes);
    std::uint8_t version = 0;
    if (!r.u8(version))
        return fail("empty record");
    if (version != computer_settings_record::kVersion)
        return fail("version " + std::to_string(version) + ", 1 expected");

    ComputerSettings s;
    std::string why;
    constexpr std::size_t kText = ComputerSettings::kMaxText;
    std::uint8_t membership = 0, tcpIp = 0;
    if (!readSettingsText(r, ComputerSettings::kMaxComputerName, "computer name", s.computerName,
                          &why) ||
        !readSettingsText(r, kText, "host name", s.hostName, &why))
        return fail(why);
    if (!r.u8(membership))
        return fail("membership is cut short");
    // Tested before the cast, so a number beyond the known choices never becomes an enum value.
    if (membership > 2)
        return fail("membership choice " + std::to_string(membership) + " is unknown");
    s.membership = static_cast<ComputerSettings::Membership>(membership);
    if (!readSettingsText(r, kText, "workgroup or domain", s.memberOf, &why))
        return fail(why);
    if (!r.u8(tcpIp))
        return fail("TCP/IP choice is cut short");
    if (tcpIp > 2)
        return fail("TCP/IP choice " + std::to_string(tcpIp) + " is unknown");
    s.tcpIp = static_cast<ComputerSettings::TcpIp>(tcpIp);
    if (!s.address.read(r) || !s.netmask.read(r) || !s.gateway.read(r) ||
        !readSettingsAddresses(r, s.dns) || !readSettingsAddresses(r, s.wins))
        return fail("addresses are cut short");
    if (!readSettingsText(r, kText, "DNS domain", s.dnsDomain, &why) ||
        !readSettingsText(r, kText, "owner", s.owner, &why) ||
        !readSettingsText(r, kText, "organisation", s.organisation, &why) ||
        !readSettingsText(r, kText, "product key", s.productKey, &why))
        return fail(why);
    // Leftover bytes mean that the sender used another layout, so the record is refused, not
    // partly accepted.
    if (!r.atEnd())
        return fail(std::to_string(r.remaining()) + " bytes after the record");
    return s;
}

} // namespace obrix
