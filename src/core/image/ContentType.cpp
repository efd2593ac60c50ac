/*
 * Turns content codes, block counts and stored calendar fields into display texts and yes/no
 * answers. The functions share no changing state and can be called in any order: the name lookup
 * reads three constant tables, and each formatter builds its text in a local buffer with a bounded
 * call. Numbers read from an image can be out of range, so the code lookups, the size conversion
 * and the date formatters each have a defined answer for them.
 */
#include "image/ContentType.h"

#include <cstdio>
#include <ctime>

namespace obrix {

namespace {

// The index is the code itself, so entries must not move: the unused places 15 to 22 keep FAT12
// inside a container at 3 + 20 = 23 and HPFS at 8 + 20 = 28.
constexpr std::string_view kNames[] = {
    "RAW   ",    "BOOTRC",   "PARTAB",    "FAT12 ",   "FAT16 ",   "VFAT  ", "FAT32 ", "NTFS  ",
    "HPFS  ",    "BTMGR ",   "CPQSYS",    "BTWRK ",   "FREE  ",   "CONTNR", "NETWRE", "Unused",
    "Unused",    "Unused",   "Unused",    "Unused",   "Unused",   "Unused", "Unused", "FAT12 ext",
    "FAT16 ext", "VFAT ext", "FAT32 ext", "NTFS ext", "HPFS ext",
};
// Codes 29 to 34: boot manager, system, BTWRK, free, container and NetWare
// inside a container.
constexpr std::string_view kExtNames[] = {
    "BTMGR ext", "CPQSYS ext", "BTWRK ext", "FREE ext", "CONTNR ext", "NETWRE ext",
};
// Codes 40 to 44: the GPT areas and the Linux file systems.
constexpr std::string_view kNewNames[] = {
    "GPTHDR", "GPTBAK", "EXTFS ", "SWAP  ", "WHOLE ",
};

} // namespace

std::string_view ContentTypeName(int code) {
    if (code >= 0 && code < int(std::size(kNames)))
        return kNames[code];
    // Code 33 gives index 4, "CONTNR ext": container 13 plus the offset 20.
    if (code >= 29 && code <= 34)
        return kExtNames[code - 29];
    if (code >= kTypeGptHeader && code <= kTypeWhole)
        return kNewNames[code - kTypeGptHeader];
    return "Unknown";
}

// Works by exclusion and knows only plain codes: 33, a container's code with the offset added,
// reaches the default and counts as listed.
bool IsListedType(int code) {
    switch (code) {
    case kTypeRaw:
    case kTypeBootRecord:
    case kTypePartitionTable:
    case kTypeFree:
    case kTypeContainer:
    case kTypeGptHeader:
    case kTypeGptBackup:
        return false;
    default:
        return true;
    }
}

// Works by inclusion, so an unknown code gives false, and so does 23, FAT12 with the container
// offset added.
bool IsResizableType(int code) {
    switch (code) {
    case kTypeFat12:
    case kTypeFat16:
    case kTypeVfat:
    case kTypeFat32:
    case kTypeBtwrk:
    case kTypeContainer:
    case kTypeExtFs:
    case kTypeSwap:
        return true;
    default:
        return false;
    }
}

std::int32_t BlocksToMB(std::int64_t blocks) {
    // With 512-byte blocks this is blocks / 2048: 5000 blocks give 2.44, which the cast cuts to 2.
    const double mb = double(blocks) / 1048576.0 * 512.0;
    // Every value of 64-bit blocks fits: |mb| < 2^54 / 2^11.
    const auto whole = static_cast<std::int64_t>(mb);
    // The cast cuts towards zero, so anything from -2047 to 2047 blocks ends up as 1.
    if (whole == 0)
        return 1;
    if (whole > INT32_MAX)
        return INT32_MAX;
    if (whole < INT32_MIN)
        return INT32_MIN;
    return static_cast<std::int32_t>(whole);
}

std::string formatSizeMB(std::uint16_t megabytes) {
    char text[32];
    // 901 already takes the second form and shows as "0.9 GB"; 1536 shows as "1.5 GB".
    if (megabytes <= 900)
        std::snprintf(text, sizeof text, "%d MB", int(megabytes));
    else
        std::snprintf(text, sizeof text, "%.1f GB", double(megabytes) / 1024.0);
    return text;
}

std::string formatPercent(int percent) {
    char text[16];
    std::snprintf(text, sizeof text, "%d%%", percent);
    return text;
}

std::string formatTypeText(std::string_view name, std::uint8_t systemId) {
    char text[64];
    // A string_view need not end in a null byte, so its length is passed as the precision. Padding
    // in the name stays.
    std::snprintf(text, sizeof text, "%.*s (0x%02x)", int(name.size()), name.data(),
                  unsigned(systemId));
    return text;
}

std::string formatCreationTime(const std::array<std::int32_t, 9>& tm) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The numbers follow the order of struct tm: index 4 is the month counted from 0, index 6 the
    // weekday counted from Sunday.
    const std::int32_t wday = tm[6];
    const std::int32_t mon = tm[4];
    const char* day = wday >= 0 && wday < 7 ? kDays[wday] : "???";
    const char* month = mon >= 0 && mon < 12 ? kMonths[mon] : "???";
    char text[96];
    // The year is widened before 1900 is added, so even INT32_MAX does not overflow.
    std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %lld\n", day, month, int(tm[3]),
                  int(tm[2]), int(tm[1]), int(tm[0]), static_cast<long long>(tm[5]) + 1900);
    return text;
}

// The year field counts from 1900, so the limits -1900 and 8099 admit the years 0 to 9999.
std::string formatCreationDate(const std::array<std::int32_t, 9>& t) {
    // A damaged image can hold any numbers; strftime gets only valid ones.
    if (t[0] < 0 || t[0] > 61 || t[1] < 0 || t[1] > 59 || t[2] < 0 || t[2] > 23 || t[3] < 1 ||
        t[3] > 31 || t[4] < 0 || t[4] > 11 || t[5] < -1900 || t[5] > 8099 || t[6] < 0 || t[6] > 6)
        return {};
    std::tm tm{};
    tm.tm_sec = t[0];
    tm.tm_min = t[1];
    tm.tm_hour = t[2];
    tm.tm_mday = t[3];
    tm.tm_mon = t[4];
    tm.tm_year = t[5];
    tm.tm_wday = t[6];
    // The format does not print the day of the year, so a bad one is replaced by 0 instead of
    // rejecting the date.
    tm.tm_yday = t[7] >= 0 && t[7] <= 365 ? t[7] : 0;
    tm.tm_isdst = t[8] > 0 ? 1 : 0;
    char buf[64];
    const std::size_t n = std::strftime(buf, sizeof buf, "%a, %b %d, %Y %I:%M %p", &tm);
    return std::string(buf, n);
}

} // namespace obrix
