/*
 * Tests finding the marker in a program file and rewriting the stamp area that directly follows
 * it. findStampMarker reads through a ReadAt function, so memoryReader can serve a vector and
 * imitate short reads. rewritePasswordStamp works on an open descriptor: it finds the marker,
 * checks the old password against the area if one is set, and then replaces the area. The
 * StampRewrite fixture remembers where it put the area, so writeProgram must run before area().
 */
#include "remote/PasswordArea.h"
#include "remote/PasswordStampFile.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace obrix {
namespace {

// Returns 0 at or past the end, like a read at end of file, and otherwise at most maxChunk bytes.
// The vector is captured by reference and must outlive the reader.
ReadAt memoryReader(const std::vector<std::uint8_t>& bytes, std::size_t maxChunk = SIZE_MAX) {
    return [&bytes, maxChunk](std::uint64_t offset, std::span<std::uint8_t> buf) -> std::ptrdiff_t {
        if (offset >= bytes.size())
            return 0;
        // The check above keeps the subtraction from wrapping. With 10,000 bytes, offset 9,996, a
        // buffer of 1,024 and chunks of 7, the result is 4.
        std::size_t n = std::min({buf.size(), bytes.size() - offset, maxChunk});
        std::memcpy(buf.data(), bytes.data() + offset, n);
        return static_cast<std::ptrdiff_t>(n);
    };
}

// The marker must fit, so at plus its 21 bytes may not exceed size; 9,979 in a file of 10,000 is
// the last place that works.
std::vector<std::uint8_t> fileWithMarkerAt(std::size_t size, std::size_t at) {
    std::vector<std::uint8_t> bytes(size, 0x90);
    auto marker = stampMarker();
    std::copy(marker.begin(), marker.end(), bytes.begin() + at);
    return bytes;
}

TEST(StampMarkerSearch, FindsTheMarkerWhereverItLies) {
    // Piece boundaries lie at multiples of 1004 (1024 with 20 bytes overlap).
    for (std::size_t at :
         {0u, 1u, 1003u, 1004u, 1010u, 1023u - 20u, 1024u - 10u, 2008u - 1u, 2008u, 5000u, 9979u}) {
        // The overlap of 20 is one less than the marker's 21 bytes. A marker at 1003 ends at 1023,
        // the last byte of the first piece; one at 1004 ends at 1024 and is whole only in the
        // second piece, which starts at 1004.
        SCOPED_TRACE("marker at " + std::to_string(at));
        auto bytes = fileWithMarkerAt(10000, at);
        // Chunks of 7 are shorter than the marker, so the search must join several reads before it
        // compares.
        for (std::size_t chunk : {SIZE_MAX, std::size_t{7}}) {
            SCOPED_TRACE(chunk == SIZE_MAX ? "read whole" : "read in chunks of 7");
            auto found = findStampMarker(memoryReader(bytes, chunk), stampMarker());
            ASSERT_FALSE(found.readError);
            ASSERT_TRUE(found.offset);
            EXPECT_EQ(*found.offset, at);
        }
    }
}

TEST(StampMarkerSearch, FirstMarkerWinsAndPartialOnesDoNot) {
    auto bytes = fileWithMarkerAt(4000, 3000);
    auto marker = stampMarker();
    // A marker cut short at a piece boundary, then a whole one.
    std::copy(marker.begin(), marker.end() - 1, bytes.begin() + 1000);
    // The cut marker fills 1000 to 1019, across the start of the second piece at 1004, and a
    // filler byte follows it. Accepting a partial match would give 1000.
    auto found = findStampMarker(memoryReader(bytes), marker);
    ASSERT_TRUE(found.offset);
    EXPECT_EQ(*found.offset, 3000u);
}

TEST(StampMarkerSearch, ReportsMissingMarkerAndReadErrors) {
    std::vector<std::uint8_t> none(3000, 0x41);
    auto found = findStampMarker(memoryReader(none), stampMarker());
    EXPECT_FALSE(found.readError);
    EXPECT_FALSE(found.offset);

    std::vector<std::uint8_t> empty;
    EXPECT_FALSE(findStampMarker(memoryReader(empty), stampMarker()).offset);

    // Reads below 1024 succeed and a later one fails, so an error partway through must not be
    // taken for the end of the file.
    auto failing = [](std::uint64_t offset, std::span<std::uint8_t> buf) -> std::ptrdiff_t {
        return offset < 1024 ? static_cast<std::ptrdiff_t>(buf.size()) : -1;
    };
    EXPECT_TRUE(findStampMarker(failing, stampMarker()).readError);
}

class StampRewrite : public ::testing::Test {
protected:
    void writeProgram(const StampArea& area, std::size_t at = 1500) {
        auto bytes = fileWithMarkerAt(4096, at);
        std::copy(area.begin(), area.end(), bytes.begin() + at + kStampMarkerSize);
        // With the default place this is 1500 + 21 = 1521; area() reads from here without
        // searching, so it does not depend on the code under test.
        m_areaOffset = at + kStampMarkerSize;
        dir.write("program", std::string(bytes.begin(), bytes.end()));
    }
    StampOutcome rewrite(std::string_view oldPw, std::string_view newPw) {
        int fd = ::open((dir / "program").c_str(), O_RDWR);
        // A function that returns a value cannot use the ASSERT macros, so a failed open is
        // recorded and the call goes on.
        EXPECT_GE(fd, 0);
        auto outcome = rewritePasswordStamp(fd, oldPw, newPw);
        ::close(fd);
        return outcome;
    }
    StampArea area() const {
        auto text = dir.read("program");
        StampArea a{};
        std::memcpy(a.data(), text.data() + m_areaOffset, a.size());
        return a;
    }
    test::TempDir dir;
    std::size_t m_areaOffset = 0;
};

TEST_F(StampRewrite, SetChangeAndClearThePassword) {
    writeProgram(noPasswordPattern());
    const auto before = dir.read("program");
    // Without a password the old one is not looked at.
    EXPECT_EQ(rewrite("ignored", "first"), StampOutcome::Success);
    EXPECT_TRUE(PasswordArea(area()).checkPassword("first"));

    // The old password differs only in the case of its first letter; the refusal must leave the
    // stored digest as it was.
    EXPECT_EQ(rewrite("First", "second"), StampOutcome::InvalidPassword);
    EXPECT_TRUE(PasswordArea(area()).checkPassword("first"));

    EXPECT_EQ(rewrite("first", "second"), StampOutcome::Success);
    EXPECT_TRUE(PasswordArea(area()).checkPassword("second"));

    // An empty new password clears the stamp: the area gets the no-password pattern, not a digest
    // of the empty text.
    EXPECT_EQ(rewrite("second", ""), StampOutcome::Success);
    EXPECT_TRUE(isNoPasswordPattern(area()));
    // Only the area changed, and it is back as built.
    EXPECT_EQ(dir.read("program"), before);
}

TEST_F(StampRewrite, FileWithoutMarkerOrAreaIsReported) {
    dir.write("program", std::string(5000, 'x'));
    EXPECT_EQ(rewrite("", "pw"), StampOutcome::NoMarker);

    // The marker at the very end with no room for the area.
    auto bytes = fileWithMarkerAt(100, 100 - kStampMarkerSize);
    // The marker starts at 79 and ends with the file at 100, so it is found but the area cannot be
    // read. The file must not be extended to make room.
    dir.write("program", std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(rewrite("", "pw"), StampOutcome::ReadError);
    EXPECT_EQ(dir.read("program"), std::string(bytes.begin(), bytes.end()));
}

TEST_F(StampRewrite, ReadOnlyDescriptorGivesWriteError) {
    writeProgram(noPasswordPattern());
    int fd = ::open((dir / "program").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // Searching and reading work on this descriptor, so the call gets as far as the write before
    // it fails.
    EXPECT_EQ(rewritePasswordStamp(fd, "", "pw"), StampOutcome::WriteError);
    ::close(fd);
    EXPECT_TRUE(isNoPasswordPattern(area()));
}

TEST(StampOutcomeText, TheFiveTexts) {
    EXPECT_EQ(stampOutcomeText(StampOutcome::Success), "Success.");
    EXPECT_EQ(stampOutcomeText(StampOutcome::ReadError), "Error reading file.");
    EXPECT_EQ(stampOutcomeText(StampOutcome::WriteError), "Error writing to file.");
    EXPECT_EQ(stampOutcomeText(StampOutcome::NoMarker), "Error: File does not contain password.");
    EXPECT_EQ(stampOutcomeText(StampOutcome::InvalidPassword), "Invalid Password.");
}

} // namespace
} // namespace obrix
