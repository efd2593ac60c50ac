/*
 * Checks the little-endian byte writer and the bounded reader that takes its output apart, and the
 * fixed-size text field with its case-insensitive comparison. The reader's failure is sticky:
 * after one read past the end later reads fail too, so a caller can chain reads and test once.
 */
#include "base/ByteStream.h"
#include "base/FixedText.h"

#include <gtest/gtest.h>

#include <array>

namespace obrix {
namespace {

TEST(ByteStream, WritesLittleEndianAndReadsBack) {
    ByteWriter w;
    w.u8(0x01);
    w.u16(0x0302);
    w.u32(0x07060504);
    w.i16(-2);
    w.i32(-3);
    // 1 + 2 + 4 + 2 + 4 = 13 bytes. The negative values are in two's complement, low byte first:
    // -2 is FE FF and -3 is FD FF FF FF.
    const std::string expected("\x01\x02\x03\x04\x05\x06\x07\xfe\xff\xfd\xff\xff\xff", 13);
    EXPECT_EQ(w.buffer(), expected);

    ByteReader r(w.buffer().data(), w.size());
    std::uint8_t a;
    std::uint16_t b;
    std::uint32_t c;
    std::int16_t d;
    std::int32_t e;
    ASSERT_TRUE(r.u8(a) && r.u16(b) && r.u32(c) && r.i16(d) && r.i32(e));
    EXPECT_EQ(a, 0x01);
    EXPECT_EQ(b, 0x0302);
    EXPECT_EQ(c, 0x07060504u);
    EXPECT_EQ(d, -2);
    EXPECT_EQ(e, -3);
    EXPECT_TRUE(r.atEnd());
    EXPECT_FALSE(r.failed());
}

TEST(ByteStream, ShortReadFailsForGoodAndLeavesTheFieldAlone) {
    const std::uint8_t data[3] = {1, 2, 3};
    ByteReader r(data, sizeof data);
    std::uint32_t v = 42;
    EXPECT_FALSE(r.u32(v));
    EXPECT_EQ(v, 42u);
    EXPECT_TRUE(r.failed());
    // One byte would fit in the three that are there, so only the earlier failure can stop this
    // read.
    std::uint8_t b = 0;
    EXPECT_FALSE(r.u8(b)) << "a failed reader stays failed";
}

TEST(ByteStream, CanHoldGuardsAnnouncedCounts) {
    const std::uint8_t data[10] = {};
    ByteReader r(data, sizeof data);
    // Two items of five bytes fill the ten exactly; three would need 15. The huge count must be
    // refused as well, without its product wrapping round to something small.
    EXPECT_TRUE(r.canHold(2, 5));
    EXPECT_FALSE(r.canHold(3, 5));
    EXPECT_FALSE(r.canHold(0xFFFFFFFFull, 404));
    EXPECT_TRUE(r.canHoldBytes(10));
    EXPECT_FALSE(r.canHoldBytes(11));
}

TEST(ByteStream, PartIsCheckedOnceAndHoldsItsReadsWithin) {
    const std::uint8_t data[7] = {1, 2, 3, 4, 5, 6, 7};
    ByteReader r(data, sizeof data);
    ByteReader head = r.part(3);
    std::array<std::uint8_t, 2> two{};
    std::uint8_t b = 0;
    ASSERT_TRUE(head.ok() && head.bytes(two) && head.u8(b));
    EXPECT_EQ(two, (std::array<std::uint8_t, 2>{1, 2}));
    EXPECT_EQ(b, 3);
    EXPECT_FALSE(head.u8(b)) << "a part ends where it was cut, not where the data does";
    // Cutting the part moved the outer reader past all three bytes, and the failed read inside the
    // part did not affect it.
    EXPECT_EQ(r.position(), 3u);

    std::uint32_t v = 42;
    // Only four of the seven bytes are left, so a part of five cannot be cut.
    ByteReader tooLong = r.part(5);
    EXPECT_TRUE(tooLong.failed());
    EXPECT_FALSE(tooLong.u32(v));
    EXPECT_EQ(v, 42u);
    EXPECT_TRUE(r.failed()) << "a part that is not all there fails its reader too";
    EXPECT_TRUE(r.part(0).failed());
}

TEST(FixedText, KeepsWithinItsBytesAndReportsCuts) {
    FixedText<8> t;
    EXPECT_TRUE(t.assign("ABCDEFG"));
    EXPECT_EQ(t.view(), "ABCDEFG");
    EXPECT_FALSE(t.assign("ABCDEFGH")) << "the eighth byte is the terminator";
    EXPECT_EQ(t.view(), "ABCDEFG");
    EXPECT_TRUE(t.assign("AB"));
    EXPECT_EQ(t.bytes[2], '\0');
    EXPECT_EQ(t.bytes[7], '\0') << "the rest is zero-filled";

    // A field read from a file without a terminator is bounded by its size.
    t.bytes.fill('x');
    // With no terminator in the field, the view must stop at its eight bytes and not run on.
    EXPECT_EQ(t.view().size(), 8u);
}

TEST(FixedText, CaseInsensitiveComparison) {
    EXPECT_TRUE(equalsNoCase("Images\\A.IMG", "images\\a.img"));
    EXPECT_FALSE(equalsNoCase("a", "ab"));
    EXPECT_FALSE(equalsNoCase("a", "b"));
}

} // namespace
} // namespace obrix
