/*
 * Walks the list of all image errors and checks that each code has a specific text, one that
 * neither falls back to the general wording nor shows the number.
 */
#include "image/ImageErrors.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace obrix {
namespace {

TEST(ImageErrorText, EveryCodeHasWordsOfItsOwn) {
    std::set<std::string> seen;
    for (ImageError code : kAllImageErrors) {
        const std::string text = imageErrorText(code);
        SCOPED_TRACE("code " + std::to_string(int(code)) + ": " + text);
        EXPECT_EQ(text.find("image error"), std::string::npos);
        EXPECT_EQ(text.find(std::to_string(int(code))), std::string::npos);
        // Inserting into the set fails for a text already there, which exposes two codes with the
        // same words.
        EXPECT_TRUE(seen.insert(text).second) << "shared with another code";
    }
    // A code the reader never returns still names itself.
    EXPECT_EQ(imageErrorText(12345), "unknown image error 12345");
}

} // namespace
} // namespace obrix
