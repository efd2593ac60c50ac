/*
 * Checks two ways of preparing text from elsewhere for display: escaping bytes outside plain
 * printable ASCII, and shortening a message to a given size at a word end.
 */
#include "base/FixedText.h"
#include "base/PrintableText.h"

#include <gtest/gtest.h>

namespace obrix {
namespace {

// The backslash is escaped too, so text that already contains \x0A cannot be mistaken for an
// escaped line feed.
TEST(PrintableText, EscapesEverythingThatCouldSteerATerminalOrStartALine) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"Restored 5 bytes", "Restored 5 bytes"},
        {"a\nimaging: forged", "a\\x0Aimaging: forged"},
        {"\x1b[2J\r", "\\x1B[2J\\x0D"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"back\\slash", "back\\x5Cslash"},
        {"\xc3\xa9\x9b\x7f", "\\xC3\\xA9\\x9B\\x7F"}, // C1 controls, DEL, and UTF-8 alike
    };
    for (const auto& c : cases)
        EXPECT_EQ(printableText(c.in), c.out) << c.out;
}

TEST(ShortenedOnWord, FitsTheFieldAndEndsOnAWord) {
    const std::string reason = "Disk too small for the image: 512 MB needed for partition 2, "
                               "256 MB present on /dev/sda";
    const std::string shortened = shortenedOnWord(reason, 79);
    EXPECT_LE(shortened.size(), 79u);
    EXPECT_EQ(shortened,
              "Disk too small for the image: 512 MB needed for partition 2, 256 MB present...");
    // The dots count towards the limit: 17 leaves 14 for text, so "word boundary" fits whole. A
    // single long word is cut inside, 7 + 3 = 10, and a limit of 3 leaves no room for dots.
    const struct {
        std::string in;
        std::size_t max;
        std::string out;
    } cases[] = {
        {"fits exactly", 12, "fits exactly"},
        {"short", 79, "short"},
        {"word boundary right at the edge", 17, "word boundary..."},
        {"Averyveryverylongwordwithoutanyspace", 10, "Averyve..."},
        {"abc def", 3, "abc"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shortenedOnWord(c.in, c.max), c.out) << c.in;
        EXPECT_LE(shortenedOnWord(c.in, c.max).size(), c.max);
    }
}

} // namespace
} // namespace obrix
