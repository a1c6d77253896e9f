// The wave ROMs' crossed address and data lines, undone on the way from the
// dump to the order the tone-generator chip reads.
#include <gtest/gtest.h>

#include "support/sc55_roms.h"
#include "synth/sc55/wave_rom_order.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(ToChipOrder, OneDumpBitLandsOnItsChipLine) {
  struct Case {
    uint32_t dump_index;
    uint8_t dump_byte;
    uint32_t chip_index;
    uint8_t chip_byte;
  };
  const Case cases[] = {
      {0, 0x01, 0, 0x02},        // dump data bit 0 is chip data bit 1
      {0, 0x04, 0, 0x01},        // dump bit 2 is chip bit 0
      {0, 0x80, 0, 0x10},        // dump bit 7 is chip bit 4
      {1, 0xFF, 2, 0xFF},        // dump address bit 0 is chip address bit 1
      {4, 0x02, 1, 0x80},        // dump address bit 2 is chip address bit 0
      {0x80000, 0x40, 0x80000, 0x20},  // address bit 19 stays
      {0x40000, 0x08, 0x100, 0x40},    // dump address bit 18 is chip address bit 8
  };
  for (const Case& c : cases) {
    Bytes dump(1u << 20);
    dump[c.dump_index] = c.dump_byte;
    const Bytes chip = sc55::rom::toChipOrder(dump);
    ASSERT_EQ(chip.size(), dump.size());
    for (uint32_t i = 0; i < chip.size(); ++i) {
      if (chip[i] != (i == c.chip_index ? c.chip_byte : 0)) {
        ADD_FAILURE() << "dump " << std::hex << c.dump_index << " gives chip byte " << i << " = " << int(chip[i]);
        break;
      }
    }
  }
}

TEST(ToChipOrder, ShortInputsReadZeroPastTheirEnd) {
  // Chip index i reads dump index map[i]: map[1] = 4, map[2] = 1.
  const Bytes three = {0x01, 0x04, 0x80};
  EXPECT_EQ(sc55::rom::toChipOrder(three), (Bytes{0x02, 0x00, 0x01}));
  EXPECT_TRUE(sc55::rom::toChipOrder(Bytes{}).empty());
}

TEST(ToChipOrder, EachMebibyteBlockIsReorderedOnItsOwn) {
  Bytes dump(2 * (1u << 20) + 3);
  dump[(1u << 20) + 1] = 0x01;  // block 1, dump index 1
  dump[2 * (1u << 20) + 2] = 0x04;  // last, short block: chip index 2 reads dump index 1 = 0
  const Bytes chip = sc55::rom::toChipOrder(dump);
  EXPECT_EQ(chip[(1u << 20) + 2], 0x02);
  EXPECT_EQ(chip[2 * (1u << 20) + 2], 0x00);
  EXPECT_EQ(chip[2 * (1u << 20) + 0], 0x00);
}

TEST(ToChipOrder, UndoesTheFixtureScrambling) {
  const Bytes chip = sc55_roms::chip_wave_rom(7);
  EXPECT_EQ(sc55::rom::toChipOrder(sc55_roms::to_dump_order(chip)), chip);
  // Exponent nibbles below 0x8000 (none above 10), sample cells above.
  for (size_t i = 0; i < 0x8000; ++i) ASSERT_LE(chip[i] & 0x0F, 10) << i;
}

}  // namespace
