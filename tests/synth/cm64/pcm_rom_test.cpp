// The CM-32P wave memory in board order: the address and data wiring of
// the wave chips, cards that repeat through their window, and the sizes the
// load insists on.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/cm64_roms.h"
#include "synth/cm64/pcm/cm32p_rom.h"

namespace {

using namespace cm64sim;
using cm64_roms::Bytes;

const cm64_roms::Module& module() {
  static const cm64_roms::Module m = cm64_roms::makeModule();
  return m;
}

// One FFh byte is placed at a dump address and must show up at exactly one board address, which
// tests a single address line at a time. For example, board address 2 reads dump address 20h and
// 4000h reads 10000h, while address bits 17 and 18 keep their place.
TEST(WaveWiring, BoardAddressesReadTheirDumpAddresses) {
  struct Case {
    uint32_t board, dump;
  };
  const Case cases[] = {{1, 1}, {2, 0x20}, {4, 0x10}, {0x10, 2}, {0x800, 0x80}, {1u << 14, 1u << 16},
                        {1u << 17, 1u << 17}, {1u << 18, 1u << 18}};
  for (const Case& c : cases) {
    Bytes dump(524288, 0);
    dump[c.dump] = 0xFF;
    const Bytes board = pcm::detail::descramble(dump, pcm::detail::kWave19);
    ASSERT_EQ(board.size(), 524288u);
    EXPECT_EQ(board[c.board], 0xFF) << std::hex << c.board;
    EXPECT_EQ(std::count(board.begin(), board.end(), 0xFF), 1) << std::hex << c.board;
  }
}

// Every byte's bits are permuted: dump bit 0 becomes board bit 2, bit 6 becomes bit 0, bit 7
// becomes bit 5, and bit 1 becomes bit 7. 00h and FFh pass unchanged.
TEST(WaveWiring, DataLinesSwapBits) {
  struct Case {
    uint8_t dumped, board;
  };
  const Case cases[] = {{0x01, 0x04}, {0x40, 0x01}, {0x80, 0x20}, {0x02, 0x80}, {0x00, 0x00}, {0xFF, 0xFF}};
  for (const Case& c : cases) {
    const Bytes board = pcm::detail::descramble(Bytes(524288, c.dumped), pcm::detail::kWave19);
    EXPECT_EQ(board[12345], c.board) << int(c.dumped);
  }
  // A short image reads FFh past its end.
  const Bytes board = pcm::detail::descramble(Bytes(16, 0), pcm::detail::kWave19);
  EXPECT_EQ(board[0], 0);
  EXPECT_EQ(board[2], 0xFF);  // dump address 20h
}

// The round trip checks that toDumpOrder undoes descramble on the test support's board-order wave
// data.
TEST(WaveWiring, DumpOrderOfTheTestSupportIsTheInverse) {
  const Bytes board = cm64_roms::boardWaves(1);
  EXPECT_EQ(pcm::detail::descramble(cm64_roms::toDumpOrder(board), pcm::detail::kWave19), board);
}

// Address bits 17 and up pass through descramble unchanged, so a 128 KiB card that is descrambled
// once and repeated four times in board order must equal the 512 KiB window. The test checks every
// 97th byte.
TEST(Cards, ASmallCardRepeatsThroughItsWindow) {
  const Bytes& card = module().cards[0];
  ASSERT_EQ(card.size(), 131072u);
  const Bytes window = pcm::decodeCardImage(card, module().identity);
  ASSERT_EQ(window.size(), 524288u);
  const Bytes once = pcm::detail::descramble(card, pcm::detail::kWave19);
  for (uint32_t i = 0; i < 131072; i += 97) {
    ASSERT_EQ(window[i], once[i]) << i;
    for (uint32_t high = 1; high < 4; ++high) ASSERT_EQ(window[i | high << 17], window[i]) << i;
  }
  // A card that is not a power of two repeats in dump order.
  const Bytes& odd = module().cards[2];
  Bytes repeated(524288);
  for (size_t i = 0; i < repeated.size(); ++i) repeated[i] = odd[i % odd.size()];
  EXPECT_EQ(pcm::decodeCardImage(odd, module().identity), pcm::detail::descramble(repeated, pcm::detail::kWave19));
}

// A card is known only when its image matches exactly: one extra byte or one flipped bit makes it
// unknown, and then decodeCardImage returns an empty window.
TEST(Cards, UnknownOrOversizedImagesAreNoCards) {
  Bytes oversized = module().cards[1];
  oversized.push_back(0);
  Bytes changed = module().cards[0];
  changed[0] ^= 1;
  for (const Bytes* image : {static_cast<const Bytes*>(&oversized), static_cast<const Bytes*>(&changed), &module().cards[0]}) {
    const bool known = image == &module().cards[0];
    EXPECT_EQ(pcm::isKnownCard(*image, module().identity), known);
    EXPECT_EQ(pcm::decodeCardImage(*image, module().identity).empty(), !known);
    // The built-in record knows none of the synthetic cards.
    EXPECT_TRUE(pcm::decodeCardImage(*image).empty());
  }
  EXPECT_TRUE(pcm::decodeCardImage(Bytes(), module().identity).empty());
}

// The wave memory is 4 MiB. The three wave ROMs sit at 0, 100000h and 200000h, and the card window
// is 080000h-0FFFFFh, which is all FFh without a card. Everything else reads FFh. An oversized
// card still loads, but as no card.
TEST(Cm32pRom, WaveMemoryHoldsTheRomsAndTheCardInBoardOrder) {
  const RomSet set = module().set(SynthModel::Cm64);
  struct Case {
    const Bytes* card;
    bool inserted;
  };
  Bytes oversized = module().cards[1];
  oversized.push_back(0);
  for (Case c : {Case{&module().cards[1], true}, Case{&oversized, false}}) {
    pcm::Cm32pRom rom;
    ASSERT_TRUE(rom.load(set, *c.card, module().identity));
    EXPECT_EQ(rom.card, c.inserted);
    EXPECT_EQ(rom.program, module().cm32pProgram);
    ASSERT_EQ(rom.waves.size(), 4194304u);
    for (uint32_t i = 0; i < 524288; i += 61) {
      ASSERT_EQ(rom.waves[i], cm64_roms::waveByte(0, i)) << i;
      ASSERT_EQ(rom.waves[0x100000 + i], cm64_roms::waveByte(1, i)) << i;
      ASSERT_EQ(rom.waves[0x200000 + i], cm64_roms::waveByte(2, i)) << i;
    }
    const Bytes cardWindow(rom.waves.begin() + 0x080000, rom.waves.begin() + 0x100000);
    EXPECT_EQ(cardWindow, c.inserted ? pcm::decodeCardImage(*c.card, module().identity) : Bytes(524288, 0xFF));
    EXPECT_TRUE(std::all_of(rom.waves.begin() + 0x180000, rom.waves.begin() + 0x200000, [](uint8_t b) { return b == 0xFF; }));
    EXPECT_TRUE(std::all_of(rom.waves.begin() + 0x280000, rom.waves.end(), [](uint8_t b) { return b == 0xFF; }));
  }
}

// Each case corrupts the size of one ROM: a program of 65535 or 0 bytes, or a wave ROM of 524289,
// 262144 or 0 bytes. The load must fail and leave no wave memory and no card.
TEST(Cm32pRom, WrongSizesFail) {
  struct Case {
    int role;
    size_t size;
  };
  const Case cases[] = {{Cm32pProgramRom, 65535}, {Cm32pProgramRom, 0}, {Cm32pWaveIc18, 524289},
                        {Cm32pWaveIc19, 262144}, {Cm32pWaveIc20, 0}};
  for (const Case& c : cases) {
    RomSet set = module().set(SynthModel::Cm64);
    set[size_t(c.role)].resize(c.size);
    pcm::Cm32pRom rom;
    EXPECT_FALSE(rom.load(set, Bytes(), module().identity)) << c.role << " " << c.size;
    EXPECT_TRUE(rom.waves.empty());
    EXPECT_FALSE(rom.card);
  }
}

}  // namespace
