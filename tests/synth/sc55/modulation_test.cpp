// LFOs and controller destinations: the seven waveforms, the delay, fade
// and rate of an LFO, and the scaling of controllers onto the destinations.
#include <gtest/gtest.h>

#include <random>

#include "synth/sc55/modulation.h"

namespace {

using namespace sc55;

// Reads one waveform sample by advancing a freshly constructed state by the given step, with a
// hold target of 0; the static builds the tables once and shares them across every call.
int16_t ValueAt(uint8_t waveform, uint16_t phase) {
  static const LfoWaveformTables sine = BuildLfoWaveformTables();
  LfoWaveformState s;
  s.advance(waveform, phase, sine, 0);
  return s.value;
}

TEST(Sc55Modulation, SineTableIsAHalfWaveInBytes) {
  // The table is a byte-wide sine whose second half holds negative values as two's-complement
  // bytes, so entry 129 reads back as uint8_t(-6).
  const LfoWaveformTables t = BuildLfoWaveformTables();
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[64], 255);
  EXPECT_EQ(t[128], 0);
  EXPECT_EQ(t[129], uint8_t(-6));
  EXPECT_EQ(t[32], 180);  // sin(pi / 4) x 255 = 180.3
  uint32_t sum = 0;
  for (uint8_t v : t) sum += v;
  EXPECT_EQ(sum, 21033u);  // every entry, as a model of the rounded sine gives it
}

TEST(Sc55Modulation, WaveformValuesByPhase) {
  struct Case {
    uint8_t waveform;
    uint16_t phase;
    int16_t value;
  };
  // The sine peaks at 32640, which is 255 × 128. The square flips from +32767 to -32767 at 0x8000.
  // The sawtooth climbs from -32768 at phase 0 to 32767 at 0xFFFF.
  const Case cases[] = {
      {0, 0, 0},          {0, 0x4000, 32640},  {0, 0x8000, 0},      {0, 0xC000, -32640},
      {1, 0, 32767},      {1, 0x7FFF, 32767},  {1, 0x8000, -32767}, {1, 0xFFFF, -32767},
      {2, 0, -32768},     {2, 0x8000, 0},      {2, 0xFFFF, 32767},
      {3, 0, 0},          {3, 0x2000, 16384},  {3, 0x4000, 32767},  {3, 0x7FFF, 2},
      {3, 0x8000, 0},     {3, 0x8001, 32766},  {3, 0xC000, 0},      {3, 0xFFFF, 32766},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ValueAt(c.waveform, c.phase), c.value) << int(c.waveform) << " at " << std::hex << c.phase;
  // Waveform 7 lies past the last valid form, so advance reports failure instead of producing a
  // value.
  const LfoWaveformTables sine = BuildLfoWaveformTables();
  LfoWaveformState s;
  EXPECT_FALSE(s.advance(7, 1, sine, 0));
}

TEST(Sc55Modulation, SampleAndHoldDrawsOnlyWhenTheDoubledPhaseWraps) {
  const LfoWaveformTables sine = BuildLfoWaveformTables();
  LfoWaveformState s;
  s.phase = 0x7000;
  // Waveform 4 moves the phase by twice the step: 0x7000 + 2 × 0x1000 = 0x9000. There is no wrap,
  // so no target is drawn and the held value stays 0.
  ASSERT_TRUE(s.advance(4, 0x1000, sine, 0x1234));
  EXPECT_EQ(s.phase, 0x9000);
  EXPECT_EQ(s.value, 0);
  s.advance(4, 0x3000, sine, 0x1234);  // 0x9000 + 0x6000 = 0xF000
  EXPECT_EQ(s.value, 0);
  // Doubled, 0x0800 becomes 0x1000, and 0xF000 + 0x1000 wraps to 0; only at this wrap is the
  // target copied into the value.
  s.advance(4, 0x0800, sine, 0x1234);  // reaches 0x10000
  EXPECT_EQ(s.phase, 0);
  EXPECT_EQ(s.value, 0x1234);
  // Without a wrap the new target 0x4321 is ignored and 0x1234 is held.
  s.advance(4, 0x0800, sine, 0x4321);
  EXPECT_EQ(s.value, 0x1234);
  // The smoothed forms creep toward the drawn value by at most 80.
  LfoWaveformState smooth;
  smooth.phase = 0xFF00;
  // From 0xFF00 the step wraps the phase, so 1000 is drawn and the value moves up from 0 by the
  // limit of 80.
  smooth.advance(5, 0x100, sine, 1000);
  EXPECT_EQ(smooth.value, 80);
  smooth.advance(6, 0x100, sine, uint16_t(-1000));  // no wrap: still toward 1000
  EXPECT_EQ(smooth.value, 160);
  // Resetting the phase forces a wrap, so -1000 is drawn and the value steps 80 back down from
  // 160.
  smooth.phase = 0xFF00;
  smooth.advance(6, 0x100, sine, uint16_t(-1000));
  EXPECT_EQ(smooth.value, 80);
}

// Fills every entry with one value, so the test needs no knowledge of which rate index a block
// reads.
std::array<uint16_t, 256> Rates(uint16_t value) {
  std::array<uint16_t, 256> t{};
  t.fill(value);
  return t;
}

// A sawtooth with one negative depth, so scaling by the fade shows that signs are kept.
ModulationBlock SawBlock() {
  ModulationBlock b;
  b.waveform = 2;
  b.depths = {1000, -2000, 3000};
  return b;
}

// Leaves delayRate at its default, where the delay counter stays at 0 and the outputs stay zero
// even at the largest step and fade rate.
TEST(Sc55Modulation, DelayRateZeroNeverEnds) {
  const LfoWaveformTables sine = BuildLfoWaveformTables();
  ModulationBlock b = SawBlock();
  b.fadeRate = 0xFFFF;
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(b.advance(0xFFFF, Rates(100), sine, 0));
  EXPECT_EQ(b.delayCounter, 0);
  EXPECT_EQ(b.outputs, (std::array<int16_t, 3>{0, 0, 0}));
}

TEST(Sc55Modulation, FadeScalesTheDepthsOnceTheDelayEnds) {
  const LfoWaveformTables sine = BuildLfoWaveformTables();
  ModulationBlock b = SawBlock();
  b.delayRate = 0x4000;
  b.fadeRate = 0x4000;
  // The delay counter grows by step × delayRate: 3 × 0x4000 = 0xC000.
  b.advance(3, Rates(0), sine, 0);
  EXPECT_EQ(b.delayCounter, 0xC000);
  EXPECT_EQ(b.outputs, (std::array<int16_t, 3>{0, 0, 0}));
  // 0xC000 + 2 × 0x4000 would pass 0xFFFF, so the counter stops there and the fade gets the full 2
  // × 0x4000 = 0x8000 in the same call. The outputs are the depths halved: 500, -1000, 1500.
  b.advance(2, Rates(0), sine, 0);  // the delay ends and the fade starts in the same call
  EXPECT_EQ(b.delayCounter, 0xFFFF);
  EXPECT_EQ(b.fade, 0x8000);
  EXPECT_EQ(b.outputs, (std::array<int16_t, 3>{500, -1000, 1500}));
  // 0x8000 + 0x8000 caps at 0xFFFF, one short of unity, so each output is one below its depth in
  // magnitude.
  b.advance(2, Rates(0), sine, 0);
  EXPECT_EQ(b.fade, 0xFFFF);
  EXPECT_EQ(b.outputs, (std::array<int16_t, 3>{999, -1999, 2999}));
  // With the fade already full, the next call gives the depths exactly.
  b.advance(1, Rates(0), sine, 0);
  EXPECT_EQ(b.outputs, b.depths);
  // An invalid waveform makes the whole block advance fail.
  b.waveform = 7;
  EXPECT_FALSE(b.advance(1, Rates(0), sine, 0));
}

TEST(Sc55Modulation, RatesAboveTheFastestRunAtItUnlessSlowedDown) {
  const LfoWaveformTables sine = BuildLfoWaveformTables();
  struct Case {
    uint16_t table;
    int16_t offset;
    uint16_t phase;
  };
  // With step 3, a table rate of 100 gives phase 300. 10486 is the fastest rate (3 × 10486 =
  // 31458), and higher table values with a zero or positive offset run at it. A negative offset on
  // such a table, or a sum that wraps past zero (100 - 200), leaves the phase at 0. 10000 + 486
  // reaches the cap exactly, and 100 - 50 gives 150.
  const Case cases[] = {
      {100, 0, 300},       {10486, 0, 31458},  {20000, 0, 31458}, {20000, 100, 31458},
      {20000, -1, 0},      {20000, -9000, 0},  {10000, 486, 31458}, {100, -200, 0},  // wraps to 65436
      {100, -50, 150},
  };
  for (const Case& c : cases) {
    ModulationBlock b = SawBlock();
    b.rateOffset = c.offset;
    ASSERT_TRUE(b.advance(3, Rates(c.table), sine, 0));
    EXPECT_EQ(b.wave.phase, c.phase) << c.table << " " << c.offset;
  }
}

TEST(Sc55Modulation, WaveformBytes) {
  // The low nibble selects the form: nibbles 0 to 3 map to themselves, 8 to 0xA map to 4 to 6, and
  // the others give 0, as 0xC9 (nibble 9) giving 5 shows.
  const std::pair<uint8_t, uint8_t> waveforms[] = {{0x00, 0}, {0x03, 3}, {0x04, 0}, {0x07, 0}, {0x08, 4},
                                                   {0x0A, 6}, {0x0B, 0}, {0xFF, 0}, {0xC9, 5}};
  for (auto [byte, waveform] : waveforms) EXPECT_EQ(LfoWaveformOf(byte), waveform) << int(byte);
  // The top two bits of the same byte choose the start quarter: 0x40 gives 0x4000 and 0xFF gives
  // 0xC000.
  EXPECT_EQ(LfoStartPhaseOf(0x40), 0x4000);
  EXPECT_EQ(LfoStartPhaseOf(0xFF), 0xC000);
}

// Entry i holds i × 10, so dividing a result by 10 shows the index that was read.
std::array<uint16_t, 128> Tens() {
  std::array<uint16_t, 128> t{};
  for (int i = 0; i < 128; ++i) t[i] = uint16_t(i * 10);
  return t;
}

TEST(Sc55Modulation, SecondLfoStartsFromThePartialAndADelayBitNeverEnds) {
  const LfoWaveformTables sine = BuildLfoWaveformTables();
  // Bytes 4 to 7 of the partial give the start and waveform, the rate index, and the delay and
  // fade indexes; all other bytes stay zero.
  std::array<uint8_t, 92> partial{};
  partial[4] = 0x81;  // start at 0x8000, square
  partial[5] = 3;
  partial[6] = 0x80;  // no delay rate
  partial[7] = 2;
  DelayFadeTable delayFade{};
  delayFade[2] = 0x1111;
  std::array<uint16_t, 256> rates{};
  rates[3] = 100;
  ModulationBlock b;
  b.depths = {100, 200, 300};
  b.outputs = {1, 1, 1};
  // Initialisation takes one step at rates[3] = 100 from the start phase 0x8000, so the square
  // already reads -32767; the hold target comes from the last argument.
  ASSERT_TRUE(InitializeSecondModulation(b, partial.data(), delayFade, rates, sine, 0x2222));
  EXPECT_EQ(b.wave.phase, 0x8000 + 100);
  EXPECT_EQ(b.wave.value, -32767);
  EXPECT_EQ(b.wave.holdTarget, 0x2222);
  EXPECT_EQ(b.fadeRate, 0x1111);
  // Bit 7 of the delay byte sets delayRate to 0, where the delay never ends, so 100 advances leave
  // the outputs at zero.
  EXPECT_EQ(b.delayRate, 0);
  for (int i = 0; i < 100; ++i) b.advance(0xFFFF, rates, sine, 0);
  EXPECT_EQ(b.outputs, (std::array<int16_t, 3>{0, 0, 0}));
  // Without bit 7, byte value 2 indexes the delay/fade table and gives 0x1111.
  partial[6] = 2;
  ASSERT_TRUE(InitializeSecondModulation(b, partial.data(), delayFade, rates, sine, 0));
  EXPECT_EQ(b.delayRate, 0x1111);
}

TEST(Sc55Modulation, FirstLfoTakesThePartsVibrato) {
  struct RateCase {
    uint8_t rate, vibrato, index;
  };
  // The rate index is rate + (vibrato - 64), clamped to 0..127: 10 + 10 = 20, 10 - 24 clamps to 0,
  // and 120 + 10 clamps to 127.
  const RateCase rates[] = {{10, 64, 10}, {10, 74, 20}, {10, 40, 0}, {120, 74, 127}, {127, 127, 127}, {0, 0, 0}};
  for (const RateCase& c : rates)
    EXPECT_EQ(FirstModulationRateIndex(c.rate, c.vibrato), c.index) << int(c.rate) << " " << int(c.vibrato);

  const LfoWaveformTables sine = BuildLfoWaveformTables();
  DelayFadeTable delayFade{};
  for (int i = 0; i < 256; ++i) delayFade[i] = uint16_t(1000 + i);
  std::array<uint16_t, 256> rateTable{};
  rateTable[20] = 100;
  FirstModulationInputs in;
  in.waveformByte = 0x42;  // 0x4000, sawtooth
  in.rate = 10;
  in.vibratoRate = 74;
  in.delay = 10;
  in.vibratoDelay = 74;
  in.fade = 5;
  in.pitchDepth = 20;
  in.vibratoDepth = 74;
  ModulationBlock b;
  // Rate index 20 reads rateTable[20] = 100, added once to the start phase 0x4000. The delay index
  // is 10 + 2 × (74 - 64) = 30, giving 1030, which the delay counter also starts at. The fade
  // index 5 takes no shift. The pitch depth index 20 + 2 × 10 = 40 reads 400 from Tens.
  ASSERT_TRUE(InitializeFirstModulation(b, in, delayFade, Tens(), rateTable, sine, 0x3333));
  EXPECT_EQ(b.waveform, 2);
  EXPECT_EQ(b.wave.phase, 0x4000 + 100);
  EXPECT_EQ(b.rateIndex, 20);
  EXPECT_EQ(b.delayRate, 1000 + 30);
  EXPECT_EQ(b.fadeRate, 1000 + 5);
  EXPECT_EQ(b.depths[2], 400);
  EXPECT_EQ(b.wave.holdCurrent, 0x3333);
  EXPECT_EQ(b.delayCounter, 1030);
  in.vibratoDelay = 0;  // a negative index clamps to the first entry
  // Here the delay index is 10 + 2 × (0 - 64) = -118.
  ASSERT_TRUE(InitializeFirstModulation(b, in, delayFade, Tens(), rateTable, sine, 0));
  EXPECT_EQ(b.delayRate, 1000);
  // As with the second LFO, bit 7 of the delay byte turns the delay rate off.
  in.delay = 0x80;
  ASSERT_TRUE(InitializeFirstModulation(b, in, delayFade, Tens(), rateTable, sine, 0));
  EXPECT_EQ(b.delayRate, 0);
  // 128 lies outside the 0..127 byte range, so initialisation refuses.
  in.vibratoDepth = 128;
  EXPECT_FALSE(InitializeFirstModulation(b, in, delayFade, Tens(), rateTable, sine, 0));
}

TEST(Sc55Modulation, LockedLfoTwoKeepsItsOwnDepths) {
  ModulationBlock running;
  running.depths = {9, 9, 9};
  running.wave.phase = 0x1234;
  running.delayCounter = 0xFFFF;
  running.fade = 0x8000;
  running.rateIndex = 7;
  ModulationBlock own;
  own.depths = {1, 2, 3};
  // Copies phase, fade and rate index from the running block but not its depths, so 1, 2, 3
  // survive instead of 9.
  LockSecondModulation(own, running);
  EXPECT_EQ(own.wave.phase, 0x1234);
  EXPECT_EQ(own.fade, 0x8000);
  EXPECT_EQ(own.rateIndex, 7);
  EXPECT_EQ(own.depths, (std::array<int16_t, 3>{1, 2, 3}));
}

TEST(Sc55Modulation, SecondPartialSharesLfoOne) {
  const auto pitchDepth = Tens();
  ModulationBlock first;
  first.wave.phase = 0x4000;
  first.wave.value = 32640;
  first.delayCounter = 0xFFFF;
  first.fade = 0x8000;
  first.delayRate = 5;
  first.fadeRate = 6;
  first.rateOffset = -3;
  ModulationBlock second;
  second.depths = {1000, -2000, 0};
  // The second block takes the wave, the rate offset and the delay state of the first. Its own
  // pitch depth comes from (20, 64) through Tens as 200. At fade 0x8000 each depth is halved: 500,
  // -1000, 100.
  ASSERT_TRUE(ShareFirstModulation(second, first, 20, 64, pitchDepth));
  EXPECT_EQ(second.wave.phase, 0x4000);
  EXPECT_EQ(second.wave.value, 32640);
  EXPECT_EQ(second.rateOffset, -3);
  EXPECT_EQ(second.depths[2], 200);
  EXPECT_EQ(second.outputs, (std::array<int16_t, 3>{500, -1000, 100}));
  first.fade = 0xFFFF;
  // With the fade full, the first two depths come through whole while the depth of 200 gives 199.
  ShareFirstModulation(second, first, 20, 64, pitchDepth);
  EXPECT_EQ(second.outputs, (std::array<int16_t, 3>{1000, -2000, 199}));
  first.delayCounter = 100;  // still delayed: silent
  ShareFirstModulation(second, first, 20, 64, pitchDepth);
  EXPECT_EQ(second.outputs, (std::array<int16_t, 3>{0, 0, 0}));
  EXPECT_FALSE(ShareFirstModulation(second, first, 20, 128, pitchDepth));
}

TEST(Sc55Modulation, DepthsFromBytes) {
  const auto table = Tens();
  struct Case {
    uint8_t depth, vibrato;
    int16_t pitch;
  };
  // A depth with bit 7 set is negative, with the low seven bits as its size, and twice the vibrato
  // shift is added. 0x94 is -20, so -20 + 2 × 10 = 0 and -20 - 2 × 10 = -40, which gives -400. 127
  // + 2 × 63 clamps to index 127.
  const Case cases[] = {{20, 64, 200}, {20, 74, 400}, {0x94, 74, 0}, {0x94, 54, -400}, {127, 127, 1270}, {0, 0, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(FirstModulationPitchDepth(c.depth, c.vibrato, table), c.pitch) << int(c.depth) << " " << int(c.vibrato);
  std::array<uint8_t, 92> partial{};
  // Bytes 72 and 73 set the LFO1 and LFO2 first depths in units of 256, where 0x85 is -5. Bytes 42
  // and 43 index the filter table, with bit 7 as the sign. Byte 15 gives LFO2's third depth, -1 ×
  // 10 through Tens. Byte 14 is what the call returns.
  partial[72] = 0x85, partial[73] = 3, partial[42] = 10, partial[43] = 0x8A, partial[15] = 0x81, partial[14] = 0x5A;
  ModulationBlock lfo1, lfo2;
  std::array<uint16_t, 128> filter{};
  filter[10] = 777;
  EXPECT_EQ(PrepareModulationDepths(partial.data(), lfo1, lfo2, filter, table), 0x5A);
  EXPECT_EQ(lfo1.depths[0], -5 * 256);
  EXPECT_EQ(lfo2.depths[0], 3 * 256);
  EXPECT_EQ(lfo1.depths[1], 777);
  EXPECT_EQ(lfo2.depths[1], -777);
  EXPECT_EQ(lfo2.depths[2], -10);
}

TEST(Sc55Modulation, ControllerScalingKnownAnswers) {
  struct Case {
    int destination;
    uint8_t depth, value;
    std::array<int16_t, 5> sums;
    int16_t result;
  };
  // The depth is centred on 64 for destination 0: 127 and 0 give the positive and negative caps,
  // and 64 gives 0. Depth 74 with value 100 contributes (74 - 64) × 100 = 1000, the same as a row
  // sum of 1000, so both give 7874. Destination 4 with depth 0 gives 0 rather than a negative cap.
  const Case cases[] = {
      {0, 127, 127, {}, 24000},   {0, 0, 127, {}, -24000},  {0, 74, 100, {}, 7874},
      {0, 64, 127, {}, 0},        {0, 64, 0, {1000, 0, 0, 0, 0}, 7874},
      {1, 127, 127, {}, 24576},   {2, 127, 127, {}, 32512}, {2, 0, 127, {}, -32512},
      {3, 127, 127, {}, 5243},    {7, 0, 127, {}, -5243},
      {4, 127, 127, {}, 6000},    {8, 127, 127, {}, 6000},  {4, 0, 127, {}, 0},
      {5, 127, 127, {}, 6144},    {9, 127, 127, {}, 6144},
      {6, 127, 127, {}, 32512},   {10, 127, 127, {}, 32512},
      {4, 20, 100, {}, 744},  // (2000 >> 2) << 1, times 48762 >> 16
      // The sums wrap in 16 bits before the cap.
      {0, 64, 0, {30000, 30000, 0, 0, 0}, -24000},
  };
  // In the last case 30000 + 30000 = 60000 wraps to -5536, and the result lands on the -24000 cap.
  for (const Case& c : cases) {
    ControllerSums sums{c.sums};
    EXPECT_EQ(ScaleVoiceController(c.destination, c.depth, c.value, sums), c.result)
        << "destination " << c.destination << " depth " << int(c.depth) << " value " << int(c.value);
  }
}

TEST(Sc55Modulation, UnknownDestinationsScaleToNothing) {
  // Destinations outside 0..10 give 0 even with nonzero sums in every row.
  const ControllerSums sums{{1000, 1000, 1000, 1000, 1000}};
  EXPECT_EQ(ScaleVoiceController(-1, 127, 127, sums), 0);
  EXPECT_EQ(ScaleVoiceController(11, 127, 127, sums), 0);
}

TEST(Sc55Modulation, DestinationsStayWithinTheirMaxima) {
  // The largest magnitude each destination reaches in the known answers, indexed by destination.
  constexpr std::array<int, 11> kMaxima = {24000, 24576, 32512, 5243, 6000, 6144, 32512, 5243, 6000, 6144, 32512};
  // A fixed seed keeps every run the same. Odd trials use full-range sums so that wraps and caps
  // are hit; even trials divide the sums by 8 so that many stay within range.
  std::mt19937 rng(55);
  std::uniform_int_distribution<int> byte(0, 127), sum(-32768, 32767);
  for (int trial = 0; trial < 20000; ++trial) {
    VoiceControllerInputs in;
    in.value = uint8_t(byte(rng));
    for (int k = 0; k < 11; ++k) {
      in.depths[k] = uint8_t(byte(rng));
      for (int row = 0; row < 5; ++row) in.sums[row][k] = int16_t(trial % 2 ? sum(rng) : sum(rng) / 8);
    }
    // Destination k is computed from column k of the five sum rows, so feeding that same column to
    // ScaleVoiceController must give the same value.
    const VoiceControllerState state = PrepareVoiceControllers(in);
    for (int k = 0; k < 11; ++k) {
      ASSERT_LE(std::abs(state.destination(k)), kMaxima[k]) << "destination " << k << " trial " << trial;
      ControllerSums sums;
      for (int row = 0; row < 5; ++row) sums.rows[row] = in.sums[row][k];
      ASSERT_EQ(state.destination(k), ScaleVoiceController(k, in.depths[k], in.value, sums)) << k;
    }
  }
}

TEST(Sc55Modulation, ControllerStateKeepsTheFirmwareOrder) {
  VoiceControllerInputs in;
  in.value = 127;
  for (int k = 0; k < 11; ++k) in.depths[k] = 127;
  // With every depth and the value at 127, each destination sits at its cap, so the stored order
  // shows through: index 4 holds 5243, the cap of destination 7, while destination 4's own cap of
  // 6000 is stored last.
  const VoiceControllerState state = PrepareVoiceControllers(in);
  EXPECT_EQ(state.stored(),
            (std::array<int16_t, 11>{24000, 24576, 32512, 5243, 5243, 32512, 32512, 6144, 6144, 6000, 6000}));
}

}  // namespace
