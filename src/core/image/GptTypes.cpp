/*
 * Converts partition type GUIDs between text and their 16 stored bytes, and finds a name and an
 * MBR type byte for them. The lookup parses the text of each table entry and compares it in stored
 * form, the form a segment carries. PartitionTypeName joins this with the content codes: it first
 * asks whether the root is a GPT disk, then picks one of the two naming schemes.
 */
#include "image/GptTypes.h"

#include "base/HexDigits.h"

#include "image/ContentType.h"
#include "image/Segment.h"

#include <cstdio>
#include <cstring>

namespace obrix {

namespace {

struct KnownGptType {
    const char* guid;
    const char* name;
    std::uint8_t systemId;
};

constexpr KnownGptType kKnownGptTypes[] = {
    {"C12A7328-F81F-11D2-BA4B-00A0C93EC93B", "EFI system", 0xEF},
    {"E3C9E316-0B5C-4DB8-817D-F92DF00215AE", "MS reserved", 0x0C},
    {"EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", "Basic data", 0x07},
    {"DE94BBA4-06D1-4D40-A16A-BFD50179D6AC", "Win recovery", 0x27},
    {"0FC63DAF-8483-4772-8E79-3D69D8477DE4", "Linux fs", 0x83},
    {"4F68BCE3-E8CD-4DB1-96E7-FBCAF984B709", "Linux root", 0x83},
    {"0657FD6D-A4AB-43C4-84E5-0933C84B4F4F", "Linux swap", 0x82},
    {"E6D6D379-F507-44C2-A23C-238F2A3DF928", "Linux LVM", 0x8E},
    {"A19D880F-05FC-4D3B-A006-743F0F84911E", "Linux RAID", 0xFD},
    {"21686148-6449-6E6F-744E-656564454649", "BIOS boot", 0xEF},
};

} // namespace

std::array<std::uint8_t, 16> gptGuidFromText(std::string_view t) {
    std::array<std::uint8_t, 16> out{};
    if (t.size() != 36 || t[8] != '-' || t[13] != '-' || t[18] != '-' || t[23] != '-')
        return {};
    std::uint8_t text[16];
    std::size_t k = 0;
    // Each pass takes two digits as one byte, and the extra step at the end moves past the second
    // digit.
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '-')
            continue;
        const int hi = hexDigitValue(t[i]), lo = i + 1 < t.size() ? hexDigitValue(t[i + 1]) : -1;
        if (hi < 0 || lo < 0 || k >= 16)
            return {};
        text[k++] = std::uint8_t(hi << 4 | lo);
        ++i;
    }
    // The first three groups are stored little-endian.
    static constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    // The group C12A7328 is parsed as C1 2A 73 28 and stored as 28 73 2A C1; the last eight bytes
    // keep their places.
    for (int i = 0; i < 16; ++i)
        out[std::size_t(i)] = text[kOrder[i]];
    return out;
}

// Applies the same byte order in reverse, in capitals; the 36 characters and the null byte fit the
// buffer.
std::string gptGuidText(const std::array<std::uint8_t, 16>& g) {
    char buf[40];
    std::snprintf(buf, sizeof buf,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", g[3],
                  g[2], g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13],
                  g[14], g[15]);
    return buf;
}

// The name returned points to a string literal, so it stays valid after the call.
GptTypeInfo gptTypeOf(const std::array<std::uint8_t, 16>& typeGuid) {
    for (const KnownGptType& k : kKnownGptTypes)
        if (gptGuidFromText(k.guid) == typeGuid)
            return {k.name, k.systemId};
    return {"GPT data", kGptDiskSystemId};
}

// The ID alone is not enough, because gptTypeOf also gives 0xEE for a partition of unknown type.
bool IsGptDisk(const Segment& root) {
    return root.contentType == kTypeContainer && root.bSystemID == kGptDiskSystemId;
}

std::string PartitionTypeName(const Segment& root, const Segment& s, int code) {
    // Only direct children of the root are named by GUID, and for them the code argument is
    // ignored.
    if (IsGptDisk(root) && s.nLevel == 1) {
        std::array<std::uint8_t, 16> type{};
        // The type GUID is the first 16 bytes of engine data B.
        std::memcpy(type.data(), s.abEngineDataB.data(), 16);
        return std::string(gptTypeOf(type).name);
    }
    return std::string(ContentTypeName(code));
}

} // namespace obrix
