// The voice bank's voices and blocks: how a voice walks through its wave,
// how its ramps and envelope move and finish, the filter's clamps, rest and
// wake, and what a rendered block returns and mixes.
#include <gtest/gtest.h>

#include <vector>

#include "synth/sc88pro/voice_signal.h"
#include "tests/synth/sc88pro/voice_bank_support.h"

namespace {

using gs88::Ramp;
using gs88::VoiceBank;
using namespace voice_bank_test;

// Reads one DSP row of a voice through voiceState(voice).at(rowIndex); the tests use it to poll
// the phase fraction, the cell-delta slots, the amp target and the slot counter.
int row(const VoiceBank& bank, int voice, int rowIndex) { return bank.voiceState(voice).at(rowIndex); }

// Each pitch step of 0x4000 below 0x38000 doubles the frames a cell takes: 0x38000 gives 1,
// 0x34000 gives 2, 0x30000 gives 4. For all three pitches the first three frames leave the
// position at kFirstCell + 3. After that, 8 cells take 8 × framesPerCell frames, so 32 frames at
// 0x30000.
TEST(VoiceWave, CellsConsumedPerFrame) {
  struct Case {
    int pitch;
    int framesPerCell;
  };
  // A fresh bank is made for each case so that no position or frame counter carries over between
  // pitches.
  for (const Case& c : {Case{0x38000, 1}, Case{0x34000, 2}, Case{0x30000, 4}}) {
    auto bank = makeBank();
    bank->startVoice(0, playing(c.pitch));
    render(*bank, 3);  // start frames: three cells fetched ahead
    EXPECT_EQ(bank->voiceState(0).position, kFirstCell + 3) << std::hex << c.pitch;
    render(*bank, 8 * c.framesPerCell);
    EXPECT_EQ(bank->voiceState(0).position, kFirstCell + 3 + 8) << std::hex << c.pitch;
  }
}

TEST(VoiceWave, PhaseRemainderFollowsReversedFrameBits) {
  // Frames t with t mod 4 = 0, 2, 1, 3 take the spread remainder in this
  // order: remainder 1 on frame 0 of each four, 2 on frames 0 and 2, 3 on
  // 0, 2 and 1.
  const std::array<std::array<int, 4>, 4> extra = {{{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 1, 0}, {1, 1, 1, 0}}};
  // Remainder 0 is not searched because its row of extra is all zeros. Over any four frames the
  // fraction rises by 4 + remainder in total. For remainder 2 (step 6) the per-frame gains are 2,
  // 1, 2, 1.
  for (int remainder = 1; remainder <= 3; ++remainder) {
    int pitch = 2;  // ramp destinations are even
    while (gs88::pitchToPhaseStep(pitch) != 4 + remainder) pitch += 2;
    auto bank = makeBank();
    bank->startVoice(0, playing(pitch));
    render(*bank, 3);
    // Frames 0 to 2 are start frames and are skipped. The 16 frames checked cover four full rounds
    // of the t mod 4 pattern.
    for (uint32_t t = 3; t < 19; ++t) {
      const int before = row(*bank, 0, VoiceBank::kPhaseFraction);
      render(*bank, 1);
      EXPECT_EQ(row(*bank, 0, VoiceBank::kPhaseFraction) - before, 1 + extra[remainder][t % 4])
          << "remainder " << remainder << ", frame " << t;
    }
  }
}

// Sixteen cells of delta 3 sum to 48. Nibble 0 keeps 48, and nibble 10 shifts it to 48 << 10 =
// 49152, which still fits the 18-bit mask. Nibbles 11 and 15 must give 0.
TEST(VoiceWave, ShiftNibblesAboveTenAreSilence) {
  struct Case {
    int nibble;
    int accumulated;  // after the cells 0x9000..0x900F are consumed
  };
  for (const Case& c : {Case{0, 16 * 3}, Case{10, (16 * 3) << 10}, Case{11, 0}, Case{15, 0}}) {
    sc88pro_rom::WaveMemory& waves = standardWaves();
    // Writes 0x13 = 19 cells: the 16 that are consumed plus the three fetched ahead, whose
    // exponent at 0x9010 is set to 15 so they contribute nothing.
    for (unsigned cell = 0x9000; cell < 0x9013; ++cell) waves.setCell(1, 0, cell, 3);
    waves.setExponent(1, 0, 0x9000, c.nibble);
    waves.setExponent(1, 0, 0x9010, 15);  // the cells fetched ahead add nothing
    auto bank = makeBank();
    gs88::VoiceStart start = playing();
    start.waveBank = 1;
    start.startPosition = start.loopStart = 0x9000;
    bank->startVoice(0, start);
    render(*bank, 3 + 16);
    // The accumulator is compared after masking to 18 bits, so only the low 0x3FFFF of the
    // expected sum counts.
    EXPECT_EQ(bank->deltaAccumulator(0), c.accumulated & 0x3FFFF) << "nibble " << c.nibble;
    // standardWaves is one shared static memory, so the shift is put back to 4 for the following
    // cases and tests.
    waves.setExponent(1, 0, 0x9000, 4);
    waves.setExponent(1, 0, 0x9010, 4);
  }
}

// A wave bank beyond the memory must produce nothing anywhere: no accumulated delta, no voice
// output, and zero in every cell of the last frame, even after 200 frames.
TEST(VoiceWave, BlockPastTheWaveMemoryIsSilent) {
  auto bank = makeBank();
  gs88::VoiceStart start = playing();
  start.waveBank = 5;  // 20 MiB: just past wave ROM C
  bank->startVoice(0, start);
  render(*bank, 200);
  EXPECT_EQ(bank->deltaAccumulator(0), 0);
  EXPECT_EQ(bank->voiceOutput(0), 0);
  for (int32_t cell : bank->lastFrame()) EXPECT_EQ(cell, 0);
}

// Forward looping jumps from the end cell A004 (delta 5) back to A002 (delta 3). Alternate looping
// reads each turning cell twice, 5, 5 and later 3, 3, before reversing. The expected deltas are
// what enters slot kCellDelta + 2.
TEST(VoiceWave, LoopsAndTheirTurns) {
  // Cells A000..A004 hold deltas 1..5; the loop runs from A002 to A004.
  sc88pro_rom::WaveMemory& waves = standardWaves();
  for (int i = 0; i < 5; ++i) waves.setCell(2, 1, 0xA000 + i, int8_t(i + 1));
  struct Case {
    const char* name;
    bool alternate;
    std::vector<int> fetched;  // the delta entering the last slot, frame by frame from frame 3
  };
  const Case cases[] = {
      {"forward", false, {4, 5, 3, 4, 5, 3, 4, 5}},
      {"alternate", true, {4, 5, 5, 4, 3, 3, 4, 5}},
  };
  // Each case starts on a new bank but shares the wave cells written above; the cells are cleared
  // only after both cases have run.
  for (const Case& c : cases) {
    auto bank = makeBank();
    gs88::VoiceStart start = playing();
    start.waveBank = 2;
    start.waveBlock = 1;
    start.startPosition = 0xA000;
    start.loopStart = 0xA002;
    start.endPosition = 0xA004;
    start.alternateLoop = c.alternate;
    bank->startVoice(0, start);
    render(*bank, 3);
    for (size_t i = 0; i < c.fetched.size(); ++i) {
      render(*bank, 1);
      EXPECT_EQ(row(*bank, 0, VoiceBank::kCellDelta + 2), c.fetched[i]) << c.name << ", frame " << 3 + i;
      // The end cell is first read in frame 4.
      EXPECT_EQ(bank->sampleEndReached(0), i >= 1) << c.name << ", frame " << 3 + i;
    }
  }
  // Sets the shared cells back to zero so that later tests see the plain triangle memory again.
  for (int i = 0; i < 5; ++i) waves.setCell(2, 1, 0xA000 + i, 0);
}

// Every case must land on the 24-bit limits 0x7FFFFF or -0x800000, except the high-pass bottom
// case, which expects -0x7FFFFF. Cutoff 0x80000 is the f = 1.0 point, and the notch top case uses
// cutoff 0.
TEST(VoiceSignal, FilterClamps) {
  struct Case {
    const char* name;
    int type;
    gs88::VoiceSignal::State before;
    int wave, cutoff;
    int32_t output;
  };
  const Case cases[] = {
      // f = 1.0: low' = low + band.
      {"low-pass top", 0, {0x7FFFFF, 0x100000, 0}, 0, 0x80000, 0x7FFFFF},
      {"low-pass bottom", 0, {-0x800000, -0x100000, 0}, 0, 0x80000, -0x800000},
      {"high-pass bottom", 2, {0x7FFFFF, 0, 0}, -0x100000, 0x80000, -0x7FFFFF},
      {"high-pass top", 2, {-0x800000, 0, 0}, 0x100000, 0x80000, 0x7FFFFF},
      {"band-pass bottom", 1, {0x7FFFFF, -0x800000, 0}, -0x100000, 0x80000, -0x800000},
      {"notch bottom", 3, {0x7FFFFF, 0, 0}, -0x100000, 0x80000, -0x800000},
      {"notch top", 3, {-0x800000, 0, 0}, 0x100000, 0, 0x7FFFFF},
  };
  for (const Case& c : cases) {
    // The last two arguments are a zero and gain 0x8000, which leaves voiceOutput equal to the
    // filter output.
    const auto next = gs88::VoiceSignal::step(c.before, c.type, c.wave, c.cutoff, 0, 0x8000);
    EXPECT_EQ(next.output, c.output) << c.name;
    EXPECT_EQ(next.voiceOutput, c.output) << c.name;  // gain 0x8000 passes the output unchanged
  }
}

// At rate 0 a ramp creeps upward whatever its destination: level destinations 0 and 5000 both end
// at 1003 after 64 frames. The resonance ramp moves twice as far, from 4000 to 4008.
TEST(VoiceRamps, RateZeroCreepsUpward) {
  struct Case {
    Ramp ramp;
    int initial, destination;
    int after64;  // rounds 0, 2, 4 and 6 add their bit where the ramp's slot falls in them
  };
  const Case cases[] = {
      {Ramp::Level, 1000, 0, 1003},       // slot 0 on frames 10, 18, ..., 58
      {Ramp::Level, 1000, 5000, 1003},
      {Ramp::Resonance, 4000, 0, 4008},  // slot 2 on frames 4, 12, ..., 60; twice the bit
  };
  for (const Case& c : cases) {
    auto bank = makeBank();
    gs88::VoiceStart start = playing();
    // The reference selects which of the start's ramps the case edits, so the rest of playing()
    // stays as it is.
    gs88::VoiceStart::RampStart& ramp = c.ramp == Ramp::Level ? start.level : start.resonance;
    ramp.initial = c.initial;
    ramp.destination = c.destination;
    ramp.control.rate = 0;
    bank->startVoice(0, start);
    render(*bank, 64);
    EXPECT_EQ(bank->rampCurrent(0, c.ramp), c.after64) << int(c.ramp) << " to " << c.destination;
  }
}

// An envelope counts as finished only when its end flag is set, even when it already sits at its
// target. Finished ramps must also hold their value for a further 256 frames.
TEST(VoiceRamps, EndFlagFinishesTheEnvelope) {
  struct Case {
    const char* name;
    int mode, initial, destination, rate;
    bool endFlag;
    bool finished;
    int settlesAt;  // the envelope's value at the end
  };
  const Case cases[] = {
      {"exponential at its target", 0, 0x20000, 0x20000, 0x100, true, true, 0x20000},
      {"exponential reaching its target", 0, 0x20000, 0x10000, 0xFFF, true, true, 0x10000},
      {"exponential without the flag", 0, 0x20000, 0x20000, 0x100, false, false, 0x20000},
      {"linear", 1, 0x10000, 0x18000, 0xFFF, true, true, 0x18000},
      {"decay to silence", 2, 0x3FFFE, 0, 0x40, true, true, -1},
  };
  for (const Case& c : cases) {
    auto bank = makeBank();
    gs88::VoiceStart start = playing();
    start.envelope.initial = c.initial;
    start.envelope.destination = c.destination;
    start.envelope.control.rate = uint16_t(c.rate);
    start.envelope.control.rampMode = uint8_t(c.mode);
    start.envelope.control.envelopeEndFlag = c.endFlag;
    bank->startVoice(0, start);
    int rendered = 0;
    while (rendered < 400000 && !bank->ampRampFinished(0)) rendered += render(*bank, 256, true);
    EXPECT_EQ(bank->ampRampFinished(0), c.finished) << c.name;
    const int env = bank->rampCurrent(0, Ramp::Envelope);
    // A settlesAt of -1 marks the decay case, where the envelope only needs to fall to 1 or below
    // rather than to an exact value.
    if (c.settlesAt >= 0) {
      EXPECT_EQ(env, c.settlesAt) << c.name;
    } else {
      EXPECT_LE(env, 1) << c.name;
    }
    if (c.finished) {
      // Finished means held: the envelope stays where it stopped.
      render(*bank, 256);
      EXPECT_EQ(bank->rampCurrent(0, Ramp::Envelope), env) << c.name;
    }
  }
}

// In Product mode the target is (envelope >> 3) × (level >> 4) >> 8. For example, 0x4000 × 0x1000
// >> 8 = 0x40000. The full-scale product 0x7FFF × 0x3FFF >> 8 = 0x1FFFC0 is held to 0xFFFFE. In
// Sum mode 0x1000 + 0x2000 gives 0xC000, four times the sum.
TEST(VoiceRamps, AmpTargetFromLevelAndEnvelope) {
  struct Case {
    gs88::AmpCombineMode mode;
    int level, envelope;
    int ampTarget;
  };
  const Case cases[] = {
      {gs88::AmpCombineMode::Product, 0x3FFFE, 0x3FFFE, 0xFFFFE},
      {gs88::AmpCombineMode::Product, 0x10000, 0x20000, ((0x20000 >> 3) * (0x10000 >> 4)) >> 8},
      {gs88::AmpCombineMode::Product, 0x00F00, 0x00F00, ((0xF00 >> 3) * (0xF00 >> 4) >> 8) & ~1},
      {gs88::AmpCombineMode::Sum, 0x3FFFE, 0x3FFFE, 0xFFFFE},
      {gs88::AmpCombineMode::Sum, 0x1000, 0x2000, 0xC000},
  };
  for (const Case& c : cases) {
    auto bank = makeBank();
    gs88::VoiceStart start = playing();
    start.level = steady(c.level);
    start.envelope = steady(c.envelope);
    start.ampCombineMode = uint8_t(c.mode);
    bank->startVoice(0, start);
    // The amp target row is read after 16 rendered frames, not straight after startVoice.
    render(*bank, 16);
    EXPECT_EQ(row(*bank, 0, VoiceBank::kAmpTarget), c.ampTarget) << std::hex << c.level << " " << c.envelope;
  }
}

// A voice that stops in its wave at once and rests: pitch 0, no gain.
gs88::VoiceStart stopped() {
  // With pitch 0 the wave position stays where it is; level, envelope, amp target and gain are all
  // zeroed, so the voice makes no sound.
  gs88::VoiceStart start = playing(0);
  start.level = steady(0);
  start.envelope = steady(0);
  start.ampTarget = 0;
  start.amplifierGain = 0;
  return start;
}

// The bank with idle skipping turned off serves as reference. After 37 frames the skipping bank's
// voice rests with no wake scheduled. Resetting it must clear resting, mark a rest check as due,
// and leave its slot counter equal to the reference's.
TEST(VoiceRest, ResetWhileRestingWakesFirst) {
  auto skipping = makeBank();
  auto running = makeBank();
  running->setIdleSkipping(false);
  for (VoiceBank* bank : {skipping.get(), running.get()}) {
    bank->startVoice(3, stopped());
    render(*bank, 37);
  }
  ASSERT_TRUE(skipping->voiceState(3).resting);
  EXPECT_FALSE(skipping->voiceState(3).wakeScheduled);
  skipping->resetVoice(3);
  running->resetVoice(3);
  EXPECT_FALSE(skipping->voiceState(3).resting);
  EXPECT_TRUE(skipping->voiceState(3).restCheckDue);
  // The rotation went on while the voice was skipped.
  EXPECT_EQ(row(*skipping, 3, VoiceBank::kSlotCounter), row(*running, 3, VoiceBank::kSlotCounter));
}

// Writing a ramp control and a destination to a resting voice wakes it. The skipping bank's level
// ramp must then match the reference after each of 40 blocks of 97 frames (3880 frames), so block
// edges fall at shifting offsets of the ramp's due slots.
TEST(VoiceRest, SetterWakesAndRampWakesOnTime) {
  auto skipping = makeBank();
  auto running = makeBank();
  running->setIdleSkipping(false);
  for (VoiceBank* bank : {skipping.get(), running.get()}) {
    bank->startVoice(5, stopped());
    render(*bank, 40);
  }
  ASSERT_TRUE(skipping->voiceState(5).resting);
  // A slow level ramp: the voice sleeps until its due slots.
  for (VoiceBank* bank : {skipping.get(), running.get()}) {
    gs88::RampControl slow;
    slow.rate = 0x400;
    slow.rampRange = 2;
    bank->setRampControl(5, Ramp::Level, slow);
    bank->setRampDestination(5, Ramp::Level, 0x30000);
  }
  EXPECT_FALSE(skipping->voiceState(5).resting);
  for (int block = 0; block < 40; ++block) {
    render(*skipping, 97);
    render(*running, 97);
    ASSERT_EQ(skipping->rampCurrent(5, Ramp::Level), running->rampCurrent(5, Ramp::Level)) << "block " << block;
  }
  EXPECT_GT(skipping->rampCurrent(5, Ramp::Level), 0x10000);
}

// The request is clamped to the 256 rows of Frames, and zero or negative requests render nothing.
// The frame counter advances by exactly the count returned.
TEST(Blocks, FrameCounts) {
  struct Case {
    int frames, rendered;
  };
  for (const Case& c : {Case{300, 256}, Case{256, 256}, Case{1, 1}, Case{0, 0}, Case{-5, 0}}) {
    auto bank = makeBank();
    bank->startVoice(0, playing());
    EXPECT_EQ(render(*bank, c.frames), c.rendered) << c.frames;
    EXPECT_EQ(bank->frameCounter(), uint32_t(c.rendered)) << c.frames;
  }
}

// Voices that end their samples at the given frames of the first block, in
// bundles of their own, and sounding voices in other bundles.
void startEndingVoices(VoiceBank& bank, const std::vector<std::pair<int, int>>& voiceEndFrames) {
  // endPosition is set to kFirstCell + endFrame so that the end cell is fetched in frame endFrame.
  for (const auto& [voice, endFrame] : voiceEndFrames) {
    gs88::VoiceStart start = playing();
    start.endPosition = kFirstCell + uint32_t(endFrame);  // fetched in frame endFrame
    bank.startVoice(voice, start);
  }
  // These five voices end 0x40000 cells past the start, so they keep sounding through the block
  // and add activity that the early stop must not disturb.
  for (int voice : {17, 18, 30, 41, 63}) bank.startVoice(voice, playing(0x36000 + voice * 64));
}

// A stopping render returns endFrame + 1 for the earliest end, whatever the order of voices: 10
// gives 11, and 15 with 40 gives 16. An end in start frame 1 returns 1. A plain render of that
// many frames must leave identical voice state and the same last frame.
TEST(Blocks, StopAtTheFirstEvent) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> ends;
    int returned;
  };
  const Case cases[] = {
      {"one voice ends in frame 10", {{2, 10}}, 11},
      {"bundles ending in frames 40 and 15", {{0, 40}, {9, 15}}, 16},
      {"ending in frames 15 and 40", {{0, 15}, {9, 40}}, 16},
      {"an end among the cells fetched at the start", {{4, 1}}, 1},
  };
  for (const Case& c : cases) {
    auto stopping = makeBank();
    auto reference = makeBank();
    startEndingVoices(*stopping, c.ends);
    startEndingVoices(*reference, c.ends);
    EXPECT_EQ(render(*stopping, 256, true), c.returned) << c.name;
    EXPECT_EQ(render(*reference, c.returned, false), c.returned) << c.name;
    expectSameVoices(*stopping, *reference, c.name);
    EXPECT_EQ(stopping->lastFrame(), reference->lastFrame()) << c.name;
  }
  auto bank = makeBank();
  startEndingVoices(*bank, {{2, 10}});
  // Without stopAtEvent, a sample end does not cut the block short.
  EXPECT_EQ(render(*bank, 256, false), 256);
}

// The send adds output × level / 512, truncated toward zero, then clamps to 24 bits. For example,
// -1000 × 1023 / 512 = -1998.05, which becomes -1998; -300 / 512 and 511 / 512 both add 0. Unit
// level 512 removes exactly 512 from 0x7FFFFF, giving 0x7FFDFF.
TEST(Mixing, SendArithmetic) {
  struct Case {
    int32_t cell, output, level, result;
  };
  const Case cases[] = {
      {0, -3, 100, 0},  {0, -1000, 1023, -1998}, {0, 1000, 1023, 1998},       {10, 511, 1, 10},
      {0x7FFFF0, 0x100000, 1023, 0x7FFFFF},      {0x7FFFFF, -512, 512, 0x7FFDFF}, {-0x7FFFF0, -0x100000, 1023, -0x800000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VoiceBank::addSend(c.cell, c.output, c.level), c.result) << c.cell << " + " << c.output << " x " << c.level;
  }
}

// Each send word packs its level in the low bits and its cell at bit 16. When sends 2 and 3 share
// cell 5, that cell holds send 3's product alone, not the sum of both. Cell 0 carries the voice
// output at unit level, which is the reference used for both sends.
TEST(Mixing, SendsTwoAndThreeOnOneCell) {
  struct Case {
    const char* name;
    int cell2, cell3;
  };
  for (const Case& c : {Case{"same cell", 5, 5}, Case{"different cells", 5, 6}}) {
    auto bank = makeBank();
    gs88::VoiceStart start = playing();
    start.sends[2] = 100 | uint32_t(c.cell2) << 16;
    start.sends[3] = 300 | uint32_t(c.cell3) << 16;
    bank->startVoice(0, start);
    Frames out;
    ASSERT_EQ(bank->renderFrames(out.data(), 256, false), 256);
    bool sounded = false;
    for (int t = 0; t < 256; ++t) {
      const int32_t v = out[t][0];  // send 0 at unit level: the voice output itself
      sounded |= v != 0;
      const int32_t send2 = VoiceBank::addSend(0, v, 100);
      const int32_t send3 = VoiceBank::addSend(0, v, 300);
      if (c.cell2 == c.cell3) {
        ASSERT_EQ(out[t][5], send3) << c.name << ", frame " << t;
      } else {
        ASSERT_EQ(out[t][5], send2) << c.name << ", frame " << t;
        ASSERT_EQ(out[t][6], send3) << c.name << ", frame " << t;
      }
    }
    // This guards against an all-silent block passing the comparisons trivially.
    EXPECT_TRUE(sounded) << c.name;
  }
}

// With all 64 voices sending at level 1023 with output shift 3 into cell 0, the cell must reach
// exactly 0x7FFFFF and -0x800000 within 256 frames. Hitting the limits exactly shows the cell is
// clamped.
TEST(Mixing, CellsSaturateAcrossVoices) {
  auto bank = makeBank();
  for (int voice = 0; voice < 64; ++voice) {
    gs88::VoiceStart start = playing();
    start.sends[0] = 1023;
    start.outputShift = 3;
    start.filterType = 9;  // notch: the loudest of the shapes here
    start.cutoff = steady(0x3C000);
    bank->startVoice(voice, start);
  }
  Frames out;
  bank->renderFrames(out.data(), 256, false);
  int32_t highest = -0x800000, lowest = 0x7FFFFF;
  for (int t = 0; t < 256; ++t) {
    highest = std::max(highest, out[t][0]);
    lowest = std::min(lowest, out[t][0]);
  }
  EXPECT_EQ(highest, 0x7FFFFF);
  EXPECT_EQ(lowest, -0x800000);
}

// The output rows are filled with 0x5A5A5A before the second block, so any cell the block left
// unwritten would keep that value instead of reading 0.
TEST(Mixing, CellsNoVoiceSendsToAreZero) {
  // A block writes every cell of every frame it returns, also the cells
  // that only an earlier block used.
  auto bank = makeBank();
  gs88::VoiceStart start = playing();
  start.sends[0] = 512 | 7u << 16;
  bank->startVoice(0, start);
  Frames out;
  ASSERT_EQ(bank->renderFrames(out.data(), 64, false), 64);
  ASSERT_NE(out[63][7], 0);
  // Moves send 0 from cell 7 to cell 9, so cell 7, which sounded in the first block, must now read
  // zero.
  bank->setSend(0, 0, 512 | 9u << 16);
  for (auto& frame : out) frame.fill(0x5A5A5A);
  ASSERT_EQ(bank->renderFrames(out.data(), 64, false), 64);
  bool sounded = false;
  for (int t = 0; t < 64; ++t) {
    for (int c = 0; c < 64; ++c) {
      if (c == 9) continue;
      ASSERT_EQ(out[t][c], 0) << "frame " << t << ", cell " << c;
    }
    sounded |= out[t][9] != 0;
  }
  EXPECT_TRUE(sounded);
}

// An empty bank reports silence and INT_MAX frames ahead. A sounding voice makes both checks
// report sound. After a reset and 20 frames the bank is silent again, yet with idle skipping
// turned off the next frames count as not silent and no silent frames lie ahead.
TEST(Blocks, LastFrameSilent) {
  auto bank = makeBank();
  render(*bank, 10);
  EXPECT_TRUE(bank->lastFrameSilent());
  EXPECT_EQ(bank->silentFramesAhead(), 2147483647);  // nothing sounds, nothing will wake
  bank->startVoice(0, playing());
  render(*bank, 10);
  EXPECT_FALSE(bank->lastFrameSilent());
  EXPECT_EQ(bank->silentFramesAhead(), 0);
  bank->resetVoice(0);
  render(*bank, 20);
  EXPECT_TRUE(bank->lastFrameSilent());
  bank->setIdleSkipping(false);
  render(*bank, 10);
  EXPECT_FALSE(bank->lastFrameSilent());
  EXPECT_EQ(bank->silentFramesAhead(), 0);
}

// startVoice reports ten writes: for each ramp, first a control, with a non-null pointer and
// destination 0, then its destination, from Level first to Envelope last. setSend reports nothing.
TEST(Blocks, WriteObserverSeesControlsAndDestinations) {
  auto bank = makeBank();
  std::vector<std::tuple<int, Ramp, int, bool>> writes;
  bank->writeObserver = [&](int voice, Ramp ramp, int destination, const gs88::RampControl* control) {
    writes.emplace_back(voice, ramp, destination, control != nullptr);
  };
  bank->startVoice(7, playing());
  ASSERT_EQ(writes.size(), 10u);  // a control and a destination for each ramp
  EXPECT_EQ(writes[0], std::make_tuple(7, Ramp::Level, 0, true));
  EXPECT_EQ(writes[1], std::make_tuple(7, Ramp::Level, 0x3FFFE, false));
  EXPECT_EQ(writes[9], std::make_tuple(7, Ramp::Envelope, 0x3FFFE, false));
  bank->setSend(7, 1, 5);
  EXPECT_EQ(writes.size(), 10u);
}

}  // namespace
