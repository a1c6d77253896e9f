// The CM-32P sound board: when a timed write takes effect, the master
// level's output factor and glide, the quiet-board shortcut, the envelope
// reports, and a voice set up by register writes heard through an effect
// program that carries it to the outputs.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "support/allocation_counter.h"
#include "support/cm64_roms.h"
#include "support/rcc_harness.h"
#include "synth/cm64/pcm/lp_tables.h"
#include "synth/cm64/pcm/pcm_board.h"

namespace {

using namespace cm64sim::pcm;

// Builds a board on the heap over the given wave bytes, which are empty by default.
std::unique_ptr<PcmBoard> makeBoard(const std::vector<uint8_t>& wave = {}) {
  return std::make_unique<PcmBoard>(wave);
}

TEST(PcmBoard, WhenAWriteTakesEffect) {
  struct Case {
    uint64_t time;        // 4 MHz units
    uint64_t clockAfter;  // frames rendered before the write acts
  };
  // Times are in 4 MHz units, 125 per frame, and the board renders whole 32-frame blocks until its
  // clock reaches the write's frame. 124 is frame 0, so nothing renders. 125 is frame 1, so one
  // block runs the clock to 32. 4000 and 4124 are frame 32 and need no more. 4125 is frame 33,
  // which takes a second block to 64.
  const Case cases[] = {{0, 0}, {124, 0}, {125, 32}, {3999, 32}, {4000, 32}, {4124, 32}, {4125, 64}};
  for (const Case& c : cases) {
    auto board = makeBoard();
    // Event kind 5 with register 0 sets the board's master level; the last argument picks the DSP.
    board->rcc(c.time, Cause::NoteSetup, RccEvent{5, 0, 77}, 1);
    EXPECT_EQ(board->clock, c.clockAfter) << "time " << c.time;
    EXPECT_EQ(board->masterLevel, 77);
  }
  // A write whose time has passed acts at once and counts its lateness.
  auto board = makeBoard();
  // 8000 units is frame 64, which is two blocks.
  board->renderUntil(8000);
  ASSERT_EQ(board->clock, 64u);
  // Time 100 is frame 0, 64 frames behind the clock, so the write acts without rendering and
  // records 64 as its lateness. Voice 40 is player 1's voice 8, since 40 >> 5 = 1 and 40 & 31 = 8.
  board->lpPitch(100, Cause::NoteSetup, 40, 0x1234);
  EXPECT_EQ(board->clock, 64u);
  EXPECT_EQ(board->maxLateness, 64u);
  EXPECT_EQ(board->players[1].pitch[8], 0x1234);
}

TEST(PcmBoard, EventKinds) {
  auto board = makeBoard();
  // Kind 0 with register 13 sets the DSP mode from the low byte, so 14Ch gives 4Ch.
  board->rcc(0, Cause::NoteSetup, RccEvent{0, 13, 0x14C}, 1);
  EXPECT_EQ(board->dsps[1].mode, 0x4C);
  board->rcc(0, Cause::NoteSetup, RccEvent{0, 12, 0x01}, 1);
  EXPECT_EQ(board->dsps[1].mode, 0x4C) << "only register 13 is the mode";
  // Kind 1 writes to the register number minus 32, so 35 reaches regs[3], and the 24-bit value is
  // sign-extended: 800001h - 1000000h = -7FFFFFh.
  board->rcc(0, Cause::NoteSetup, RccEvent{1, 35, 0x800001}, 0);
  EXPECT_EQ(board->dsps[0].regs[3], -0x7FFFFF);
  // Kind 2 writes program step 200, keeping the raw word alongside the coefficient and selector
  // decoded from it.
  board->rcc(0, Cause::NoteSetup, RccEvent{2, 200, 0xC408}, 0);
  EXPECT_EQ(board->dsps[0].raw[200], 0xC408u);
  EXPECT_EQ(board->dsps[0].coef[200], 8);
  EXPECT_EQ(board->dsps[0].sel[200], 2);
  // Kind 5 with register 3 also sets the master level, which keeps only the low eight bits of
  // 1FFh.
  board->rcc(0, Cause::NoteSetup, RccEvent{5, 3, 0x1FF}, 1);
  EXPECT_EQ(board->masterLevel, 0xFF);
  board->rcc(0, Cause::NoteSetup, RccEvent{3, 0, 0xFFFFFF}, 0);  // ignored
  EXPECT_EQ(board->masterLevel, 0xFF);
}

TEST(PcmBoard, SettledOutputFactors) {
  struct Case {
    int level;
    float factor;
  };
  // Level 0 passes the output unchanged, the factor falls as the level rises, and from 252 up the
  // output is silent.
  const Case cases[] = {{0, 1.0f},      {1, 0.99602f},  {128, 0.49047f}, {251, 0.00084f},
                        {252, 0.0f},    {253, 0.0f},    {255, 0.0f}};
  for (const Case& c : cases) {
    auto board = makeBoard();
    board->masterLevel = uint8_t(c.level);
    // The factor is taken from the target gain the level aims at, not from the gliding gain.
    EXPECT_NEAR(PcmBoard::outputFactor(board->targetGain()), c.factor, 0.000005f) << "level " << c.level;
  }
}

// DSP 0 programmed so that outputs 0 and 2 are register 1 (steps 28 and 92
// read register 1 and add nothing), with register 1 = 10000h: word 256.
void constantOutputs(PcmBoard& board) {
  board.rcc(0, Cause::NoteSetup, RccEvent{2, 28, 1u << 9}, 0);
  board.rcc(0, Cause::NoteSetup, RccEvent{2, 92, 1u << 9}, 0);
  board.rcc(0, Cause::NoteSetup, RccEvent{1, 1, 0x10000}, 0);
  // Mode 44h, written last, lets DSP 0 run this program and produce output; mode 45h, used below,
  // switches it off.
  board.rcc(0, Cause::NoteSetup, RccEvent{0, 13, 0x44}, 0);
}

TEST(PcmBoard, GainGlidesFrameByFrame) {
  auto board = makeBoard();
  constantOutputs(*board);
  // Level 255 makes the target gain 0, and the gain glides there from 1.
  board->rcc(0, Cause::NoteSetup, RccEvent{5, 0, 255}, 0);
  float gain = 1.0f;
  const float goal = 0.0f;
  for (int block = 0; block < 120; ++block) {
    const uint64_t first = board->clock;
    board->block();
    for (uint64_t f = 0; f < 32; ++f) {
      const float d = goal - gain;
      // Each frame the gain moves 0.0038 of the way to its goal and snaps onto it once within
      // 1/65536. The output factor then removes a small floor, rescales and clamps to 0..1.
      gain = (d > -1.0f / 65536 && d < 1.0f / 65536) ? goal : std::fma(d, 0.003803723026f, gain);
      const float factor = std::clamp((gain + -0.014862745069f) * 1.015087008f, 0.0f, 1.0f);
      // The ring holds 16384 frames, indexed by the frame count masked with 3FFFh, and each frame
      // is the constant word 256 scaled by the factor.
      const size_t at = size_t((first + f) & 0x3FFF);
      ASSERT_EQ(board->ringLeft[at], factor * 256.0f) << "frame " << first + f;
      ASSERT_EQ(board->ringRight[at], factor * 256.0f) << "frame " << first + f;
    }
    // The board's gain must match the model exactly, not just its outputs.
    ASSERT_EQ(board->gain, gain);
  }
}

TEST(PcmBoard, QuietBoardShortcutEqualsRendering) {
  rcc_harness::Random random(4);
  auto board = makeBoard();
  Rcc reference;
  for (Rcc& d : board->dsps) {
    // Random programs in mode 44h still leave both DSPs quiet, so block takes the shortcut.
    rcc_harness::randomProgram(d, random);
    d.setMode(0x44);
  }
  rcc_harness::copyDsp(board->dsps[0], reference);
  board->masterLevel = 128;
  ASSERT_TRUE(board->dsps[0].quiet() && board->dsps[1].quiet());
  board->ringLeft[5] = 1.0f;
  // The shortcut still advances 32 frames and writes zeros over the ring, clearing the 1.0 placed
  // at index 5.
  board->block();
  EXPECT_EQ(board->clock, 32u);
  EXPECT_EQ(board->ringLeft[5], 0.0f);
  std::vector<int> in(32 * 32, 0);
  std::vector<short> out(8 * 32);
  // The reference runs the same program for 32 frames on zero inputs. Its snapshot is compared
  // with the board's DSP 0 under the QuietFrames and ModTaps options, and an empty string means no
  // difference.
  reference.generic(32, in.data(), out.data(), ~0u);
  EXPECT_EQ(rcc_harness::difference(rcc_harness::snapshot(reference), rcc_harness::snapshot(board->dsps[0]),
                                    rcc_harness::QuietFrames | rcc_harness::ModTaps),
            "");
  // The gain moves as it would while sounding: a board kept busy by a DSP
  // whose outputs are off glides the same.
  auto busy = makeBoard();
  busy->masterLevel = 128;
  // Register 9 set to 5 on DSP 0 makes it not quiet, so this board renders rather than taking the
  // shortcut. After one block its gain must equal the quiet board's, since both aim at level 128.
  busy->rcc(0, Cause::NoteSetup, RccEvent{1, 9, 5}, 0);
  busy->rcc(0, Cause::NoteSetup, RccEvent{0, 13, 0x04}, 0);
  busy->rcc(0, Cause::NoteSetup, RccEvent{0, 13, 0x05}, 1);
  ASSERT_FALSE(busy->dsps[0].quiet());
  busy->block();
  EXPECT_EQ(busy->gain, board->gain);
}

TEST(PcmBoard, ADspSwitchedOffContributesZeros) {
  auto board = makeBoard();
  constantOutputs(*board);
  // Mode 45h switches DSP 0 off: the constant program yields zeros and the write pointer stays at
  // its start value.
  board->rcc(0, Cause::NoteSetup, RccEvent{0, 13, 0x45}, 0);
  board->block();
  EXPECT_EQ(board->ringLeft[0], 0.0f);
  EXPECT_EQ(board->dsps[0].regs[1], 0x10000) << "its registers keep their values";
  EXPECT_EQ(board->dsps[0].writePointer, Rcc::kStartPointer);
}

TEST(PcmBoard, EnvelopeReports) {
  std::vector<uint8_t> wave(4194304, 0);
  // Each group holds eight voices, so group 0 with mask 04h enables voice 2 and group 4 with mask
  // 02h enables voice 33.
  auto board = makeBoard(wave);
  // Voices 2 and 33: rate 255 never counts down; a near target does.
  board->lpEnableGroup(0, Cause::NoteSetup, 0, 0x04);
  board->lpEnableGroup(0, Cause::NoteSetup, 4, 0x02);
  board->lpEnvelope(0, Cause::NoteSetup, 2, 60, 1, false);  // 72 per frame from 0 to 8192: 114 frames
  board->lpEnvelope(0, Cause::NoteSetup, 33, 60, 127, false);  // one frame
  board->block();
  // After the first block only voice 33 has reached its target, and doneTime is the clock at the
  // end of that block.
  EXPECT_EQ(board->doneLatest, uint64_t(1) << 33);
  EXPECT_EQ(board->doneTime, 32u);
  for (int k = 0; k < 3; ++k) board->block();
  // By frame 128, voice 2 has finished at frame 114, so it fills doneLatest and voice 33 now sits
  // in doneEarlier.
  EXPECT_EQ(board->doneEarlier, uint64_t(1) << 33);
  EXPECT_EQ(board->doneLatest, uint64_t(1) << 2) << "frames 97-128 hold frame 114";
  EXPECT_EQ(board->doneTime, 128u);
  // A new envelope takes the voice out of both reports; with the flag, a
  // voice already at its target is armed.
  board->lpEnvelope(4000, Cause::NoteSetup, 2, 60, 9, true);
  board->lpEnvelope(4000, Cause::NoteSetup, 33, 60, 9, true);
  EXPECT_EQ(board->doneLatest, 0u);
  EXPECT_EQ(board->doneEarlier, 0u);
  EXPECT_EQ(board->armed, (uint64_t(1) << 2) | (uint64_t(1) << 33));
  board->lpEnvelope(4000, Cause::NoteSetup, 3, 60, 9, true);
  EXPECT_EQ(board->armed & (uint64_t(1) << 3), 0u) << "voice 3 is not enabled";
}

TEST(PcmBoard, AVoiceSetUpByRegisterWritesIsHeard) {
  // Bytes outside board 0's waves are FFh, and the sample bytes are placed at kSampleAt.
  std::vector<uint8_t> wave(4194304, 0xFF);
  const std::vector<uint8_t> board0 = [] {
    std::vector<uint8_t> b = cm64_roms::boardWaves(0);
    for (uint32_t i = 0; i < cm64_roms::kSampleBytes; ++i) b[cm64_roms::kSampleAt + i] = cm64_roms::sampleByte(i);
    return b;
  }();
  std::copy(board0.begin(), board0.end(), wave.begin());
  auto board = makeBoard(wave);
  // The fixture program, with the two steps the power-on patches.
  const std::array<uint32_t, 256> program = cm64_roms::voicesToOutputs();
  for (int which = 0; which < 2; ++which) {
    // Each DSP gets all 256 program steps, then the two patched steps, then mode 4Ch.
    for (int k = 0; k < 256; ++k) board->rcc(0, Cause::NoteSetup, RccEvent{2, uint8_t(k), program[size_t(k)]}, which);
    board->rcc(0, Cause::NoteSetup, RccEvent{2, 28, 0xC408}, which);
    board->rcc(0, Cause::NoteSetup, RccEvent{2, 92, 0x408}, which);
    board->rcc(0, Cause::NoteSetup, RccEvent{0, 13, 0x4C}, which);
  }

  // The same writes on two lone players give the expected voice words.
  // Voices 0 and 2 meet in DSP 0, voice 34 is DSP 1's voice 2.
  struct Voice {
    int voice;
    uint16_t pitch;
  };
  const Voice voices[] = {{0, 0x3000}, {2, 0x2000}, {34, 0x4400}};
  // Two lone players over the same wave model the board's players 0 and 1. They receive the same
  // register values, so their output gives the expected voice words.
  std::array<Lp, 2> alone{Lp(wave.data()), Lp(wave.data())};
  for (Lp& lp : alone) lp.reset();
  const uint32_t start = cm64_roms::kSampleAt;
  uint8_t masks[2] = {0, 0};
  for (const Voice& v : voices) {
    board->lpEnd(0, Cause::NoteSetup, v.voice, uint16_t((start + 200) / 4));
    board->lpLoop(0, Cause::NoteSetup, v.voice, uint16_t((start + 100) / 4));
    board->lpModeLevelHigh(0, Cause::NoteSetup, v.voice, 0x0200);
    board->lpPitch(0, Cause::NoteSetup, v.voice, v.pitch);
    // The position has 14 fraction bits. Its low word is the low 16 bits of start << 14 and its
    // high word is start >> 2, the top 16 bits; the lone player gets the whole value at once.
    board->lpPositionLow(0, Cause::NoteSetup, v.voice, uint16_t(start << 14));
    board->lpPositionHigh(0, Cause::NoteSetup, v.voice, uint16_t(start >> 2));
    Lp& lp = alone[size_t(v.voice >> 5)];
    const int i = v.voice & 31;
    lp.setEnd(i, uint16_t((start + 200) / 4));
    lp.setLoop(i, uint16_t((start + 100) / 4));
    lp.setModeLevelHigh(i, 0x0200);
    lp.setPitch(i, v.pitch);
    lp.position[size_t(i)] = start << 14;
    // The masks collect each player's enabled voices, with bit i standing for voice i & 31; voice
    // 34 thus sets bit 2 in group 4.
    masks[v.voice >> 5] = uint8_t(masks[v.voice >> 5] | 1 << i);
  }
  board->lpEnableGroup(0, Cause::NoteSetup, 0, masks[0]);
  board->lpEnableGroup(0, Cause::NoteSetup, 4, masks[1]);
  for (int p = 0; p < 2; ++p) alone[size_t(p)].enableGroup(0, masks[p]);
  for (const Voice& v : voices) {
    board->lpEnvelope(0, Cause::NoteSetup, v.voice, 230, 100, false);
    alone[size_t(v.voice >> 5)].setEnvelope(v.voice & 31, 230, 100);
  }

  // input sign-extends an 18-bit voice word and scales it by 64, and sat clamps a sum to the
  // 24-bit register range.
  auto input = [](int word) { return (int32_t(uint32_t(word) << 14) >> 14) * 64; };
  auto sat = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, -0x800000, 0x7FFFFF)); };
  bool heard = false;
  for (int block = 0; block < 20; ++block) {
    std::array<std::vector<int>, 2> columns{std::vector<int>(32 * 32, 0), std::vector<int>(32 * 32, 0)};
    std::array<uint32_t, 2> audible{};
    for (const Voice& v : voices) {
      unsigned done = 0;
      const int i = v.voice & 31;
      // chunk writes 32 frames of voice i into column i of a 32-wide table and reports whether the
      // voice sounded; silent voices count as 0.
      if (alone[size_t(v.voice >> 5)].chunk(i, 0, 32, columns[size_t(v.voice >> 5)].data() + i, done)) {
        audible[size_t(v.voice >> 5)] |= 1u << i;
      }
    }
    const uint64_t first = board->clock;
    board->block();
    for (uint64_t f = 0; f < 32; ++f) {
      int sum = 0;
      for (int p = 0; p < 2; ++p) {
        // Register 1 gathers the first legs of voices 0, 1 and 2.
        int32_t reg = 0;
        for (int i = 0; i < 3; ++i) {
          const int word = (audible[size_t(p)] >> i) & 1 ? columns[size_t(p)][32 * f + size_t(i)] : 0;
          reg = sat(int64_t(reg) + input(word));
        }
        // Each DSP adds its register shifted down 8 bits, and the ring holds the sum over both
        // DSPs, the same on left and right.
        sum += reg >> 8;
      }
      const size_t at = size_t((first + f) & 0x3FFF);
      ASSERT_EQ(board->ringLeft[at], float(sum)) << "frame " << first + f;
      ASSERT_EQ(board->ringRight[at], float(sum)) << "frame " << first + f;
      heard |= sum != 0;
    }
  }
  // At least one frame must be nonzero, or the match would prove nothing about the voices.
  EXPECT_TRUE(heard);
}

TEST(PcmBoard, RenderingAllocatesNothing) {
  std::vector<uint8_t> wave(4194304, 0x31);
  auto board = makeBoard(wave);
  constantOutputs(*board);
  board->lpEnableGroup(0, Cause::NoteSetup, 0, 0xFF);
  board->lpEnvelope(0, Cause::NoteSetup, 3, 200, 255, false);
  allocation_counter::Scope scope;
  // 125 x 32 x 50 units is 50 blocks, during which nothing may be allocated.
  board->renderUntil(125 * 32 * 50);
  EXPECT_EQ(scope.allocations(), 0u);
}

}  // namespace
