// The generated cgrom.dat: size, the 8x16 font at 0x3A800 and nothing else.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>
#include <vector>

#include "tests/support/file_bytes.h"

namespace {

// Expected size of the whole image; each test asserts it first, which also keeps glyph() reads
// inside the vector.
constexpr size_t CGROM_BYTES = 786432;
constexpr size_t FONT8X16 = 0x3A800;
constexpr size_t GLYPH_BYTES = 16;

std::vector<uint8_t> read_cgrom() { return file_bytes::read(YANTU_TEST_CGROM); }

// Copies the 16 rows of glyph code starting at FONT8X16 + code * 16; for 'A' (0x41) that is
// 0x3A800 + 0x410 = 0x3AC10. The caller must have checked the image size.
std::array<uint8_t, GLYPH_BYTES> glyph(const std::vector<uint8_t>& rom, int code) {
    std::array<uint8_t, GLYPH_BYTES> rows;
    std::copy_n(rom.begin() + FONT8X16 + code * GLYPH_BYTES, GLYPH_BYTES, rows.begin());
    return rows;
}

TEST(CgromFont, GlyphsSitAtTheFontOffset) {
    std::vector<uint8_t> rom = read_cgrom();
    ASSERT_EQ(rom.size(), CGROM_BYTES);
    struct Case {
        int code;
        std::array<uint8_t, GLYPH_BYTES> rows;
    };
    // Bit 7 is the leftmost pixel; each 5x7 shape row is drawn twice.
    const Case cases[] = {
        {' ', {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {'A', {0, 0x38, 0x38, 0x44, 0x44, 0x44, 0x44, 0x7C, 0x7C, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0}},
        {'1', {0, 0x10, 0x10, 0x30, 0x30, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x38, 0x38, 0}},
        {'_', {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x7C, 0x7C, 0}},
        {0x00, {0, 0x7C, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x7C, 0}},
        {0xFF, {0, 0x7C, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x7C, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(glyph(rom, c.code), c.rows) << "code 0x" << std::hex << c.code;
}

// For the 94 printable codes 0x21 to 0x7E, each glyph must differ from the space glyph and from
// every glyph before it; insert reports a repeat by returning false in .second.
TEST(CgromFont, EveryPrintableCharacterHasItsOwnGlyph) {
    std::vector<uint8_t> rom = read_cgrom();
    ASSERT_EQ(rom.size(), CGROM_BYTES);
    std::set<std::array<uint8_t, GLYPH_BYTES>> seen;
    for (int code = 0x21; code <= 0x7E; ++code) {
        auto rows = glyph(rom, code);
        EXPECT_NE(rows, glyph(rom, ' ')) << "'" << char(code) << "' is blank";
        EXPECT_TRUE(seen.insert(rows).second) << "'" << char(code) << "' looks like another character";
    }
}

TEST(CgromFont, NothingOutsideTheFont) {
    std::vector<uint8_t> rom = read_cgrom();
    ASSERT_EQ(rom.size(), CGROM_BYTES);
    for (size_t i = 0; i < rom.size(); ++i) {
        // The font spans 256 glyphs of 16 bytes, offsets 0x3A800 up to 0x3B800, and is the only
        // place a non-zero byte may be.
        if (i >= FONT8X16 && i < FONT8X16 + 256 * GLYPH_BYTES) continue;
        // ASSERT stops at the first stray byte rather than reporting thousands.
        ASSERT_EQ(rom[i], 0) << "offset 0x" << std::hex << i;
    }
}

}  // namespace
