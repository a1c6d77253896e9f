// The images yantu_test_rom builds: size, reset vectors at file offset
// 0x10000 (0xFF0000), code right behind them, the lower half and the gaps.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/file_bytes.h"

namespace {

// Reads four bytes most significant first, as the 68000 stores them: bytes 00 FF 00 08 give
// 0xFF0008.
uint32_t be32(const std::vector<uint8_t>& image, size_t offset) {
    return uint32_t(image[offset]) << 24 | uint32_t(image[offset + 1]) << 16 | uint32_t(image[offset + 2]) << 8 |
           image[offset + 3];
}

// The shift works on int after promotion, and the cast keeps the low 16 bits.
uint16_t be16(const std::vector<uint8_t>& image, size_t offset) {
    return uint16_t(image[offset] << 8 | image[offset + 1]);
}

constexpr size_t IPLROM_BYTES = 131072;
constexpr uint32_t IPLROM_BASE = 0xFE0000;
// File offset of the reset vectors: IPLROM_BASE + 0x10000 is address 0xFF0000.
constexpr size_t RESET_VECTORS = 0x10000;
constexpr uint16_t MOVE_TO_SR = 0x46FC;  // move.w #imm,sr: the first instruction of both start-ups

TEST(IplromImage, BareRomKeepsTheVectorsItsSourceGave) {
    std::vector<uint8_t> image = file_bytes::read(TESTROM_VECTORS_IPLROM);
    ASSERT_EQ(image.size(), IPLROM_BYTES);
    EXPECT_EQ(be32(image, RESET_VECTORS), uint32_t(TEST_INITIAL_SSP)) << "initial SSP";
    // 0xFF0008 lies just past the two 4-byte vectors, so execution begins right behind them.
    EXPECT_EQ(be32(image, RESET_VECTORS + 4), 0xFF0008u) << "initial PC: the first code after the vectors";
    EXPECT_EQ(be16(image, RESET_VECTORS + 8), MOVE_TO_SR);
    EXPECT_EQ(be16(image, RESET_VECTORS + 10), 0x2700);
    EXPECT_EQ(std::string(image.begin(), image.begin() + 9), "LOW TABLE") << ".rom_low starts at 0xFE0000";
    EXPECT_EQ(image[9], 0xFF) << "gaps are filled with 0xFF";
    EXPECT_EQ(image[RESET_VECTORS - 1], 0xFF);
    EXPECT_EQ(image[IPLROM_BYTES - 1], 0xFF) << "padded to the end of the ROM";
}

TEST(IplromImage, CRomsStartInCrt0WithTheDefaultStack) {
    struct Case {
        const char* name;
        const char* path;
    };
    const Case cases[] = {
        {"C at -O0", TESTROM_C_O0_IPLROM},
        {"C at -O2", TESTROM_C_O2_IPLROM},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> image = file_bytes::read(c.path);
        ASSERT_EQ(image.size(), IPLROM_BYTES) << c.name;
        EXPECT_EQ(be32(image, RESET_VECTORS), 0x00100000u) << c.name << ": initial SSP at the top of 1 MiB";
        uint32_t pc = be32(image, RESET_VECTORS + 4);
        // The PC must be even, at or after the vectors and below 0x1000000. Asserting this first
        // keeps pc - IPLROM_BASE inside the image.
        ASSERT_TRUE(pc >= 0xFF0008 && pc < 0x1000000 && pc % 2 == 0) << c.name << ": initial PC " << std::hex << pc;
        // Subtracting the base turns an address into a file offset, so PC 0xFF0100 reads offset
        // 0x10100.
        EXPECT_EQ(be16(image, pc - IPLROM_BASE), MOVE_TO_SR) << c.name << ": the PC points at crt0";
    }
}

TEST(IplromImage, RomFolderIsADataFolder) {
    // Every ROM's folder also holds cgrom.dat, so the machine can start from it.
    for (const std::string dir : {TESTROM_VECTORS_DIR, TESTROM_C_O2_DIR}) {
        // Both the vectors-only and the -O2 C build are checked; each folder must hold both images
        // at full size.
        EXPECT_EQ(file_bytes::read(dir + "/iplrom.dat").size(), IPLROM_BYTES) << dir;
        EXPECT_EQ(file_bytes::read(dir + "/cgrom.dat").size(), 786432u) << dir;
    }
}

}  // namespace
