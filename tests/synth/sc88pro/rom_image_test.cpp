// The ROM image: size checks, bounds-checked control-ROM reads, table
// lookups through the descriptors, wave-memory reads, the wave-ROM
// unscrambling and the table directory itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/sc88pro_failure.h"
#include "tests/support/sc88pro_rom.h"
#include "synth/sc88pro/rom_image.h"
#include "synth/sc88pro/romdir.h"
#include "synth/sc88pro/wave_rom_unscramble.h"

namespace {

using sc88pro_rom::Bytes;
using sc88pro_test::failureOf;
namespace romdir = gs88::romdir;

// Failure messages are compared as exact strings, so these must match the text handed to
// gs88::fail word for word.
constexpr const char* kOutsideControl = "control ROM read outside the image";
constexpr const char* kOutsideWave = "wave ROM read outside the image";
constexpr const char* kIndexOutOfRange = "ROM table index out of range";

// One image for the read tests: the standard control ROM with known bytes
// at its end and a few shaped samples.
class RomImageReads : public ::testing::Test {
 protected:
  // Builds one image for the whole suite. The last four control bytes are 81h-84h, so multibyte
  // reads that end there show byte order and sign. Element 3 of the portamento step table is
  // planted as FFFFFFFFh to test zero extension. Samples are placed at block edges and at the last
  // sample of the wave memory.
  static void SetUpTestSuite() {
    sc88pro_rom::ControlRom control = sc88pro_rom::standardControlRom();
    Bytes& rom = control.bytes();
    const uint8_t tail[] = {0x81, 0x82, 0x83, 0x84};
    std::copy(std::begin(tail), std::end(tail), rom.end() - 4);
    control.plant(romdir::portamentoStepTable, [](int64_t i) { return i == 3 ? 0xFFFFFFFF : i; });
    sc88pro_rom::WaveMemory waves;
    waves.setExponent(0, 0, 0x8000, 3);
    waves.setCell(0, 0, 0x8000, -5);
    waves.setExponent(1, 2, 0x8010, 10);
    waves.setCell(1, 2, 0x8010, 7);
    waves.setExponent(0, 1, 0x100000, 11);  // word 8000h of the block, low nibble
    waves.setExponent(0, 1, 0x100010, 11);  // the same word, next nibble
    waves.setExponent(4, 3, 0x8000, 11);
    waves.setExponent(4, 3, 0xFFFFF, 2);    // the last sample of the wave memory
    waves.setCell(4, 3, 0xFFFFF, -128);
    std::array<Bytes, 3> dumps = waves.scrambled();
    // The image is heap-allocated here and deleted in TearDownTestSuite. The three scrambled dumps
    // are passed as wave ROMs A, B and C.
    image = new gs88::RomImage(control.bytes(), dumps[0], dumps[1], dumps[2]);
  }
  static void TearDownTestSuite() {
    delete image;
    image = nullptr;
  }
  static gs88::RomImage* image;
};
gs88::RomImage* RomImageReads::image = nullptr;

// fail keeps the first 159 characters of a longer message and passes a shorter one through
// unchanged.
TEST(FailureExit, KeepsAtMost159CharactersOfTheMessage) {
  EXPECT_EQ(failureOf([] { gs88::fail(std::string(300, 'x')); }), std::string(159, 'x'));
  EXPECT_EQ(failureOf([] { gs88::fail("short"); }), "short");
}

// Expected sizes are 100000h bytes for the control ROM, 800000h for A and B, and 400000h for C.
// The cases show the control ROM is checked first, then A, B and C, and only the first wrong size
// is reported.
TEST(RomImageSizes, EachRomMustHaveItsExactSize) {
  struct Case {
    size_t control, a, b, c;
    std::string error;
  };
  const Case cases[] = {
      {0x100001, 0, 0, 0, "control ROM has wrong size (1048577 bytes, expected 1048576)"},
      {0, 0x800000, 0x800000, 0x400000, "control ROM has wrong size (0 bytes, expected 1048576)"},
      {0x100000, 0x7FFFFF, 0, 0, "wave ROM A has wrong size (8388607 bytes, expected 8388608)"},
      {0x100000, 0x800000, 0x900000, 0, "wave ROM B has wrong size (9437184 bytes, expected 8388608)"},
      {0x100000, 0x800000, 0x800000, 0x800000, "wave ROM C has wrong size (8388608 bytes, expected 4194304)"},
  };
  for (const Case& c : cases) {
    std::string error = failureOf([&] { gs88::RomImage(Bytes(c.control), Bytes(c.a), Bytes(c.b), Bytes(c.c)); });
    EXPECT_EQ(error, c.error);
  }
}

// Multibyte reads are big-endian: u16 at FFFFEh gives 8384h, and the signed reads sign-extend the
// same bytes. Any read whose last byte would pass FFFFFh fails, including offsets near ~0 where
// offset plus width would wrap around.
TEST_F(RomImageReads, ControlRomReadsAreBigEndianAndStayInside) {
  struct Case {
    const char* what;
    std::function<int64_t()> read;
    int64_t value;  // when no failure
    std::string failure;
  };
  const gs88::RomImage& rom = *image;
  const Case cases[] = {
      {"u8 at the last byte", [&] { return rom.u8(0xFFFFF); }, 0x84, ""},
      {"s8 at the last byte", [&] { return rom.s8(0xFFFFF); }, int8_t(0x84), ""},
      {"u8 past the end", [&] { return rom.u8(0x100000); }, 0, kOutsideControl},
      {"u8 far past the end", [&] { return rom.u8(~0ull); }, 0, kOutsideControl},
      {"u16 ending at the last byte", [&] { return rom.u16(0xFFFFE); }, 0x8384, ""},
      {"s16 ending at the last byte", [&] { return rom.s16(0xFFFFE); }, int16_t(0x8384), ""},
      {"u16 straddling the end", [&] { return rom.u16(0xFFFFF); }, 0, kOutsideControl},
      {"u16 at the largest offset", [&] { return rom.u16(~0ull); }, 0, kOutsideControl},
      {"u24 ending at the last byte", [&] { return rom.u24(0xFFFFD); }, 0x828384, ""},
      {"u24 straddling the end", [&] { return rom.u24(0xFFFFE); }, 0, kOutsideControl},
      {"u32 ending at the last byte", [&] { return rom.u32(0xFFFFC); }, 0x81828384, ""},
      {"s32 ending at the last byte", [&] { return rom.s32(0xFFFFC); }, int32_t(0x81828384), ""},
      {"u32 straddling the end", [&] { return rom.u32(0xFFFFD); }, 0, kOutsideControl},
  };
  for (const Case& c : cases) {
    int64_t value = 0;
    std::string failure = failureOf([&] { value = c.read(); });
    EXPECT_EQ(failure, c.failure) << c.what;
    if (c.failure.empty()) {
      EXPECT_EQ(value, c.value) << c.what;
    }
  }
}

// tableValue subtracts a bias before indexing. In the semitone table, value -168 is element 0 and
// 24 is element 192 of the 4-byte elements from BAF4h, so 25 is out of range. Record tables give
// only recordOffset, and the index is checked before the kind. Record 5 of the tone pointer table
// lies at 20000h + 5*3.
TEST_F(RomImageReads, TablesAreReadByKindIndexAndBias) {
  struct Case {
    const char* what;
    std::function<int64_t()> read;
    int64_t value;
    std::string failure;
  };
  const gs88::RomImage& rom = *image;
  const Case cases[] = {
      {"value -168 of the semitone table is element 0",
       [&] { return rom.tableValue(romdir::semitonePitchTable, -168); }, rom.s32(0xBAF4), ""},
      {"value 24 of the semitone table is its last element",
       [&] { return rom.tableValue(romdir::semitonePitchTable, 24); }, rom.s32(0xBAF4 + 192 * 4), ""},
      {"value 25 of the semitone table",
       [&] { return rom.tableValue(romdir::semitonePitchTable, 25); }, 0, kIndexOutOfRange},
      {"index -1", [&] { return rom.tableElement(romdir::cutoffTable, -1); }, 0, kIndexOutOfRange},
      {"index = count", [&] { return rom.tableElement(romdir::cutoffTable, 128); }, 0, kIndexOutOfRange},
      {"s16 elements are sign-extended",
       [&] { return rom.tableElement(romdir::lfoPitchDepthTable, 0); }, -127 * 64, ""},
      {"u32 elements are zero-extended",
       [&] { return rom.tableElement(romdir::portamentoStepTable, 3); }, 0xFFFFFFFFll, ""},
      {"a record table has no scalar elements",
       [&] { return rom.tableElement(romdir::tonePointerTable, 0); }, 0,
       "record tables have no scalar elements"},
      {"a record table checks the index first",
       [&] { return rom.tableElement(romdir::tonePointerTable, -1); }, 0, kIndexOutOfRange},
      {"record offsets step by the stride",
       [&] { return int64_t(rom.recordOffset(romdir::tonePointerTable, 5)); }, 0x20000 + 15, ""},
      {"record offset at the count",
       [&] { return int64_t(rom.recordOffset(romdir::indexTableDescriptor, 4)); }, 0, kIndexOutOfRange},
  };
  for (const Case& c : cases) {
    int64_t value = 0;
    std::string failure = failureOf([&] { value = c.read(); });
    EXPECT_EQ(failure, c.failure) << c.what;
    if (c.failure.empty()) {
      EXPECT_EQ(value, c.value) << c.what;
    }
  }
}

// wavePosition is bank*400000h + block*100000h + sample, with banks 0-4, blocks 0-3 and samples
// below 100000h; bank 4, block 3, sample FFFFFh gives 13FFFFFh. A delta is the stored cell shifted
// left by its exponent, so -5 << 3 = -40 and -128 << 2 = -512. Exponent 11 yields 0 even past the
// block, where another exponent makes the delta read fail.
TEST_F(RomImageReads, WaveMemoryReadsByBankBlockAndSample) {
  struct Case {
    const char* what;
    std::function<int64_t()> read;
    int64_t value;
    std::string failure;
  };
  const gs88::RomImage& rom = *image;
  const Case cases[] = {
      {"position", [&] { return int64_t(rom.wavePosition(1, 2, 0x10)); }, 0x400000 + 0x200000 + 0x10, ""},
      {"position of the last byte", [&] { return int64_t(rom.wavePosition(4, 3, 0xFFFFF)); }, 0x13FFFFF, ""},
      {"position past the wave memory", [&] { return int64_t(rom.wavePosition(5, 0, 0)); }, 0, kOutsideWave},
      {"position in block 4", [&] { return int64_t(rom.wavePosition(0, 4, 0)); }, 0, kOutsideWave},
      {"position at a negative bank", [&] { return int64_t(rom.wavePosition(-1, 0, 0)); }, 0, kOutsideWave},
      {"position past its block", [&] { return int64_t(rom.wavePosition(0, 0, 0x100000)); }, 0, kOutsideWave},
      {"exponent", [&] { return rom.sampleExponent(0, 0, 0x8000); }, 3, ""},
      {"exponent of the next 16 samples", [&] { return rom.sampleExponent(0, 0, 0x8010); }, 4, ""},
      {"delta: cell shifted by its exponent", [&] { return rom.sampleDelta(0, 0, 0x8000); }, -40, ""},
      {"delta with exponent 10", [&] { return rom.sampleDelta(1, 2, 0x8010); }, 7 << 10, ""},
      {"delta of the last sample", [&] { return rom.sampleDelta(4, 3, 0xFFFFF); }, -512, ""},
      {"exponent 11 is silence", [&] { return rom.sampleDelta(4, 3, 0x8000); }, 0, ""},
      {"exponent 11 past the block is still silence", [&] { return rom.sampleDelta(0, 1, 0x100000); }, 0, ""},
      {"exponent 11 further past the block", [&] { return rom.sampleDelta(0, 1, 0x10001F); }, 0, ""},
      {"a delta past the block", [&] { return rom.sampleDelta(0, 0, 0x100040); }, 0, kOutsideWave},
      {"an exponent word past the block", [&] { return rom.sampleExponent(0, 0, 0x2000000); }, 0, kOutsideWave},
      {"an exponent in bank 5", [&] { return rom.sampleExponent(5, 0, 0); }, 0, kOutsideWave},
      {"a delta in block -1", [&] { return rom.sampleDelta(0, -1, 0); }, 0, kOutsideWave},
  };
  for (const Case& c : cases) {
    int64_t value = 0;
    std::string failure = failureOf([&] { value = c.read(); });
    EXPECT_EQ(failure, c.failure) << c.what;
    if (c.failure.empty()) {
      EXPECT_EQ(value, c.value) << c.what;
    }
  }
}

// text(n) reads n bytes and moves position past them, so reading up to the end leaves position at
// 100000h. A text read that runs past the end fails as a control-ROM read.
TEST_F(RomImageReads, CursorReadsTextAndStopsAtTheEnd) {
  gs88::RomCursor cursor{*image, 0xFFFFC};
  std::string text;
  EXPECT_EQ(failureOf([&] { text = cursor.text(4); }), "");
  EXPECT_EQ(text, "\x81\x82\x83\x84");
  EXPECT_EQ(cursor.position, 0x100000u);
  gs88::RomCursor past{*image, 0xFFFFE};
  EXPECT_EQ(failureOf([&] { past.text(3); }), kOutsideControl);
}

// Each case plants one byte in an otherwise zero 2 MiB dump, in block 0 and again in block 1, and
// checks that it lands at the target offset with its bits permuted. The zero count shows no other
// output byte gets set, and an all-zero byte leaves the whole output zero.
TEST(WaveRomUnscramble, FollowsTheBoardWiring) {
  struct Case {
    uint32_t source;  // dump offset within a block
    uint8_t stored;
    uint32_t target;  // unscrambled offset
    uint8_t plain;
  };
  const Case cases[] = {
      {0x10, 0x01, 0x2, 0x02},    // address line 1 is dump line 4; data bit 0 is output bit 1
      {0x2000, 0x80, 0x20, 0x10}, // address line 5 is dump line 13; data bit 7 is output bit 4
      {0x0, 0xFF, 0x0, 0xFF},
      {0xFFFFF, 0x04, 0xFFFFF, 0x01},
  };
  for (const Case& c : cases) {
    for (uint32_t block : {0u, 1u}) {
      Bytes dump(0x200000);
      dump[block * 0x100000 + c.source] = c.stored;
      Bytes plain = gs88::unscrambleWaveRom(dump);
      ASSERT_EQ(plain.size(), dump.size());
      EXPECT_EQ(plain[block * 0x100000 + c.target], c.plain) << std::hex << c.source << " block " << block;
      EXPECT_EQ(std::count(plain.begin(), plain.end(), 0), c.plain ? 0x200000 - 1 : 0x200000)
          << std::hex << c.source;
    }
  }
}

// The length must be a whole number of MiB. An empty dump is accepted and unscrambles to an empty
// result.
TEST(WaveRomUnscramble, RefusesPartialMegabytes) {
  EXPECT_EQ(failureOf([] { gs88::unscrambleWaveRom(Bytes(0x100001)); }),
            "wave ROM length is not a multiple of 1 MiB");
  EXPECT_EQ(failureOf([] { gs88::unscrambleWaveRom(Bytes(0x80000)); }),
            "wave ROM length is not a multiple of 1 MiB");
  EXPECT_TRUE(gs88::unscrambleWaveRom(Bytes()).empty());
}

// The fixed seed makes the random data the same on every run. Both compositions must return the
// input, so the test scrambler and unscrambleWaveRom are exact inverses over 2 MiB.
TEST(WaveRomUnscramble, TheTestScramblerIsItsInverse) {
  std::mt19937 random(88);
  Bytes data(0x200000);
  for (uint8_t& b : data) b = uint8_t(random());
  EXPECT_EQ(gs88::unscrambleWaveRom(sc88pro_rom::scrambleWaveRom(data)), data);
  EXPECT_EQ(sc88pro_rom::scrambleWaveRom(gs88::unscrambleWaveRom(data)), data);
}

// Half-open byte range [begin, end) that a table covers in the control ROM.
struct Span {
  uint64_t begin, end;
};
// The end is offset plus count times element size, with the count widened to 64 bits before
// multiplying.
Span spanOf(const romdir::RomTable& table) {
  return {table.offset, table.offset + uint64_t(table.count) * romdir::elementSize(table)};
}

// Each of the 49 descriptors must be nonempty, end within the 1 MiB control ROM and overlap no
// other descriptor. Each listed run must then be tiled exactly by the tables inside it, checked by
// sorting them by start and walking from run.begin without a gap.
TEST(RomDirectory, DescriptorsNeitherOverlapNorLeaveGapsInTheirRuns) {
  ASSERT_EQ(romdir::engineTables.size(), 49u);
  for (size_t i = 0; i < romdir::engineTables.size(); ++i) {
    Span a = spanOf(*romdir::engineTables[i]);
    EXPECT_GT(a.end, a.begin) << i;
    EXPECT_LE(a.end, 0x100000u) << i;
    for (size_t j = i + 1; j < romdir::engineTables.size(); ++j) {
      Span b = spanOf(*romdir::engineTables[j]);
      EXPECT_TRUE(a.end <= b.begin || b.end <= a.begin) << "descriptors " << i << " and " << j;
    }
  }
  // Runs the ROM lays end to end: the tables inside each cover it exactly.
  const Span runs[] = {{0x4A900, 0x4D500}, {0xBAF4, 0xCAF6},   {0x16834, 0x17644}, {0x8000, 0x8D1A},
                       {0x367C, 0x387C},   {0x17BBA, 0x17DBC}, {0x184C2, 0x18572}};
  for (Span run : runs) {
    std::vector<Span> inside;
    for (const romdir::RomTable* table : romdir::engineTables) {
      Span s = spanOf(*table);
      if (s.begin >= run.begin && s.end <= run.end) inside.push_back(s);
    }
    std::sort(inside.begin(), inside.end(), [](Span x, Span y) { return x.begin < y.begin; });
    uint64_t at = run.begin;
    for (Span s : inside) {
      EXPECT_EQ(s.begin, at) << std::hex << "gap in run " << run.begin;
      at = s.end;
    }
    EXPECT_EQ(at, run.end) << std::hex << "run " << run.begin;
  }
}

// Each curve family's count must be a multiple of 128, so the family holds only whole curves.
TEST(RomDirectory, CurveFamiliesHoldWholeCurves) {
  for (const romdir::RomTable* family :
       {&romdir::pitchStretchCurves, &romdir::panKeyCurves, &romdir::pitchEgKeyTimeCurves,
        &romdir::tvfVelocityCurves, &romdir::cutoffKeyCurves, &romdir::tvfEgKeyTimeCurves,
        &romdir::tvfEgReleaseKeyTimeCurves, &romdir::tvaVelocityCurves, &romdir::levelKeyCurves,
        &romdir::tvaEgKeyTimeCurves, &romdir::tvaEgReleaseKeyTimeCurves}) {
    EXPECT_EQ(family->count % 128, 0u) << std::hex << family->offset;
  }
}

}  // namespace
