/*
 * Runs both file handles against real files in a temporary directory and checks the numeric code
 * that each call returns. A handle keeps its first error and repeats it, so the order of calls
 * within a test matters. The compressed handle puts a 561-byte header before the data, then either
 * passes bytes straight through or frames them as blocks. Its tests first write a file with the
 * handle itself, or build one byte by byte, and then read it back whole, cut or altered.
 */
#include "image/CompressedFileHandle.h"
#include "image/ImageErrors.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>
#include <random>
#include <string>

namespace obrix {
namespace {

using test::TempDir;

// An error on an open handle, or from a failed Open, stays and answers the later calls until the
// next Open. Close returns the kept error as well, so a caller can check once at the end.
TEST(BasicFileHandle, ErrorCodesAndStickyRules) {
    TempDir dir;
    const std::string path = (dir / "plain.bin").string();

    BasicFileHandle closed;
    EXPECT_EQ(closed.error(), 11);
    char buf[8];
    // Starts at 99 so that the check below shows the count being set to 0 even when the read
    // fails.
    std::uint16_t count = 99;
    EXPECT_EQ(closed.Read(buf, 8, &count), 11);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(closed.Close(), 11);

    BasicFileHandle h;
    EXPECT_EQ(h.Open(path, 0), 13);
    EXPECT_EQ(h.Open(path, BasicFileHandle::kModeRead | BasicFileHandle::kModeTruncate), 13);
    EXPECT_EQ(h.Open((dir / "missing").string(), BasicFileHandle::kModeRead), 12);
    EXPECT_EQ(h.Read(buf, 8, &count), 12) << "the failed open stays sticky";

    // A new Open drops the 12 kept from the failed one; without that a handle could not be used
    // again.
    EXPECT_EQ(h.Open(path, BasicFileHandle::kModeWrite), 0);
    EXPECT_EQ(h.Write("abcdef", 6), 0);
    EXPECT_EQ(h.Close(), 0);
    EXPECT_EQ(h.Write("x", 1), 11) << "closed: not kept";
    // The write after Close was answered with 11 but left the stored error at 0, whereas a handle
    // that was never opened has 11 stored from the start.
    EXPECT_EQ(h.error(), 0);

    EXPECT_EQ(h.Open(path, BasicFileHandle::kModeRead), 0);
    EXPECT_EQ(h.Read(buf, 8, &count), 0) << "the end of the file is not an error";
    EXPECT_EQ(count, 6);
    EXPECT_EQ(std::string(buf, 6), "abcdef");
    EXPECT_EQ(h.Read(buf, 8, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(h.Write("x", 1), 17) << "write on a read-only file";
    EXPECT_EQ(h.Read(buf, 8, &count), 17) << "sticky";
    EXPECT_EQ(h.Close(), 17);

    EXPECT_THROW(BasicFileHandle((dir / "missing").string(), BasicFileHandle::kModeRead),
                 Open_Failure);
    BasicFileHandle direct(path, BasicFileHandle::kModeRead);
    EXPECT_EQ(direct.error(), 0);
}

TEST(BasicFileHandle, NeverOpensWhatIsNotARegularFile) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "image.img").c_str(), 0600), 0);
    // Nobody is at the FIFO's other end: a blocking open would never return.
    for (int mode : {BasicFileHandle::kModeRead, BasicFileHandle::kModeWrite,
                     BasicFileHandle::kModeRead | BasicFileHandle::kModeWrite}) {
        SCOPED_TRACE(mode);
        // A plain open of /dev/zero succeeds at once, so only a look at the file type can turn it
        // down. A directory, too, can be opened for reading on POSIX systems.
        for (const std::string& path : {(dir / "image.img").string(), dir.path().string(),
                                       std::string("/dev/zero")}) {
            BasicFileHandle h;
            EXPECT_EQ(h.Open(path, mode), kErrOpenFailed) << path;
        }
    }
}

TEST(BasicFileHandle, WriteModeTruncatesOnlyWhenAsked) {
    TempDir dir;
    const std::string path = (dir / "f").string();
    dir.write("f", "0123456789");
    BasicFileHandle h;
    ASSERT_EQ(h.Open(path, BasicFileHandle::kModeWrite), 0);
    h.Write("ab", 2);
    h.Close();
    // Without the truncate flag the two bytes replace the first two digits and the other eight
    // stay.
    EXPECT_EQ(dir.read("f"), "ab23456789");
    ASSERT_EQ(h.Open(path, BasicFileHandle::kModeWrite | BasicFileHandle::kModeTruncate), 0);
    h.Write("ab", 2);
    h.Close();
    EXPECT_EQ(dir.read("f"), "ab");
}

// Gives bytes that compress in part: about one in seven is a random value and the others are one
// of the letters a to d. The same seed gives the same bytes, so a failure can be repeated.
std::string noise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(rng() % 7 == 0 ? rng() : 'a' + rng() % 4);
    return s;
}

// Writes a compressed file: header, a raw stretch, then blocks.
std::string writeCompressed(const std::string& path, const std::string& raw,
                            const std::vector<std::string>& blocks) {
    CompressedFileHandle w;
    CompressedFileHandle::TextBlock text{};
    // Copies the 15 letters without a terminator; the zeros that text was initialised with end the
    // string.
    std::memcpy(text.data(), "Compressed test", 15);
    w.setTextBlock(text);
    w.setCompressionType(CompressedFileHandle::kTypeLzs);
    EXPECT_EQ(w.Open(path, BasicFileHandle::kModeWrite | BasicFileHandle::kModeTruncate), 0);
    // Raw mode writes the bytes as they are, without block framing. It must be off again before
    // the blocks are written, and a reader has to switch at the same position.
    w.SetRaw(true);
    EXPECT_EQ(w.Write(raw.data(), std::uint16_t(raw.size())), 0);
    w.SetRaw(false);
    std::string all;
    for (const std::string& b : blocks) {
        // The count is a 16-bit value, so a piece may hold at most 65535 bytes; a longer one would
        // be cut by the cast.
        EXPECT_EQ(w.Write(b.data(), std::uint16_t(b.size())), 0);
        all += b;
    }
    EXPECT_EQ(w.Close(), 0);
    return all;
}

TEST(CompressedFileHandle, BlocksRoundTripAcrossReadSizes) {
    TempDir dir;
    const std::string path = (dir / "c.img").string();
    const std::string all =
        writeCompressed(path, "RAWHEAD", {noise(32768, 1), noise(100, 2), noise(65535, 3), "x"});

    CompressedFileHandle r;
    ASSERT_EQ(r.Open(path, BasicFileHandle::kModeRead), 0);
    EXPECT_EQ(std::string(r.textBlock().data()), "Compressed test");
    EXPECT_EQ(r.storedCompressionType(), 2u);
    r.SetRaw(true);
    char head[7];
    std::uint16_t count = 0;
    ASSERT_EQ(r.Read(head, 7, &count), 0);
    EXPECT_EQ(std::string(head, 7), "RAWHEAD");
    r.SetRaw(false);

    std::string back;
    std::mt19937 rng(5);
    std::string buf(65535, '\0');
    // Asks for 1 to 40000 bytes at a time, so reads start and end inside blocks and run across
    // their edges. The request is limited to what is left of the 98404 bytes, so each read must be
    // filled completely.
    while (back.size() < all.size()) {
        const std::uint16_t want =
            std::uint16_t(std::min<std::size_t>(1 + rng() % 40000, all.size() - back.size()));
        ASSERT_EQ(r.Read(buf.data(), want, &count), 0);
        ASSERT_EQ(count, want);
        back.append(buf.data(), count);
    }
    EXPECT_EQ(back, all);
    EXPECT_EQ(r.Read(buf.data(), 1, &count), 19) << "no block header left";
    EXPECT_EQ(count, 0);
    EXPECT_EQ(r.Close(), 19);
}

TEST(CompressedFileHandle, OpenRejectsWrongHeaders) {
    TempDir dir;
    // Builds a 561-byte header: 512 zero bytes of text, three little-endian words of 4 bytes, and
    // 37 zero bytes. The magic therefore ends at byte 516 and the version at byte 520, which is
    // why a file of 515 bytes fails with 49 and one of 516 or 519 bytes with 50.
    auto header = [](std::uint32_t magic, std::uint32_t version, std::uint32_t type) {
        std::string s(512, '\0');
        for (std::uint32_t v : {magic, version, type})
            for (int i = 0; i < 4; ++i)
                s.push_back(char(v >> (8 * i)));
        s.append(4 + 17 + 16, '\0');
        return s;
    };
    const struct {
        const char* name;
        std::string bytes;
        int code;
    } cases[] = {
        {"empty file", "", 49},
        {"older format", header(0xBEEFFEED, 31, 0), 49},
        {"shorter than 516", header(0x13A9EF17, 31, 0).substr(0, 515), 49},
        {"516 bytes", header(0x13A9EF17, 31, 0).substr(0, 516), 50},
        {"519 bytes", header(0x13A9EF17, 31, 0).substr(0, 519), 50},
        {"version 2", header(0x13A9EF17, 2, 0), 50},
        {"version 3", header(0x13A9EF17, 3, 0), 50},
        {"compression 1", header(0x13A9EF17, 31, 1), 71},
        {"compression 3", header(0x13A9EF17, 31, 3), 71},
        {"compression 2", header(0x13A9EF17, 31, 2), 0},
        {"uncompressed", header(0x13A9EF17, 31, 0), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("h.img", c.bytes);
        CompressedFileHandle h;
        EXPECT_EQ(h.Open((dir / "h.img").string(), BasicFileHandle::kModeRead), c.code);
        EXPECT_EQ(h.error(), c.code);
        char b;
        if (c.code != 0) {
            EXPECT_EQ(h.Read(&b, 1), c.code) << "sticky";
        }
    }
    CompressedFileHandle h;
    // The last case left a valid file in h.img, so 13 can come only from asking for reading and
    // writing together.
    EXPECT_EQ(h.Open((dir / "h.img").string(), BasicFileHandle::kModeRead |
                                                   BasicFileHandle::kModeWrite),
              13);
}

TEST(CompressedFileHandle, DamagedBlocksGiveTheirCodes) {
    TempDir dir;
    const std::string path = (dir / "b.img").string();
    writeCompressed(path, "", {"hello hello hello"});
    const std::string good = dir.read("b.img");
    // From here the block has a 4-byte marker, a 4-byte length and the packed bytes. The cases
    // below splice at + 4 and at + 8 to damage one of these fields and keep the rest.
    const std::size_t at = 512 + 49; // first block header
    auto le32 = [](std::uint32_t v) {
        std::string s;
        for (int i = 0; i < 4; ++i)
            s.push_back(char(v >> (8 * i)));
        return s;
    };
    // The code tells where the data stopped: nothing at all where a header should begin gives 19,
    // a header or block that breaks off gives 16. In the last case 17 of the 40 bytes asked for
    // exist, so they are delivered and counted although the call returns 19.
    const struct {
        const char* name;
        std::string bytes;
        int code;
        std::uint16_t delivered;
    } cases[] = {
        {"no block", good.substr(0, at), 19, 0},
        {"partial header", good.substr(0, at + 5), 16, 0},
        {"wrong marker", good.substr(0, at) + le32(0x12345678) + good.substr(at + 4), 18, 0},
        {"length too large", good.substr(0, at + 4) + le32(36869) + good.substr(at + 8), 16, 0},
        {"block cut short", good.substr(0, good.size() - 1), 16, 0},
        {"garbage block", good.substr(0, at + 4) + le32(3) + std::string("\x80\x00\x00", 3), 22, 0},
        {"second block missing", good, 19, 17},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("d.img", c.bytes);
        CompressedFileHandle h;
        ASSERT_EQ(h.Open((dir / "d.img").string(), BasicFileHandle::kModeRead), 0);
        char buf[40];
        std::uint16_t count = 99;
        EXPECT_EQ(h.Read(buf, 40, &count), c.code);
        EXPECT_EQ(count, c.delivered);
        EXPECT_EQ(h.Read(buf, 1, &count), c.code) << "sticky";
        EXPECT_EQ(count, 0);
    }
}

TEST(CompressedFileHandle, WriteModeRejectsUnknownCompression) {
    TempDir dir;
    CompressedFileHandle w;
    w.setCompressionType(1);
    EXPECT_EQ(w.Open((dir / "x.img").string(), BasicFileHandle::kModeWrite), 71);
    // The type is checked before the file is created, so a refused Open leaves nothing behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "x.img"));
}

TEST(CompressedFileHandle, PlainTypeWritesStraightThrough) {
    TempDir dir;
    const std::string path = (dir / "p.img").string();
    CompressedFileHandle w;
    ASSERT_EQ(w.Open(path, BasicFileHandle::kModeWrite), 0);
    EXPECT_EQ(w.Write("data", 4), 0);
    EXPECT_EQ(w.Close(), 0);
    const std::string bytes = dir.read("p.img");
    // With no compression type set, the four bytes follow the header directly, with no marker or
    // length before them: 512 + 49 + 4 = 565 bytes.
    ASSERT_EQ(bytes.size(), 512u + 49 + 4);
    EXPECT_EQ(bytes.substr(512, 4), "\x17\xEF\xA9\x13");
    // The length is given because the string constructor would otherwise stop at the first zero
    // byte.
    EXPECT_EQ(bytes.substr(516, 4), std::string("\x1F\0\0\0", 4));
    EXPECT_EQ(bytes.substr(561), "data");
}

} // namespace
} // namespace obrix
