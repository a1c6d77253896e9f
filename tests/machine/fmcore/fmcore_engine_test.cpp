// Behaviour of the engine as the renderer drives it: register writes, key
// on and off, envelopes, LFO, noise and the produced tone.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "machine/fmcore/fmcore_opm.h"

namespace fmcore {
namespace {

class Chip {
 public:
  Chip() : opm(intf) { opm.reset(); }

  void write(uint8_t reg, uint8_t data) {
    opm.write_address(reg);
    opm.write_data(data);
  }
  fmcore_output<2> sample() {
    fmcore_output<2> out;
    opm.generate(&out, 1);
    return out;
  }
  void run(int samples) {
    for (int i = 0; i < samples; ++i) sample();
  }
  fm_engine_base<opm_registers>& engine() { return opm.engine(); }

  // Channel ch as a single sine on slot O1 (algorithm 7, O1 only keyed).
  void single_sine(uint32_t ch, uint8_t keycode, uint8_t mul) {
    // Register 0x20 carries the algorithm in its low bits and the output enables in bits 6 and 7,
    // so 0xC7 is algorithm 7 with both left and right on; LeftAndRightEnables checks the two
    // enable bits.
    write(0x20 + ch, 0xC7);
    write(0x28 + ch, keycode);
    write(0x30 + ch, 0);
    write(0x40 + ch, mul);
    write(0x60 + ch, 0);     // TL 0
    write(0x80 + ch, 0x1F);  // AR 31
    write(0xA0 + ch, 0);
    write(0xC0 + ch, 0);
    write(0xE0 + ch, 0x0F);  // D1L 0, RR 15
    // Key-on register 0x08 holds the channel in its low bits and one key bit per slot from bit 3
    // (O1) to bit 6 (O4), so 0x08 | ch keys only O1 of that channel.
    write(0x08, static_cast<uint8_t>(0x08 | ch));
  }

  fmcore_interface intf;
  ym2151 opm;
};

// Peak of the Hann-windowed spectrum, searched with Goertzel at 1 Hz and then
// at 0.002 Hz around the best bin.
double peak_frequency(const std::vector<double>& x, double rate_hz, double lo_hz, double hi_hz) {
  // Finds the frequency with the most power in x between lo_hz and hi_hz. It first scans in 1 Hz
  // steps, then scans from best - 1 Hz to best + 1 Hz in 0.002 Hz steps. With the 62500 samples at
  // 62500 Hz used below, the signal lasts one second, so the coarse step matches the spectral
  // resolution.
  const size_t n = x.size();
  std::vector<double> w(n);
  // A Hann window weights both ends by 0 and the middle by 1, so the cut at the ends of the record
  // spreads little power into nearby frequencies.
  for (size_t i = 0; i < n; ++i) w[i] = x[i] * (0.5 - 0.5 * std::cos(2.0 * M_PI * i / (n - 1)));
  const auto power = [&](double f) {
    const double coeff = 2.0 * std::cos(2.0 * M_PI * f / rate_hz);
    double s1 = 0, s2 = 0;
    for (double v : w) {
      const double s0 = v + coeff * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    // Squared Goertzel magnitude at f, taken from the last two filter states.
    return s1 * s1 + s2 * s2 - coeff * s1 * s2;
  };
  double best = lo_hz, best_power = -1;
  for (double f = lo_hz; f <= hi_hz; f += 1.0) {
    const double p = power(f);
    if (p > best_power) best_power = p, best = f;
  }
  // The fine scan keeps best_power from the coarse scan, so it only replaces the coarse answer
  // when a nearby frequency holds strictly more power.
  double fine = best;
  for (double f = best - 1.0; f <= best + 1.0; f += 0.002) {
    const double p = power(f);
    if (p > best_power) best_power = p, fine = f;
  }
  return fine;
}

TEST(FmcoreEngine, ResetLeavesBothOutputsOnAndEveryOperatorSilent) {
  Chip chip;
  chip.single_sine(0, 0x4A, 1);
  chip.run(100);
  // The chip is reset after it has played for 100 samples. This shows that reset clears envelopes
  // and registers that a note in progress has changed, and not only those in their power-on state.
  chip.opm.reset();
  for (uint32_t ch = 0; ch < 8; ++ch) EXPECT_EQ(chip.engine().regs().byte(0x20 + ch), 0xC0) << "channel " << ch;
  for (uint32_t op = 0; op < 32; ++op) {
    // 0x3FF is the largest attenuation the test expects, i.e. silence.
    EXPECT_EQ(chip.engine().op_attenuation(op), 0x3FFu) << "operator " << op;
    EXPECT_EQ(chip.engine().op_state(op), uint32_t{EG_RELEASE}) << "operator " << op;
  }
  for (int i = 0; i < 64; ++i) {
    const fmcore_output<2> out = chip.sample();
    ASSERT_EQ(out.data[0], 0) << "sample " << i;
    ASSERT_EQ(out.data[1], 0) << "sample " << i;
  }
}

TEST(FmcoreEngine, KeyCode4AWithMul1Plays491Hz) {
  Chip chip;
  chip.single_sine(0, 0x4A, 1);
  std::vector<double> left;
  for (int i = 0; i < 62500; ++i) left.push_back(chip.sample().data[0]);
  // Key code 0x4A splits into block 4 and note code 10. Note code 10 maps to phase table entry 512
  // (65984), and block 4 shifts it right by 3, giving the step of 8248 checked below.
  EXPECT_NEAR(peak_frequency(left, 62500.0, 300.0, 700.0), 491.62, 0.05);
  EXPECT_EQ(chip.engine().op_phase_step(0), 8248u);
}

TEST(FmcoreEngine, Mul0IsHalfTheFrequencyOfMul1) {
  Chip chip;
  chip.single_sine(0, 0x4A, 1);
  chip.single_sine(1, 0x4A, 0);
  chip.run(1);
  EXPECT_EQ(chip.engine().op_phase_step(0), 8248u);
  // 4124 is 8248 / 2, so MUL 0 acts as a multiple of one half.
  EXPECT_EQ(chip.engine().op_phase_step(1), 4124u);
}

TEST(FmcoreEngine, PmDepthIsWrittenThroughRegister19) {
  Chip chip;
  // A value written to 0x19 with bit 7 clear is kept there as AMD. With bit 7 set, the same value
  // lands in 0x1A as PMD.
  chip.write(0x19, 0x22);
  chip.write(0x19, 0x85);
  EXPECT_EQ(chip.engine().regs().byte(0x19), 0x22) << "AMD kept";
  EXPECT_EQ(chip.engine().regs().byte(0x1A), 0x85) << "PMD from bit 7 set";
  chip.write(0x1A, 0x10);
  EXPECT_EQ(chip.engine().regs().byte(0x1A), 0x85) << "direct write to 0x1A ignored";
}

TEST(FmcoreEngine, LfoModulatesPitchAndLevel) {
  Chip chip;
  chip.single_sine(0, 0x4A, 1);
  chip.write(0x38, 0x73);  // PMS 7, AMS 3
  chip.write(0x18, 0xFF);  // fastest LFO: counter += 31 << 15 per sample
  chip.write(0x1B, 0);     // saw
  chip.write(0x19, 0x7F);  // AMD 127
  chip.write(0x19, 0xFF);  // PMD 127
  chip.run(100);
  // LFO index (100 x 31 << 15) >> 22 = 24: saw PM 24 -> raw (24 x 127) >> 7 = 23,
  // PMS 7 shifts it left by 2; saw AM 24 ^ 0xFF = 231 -> (231 x 127) >> 7 = 229.
  EXPECT_EQ(chip.engine().debug_operator(0).cached_phase_step(), 1u) << "step recomputed every sample";
  // Index 512 is the static position of key code 0x4A in the phase table. The PM offset 23 << 2 =
  // 92 is added to it, and block 4 shifts the result right by 3.
  EXPECT_EQ(chip.engine().op_phase_step(0), g_phase_step_table[512 + 92] >> 3);
  EXPECT_EQ(chip.engine().regs().lfo_am(), 229u);

  // Without PMD the step is the static one again.
  chip.write(0x19, 0x80);
  chip.run(1);
  // With PMD 0 the cached step goes back to the static 8248 instead of the marker value 1.
  EXPECT_EQ(chip.engine().debug_operator(0).cached_phase_step(), 8248u);
  EXPECT_EQ(chip.engine().op_phase_step(0), 8248u);
}

TEST(FmcoreEngine, LfoWaveforms) {
  opm_registers regs;
  struct Case {
    uint32_t wave, index;
    uint16_t entry;
  };
  // In the saw, the high byte of each entry is the index and the low byte is its complement: index
  // 1 gives 0x01FE. This matches the PM 24 and AM 231 traced in LfoModulatesPitchAndLevel.
  const Case cases[] = {
      {0, 0, 0x00FF},   {0, 1, 0x01FE},   {0, 128, 0x807F}, {0, 255, 0xFF00},
      {1, 0, 0x7FFF},   {1, 127, 0x7FFF}, {1, 128, 0x8000}, {1, 255, 0x8000},
      {2, 0, 0x01FE},   {2, 64, 0x7E7E},  {2, 128, 0xFF00}, {2, 192, 0x8080},
      {3, 0, 0x0000},
  };
  for (const Case& c : cases)
    EXPECT_EQ(static_cast<uint16_t>(regs.lfo_waveform(c.wave)[c.index]), c.entry)
        << "waveform " << c.wave << " entry " << c.index;
}

TEST(FmcoreEngine, LfoResetHoldsTheCounter) {
  Chip chip;
  chip.write(0x18, 0xFF);
  chip.run(1);
  // At rate 0xFF the counter advances by 31 << 15 each sample, so one sample leaves exactly that
  // value.
  EXPECT_EQ(chip.engine().regs().lfo_counter(), 31u << 15);
  // Setting bit 1 of register 0x01 holds the LFO counter at zero for as long as the bit stays set.
  chip.write(0x01, 0x02);
  chip.run(5);
  EXPECT_EQ(chip.engine().regs().lfo_counter(), 0u);
}

TEST(FmcoreEngine, SustainLevelFromD1L) {
  struct Case {
    uint8_t d1l;
    uint32_t level;
  };
  // The sustain level is D1L × 32, except that D1L 15 maps to 992 (31 × 32) instead of 480.
  const Case cases[] = {{0, 0}, {1, 32}, {7, 224}, {14, 448}, {15, 992}};
  for (const Case& c : cases) {
    Chip chip;
    // Register 0xE0 holds D1L in its high nibble, so D1L is shifted left by 4.
    chip.write(0xE0 + 5, static_cast<uint8_t>(c.d1l << 4));
    chip.run(1);
    EXPECT_EQ(chip.engine().op_sustain_level(5), c.level) << "D1L " << int{c.d1l};
  }
}

TEST(FmcoreEngine, AttackRate31JumpsToFullVolume) {
  Chip chip;
  chip.single_sine(0, 0x4A, 1);
  chip.run(1);
  EXPECT_EQ(chip.engine().op_attenuation(0), 0u);
}

TEST(FmcoreEngine, SustainLevel0GoesFromAttackStraightToSustain) {
  Chip chip;
  chip.single_sine(0, 0x4A, 1);  // D1L 0
  // Three samples reach the first envelope step. With D1L 0 the envelope leaves attack straight
  // for sustain; with D1L 1 it stops in decay.
  chip.run(3);                     // the first envelope step
  EXPECT_EQ(chip.engine().op_state(0), uint32_t{EG_SUSTAIN});

  Chip decaying;
  decaying.single_sine(0, 0x4A, 1);
  decaying.write(0xE0, 0x1F);  // D1L 1
  decaying.run(3);
  EXPECT_EQ(decaying.engine().op_state(0), uint32_t{EG_DECAY});
}

TEST(FmcoreEngine, RaisingAttackRateTo31StopsTheAttack) {
  Chip chip;
  chip.single_sine(0, 0x4A, 1);
  // The AR 10 write comes after single_sine's key on but before any sample is generated. The note
  // therefore starts with a slow attack, and after 3000 samples the attenuation lies strictly
  // between full volume and silence.
  chip.write(0x80, 0x0A);  // AR 10 before the key on takes effect
  chip.run(3000);
  const uint32_t during = chip.engine().op_attenuation(0);
  ASSERT_GT(during, 0u);
  ASSERT_LT(during, 0x3FFu);
  ASSERT_EQ(chip.engine().op_state(0), uint32_t{EG_ATTACK});
  chip.write(0x80, 0x1F);
  chip.run(3000);
  // Switching to AR 31 in the middle of the attack leaves the attenuation frozen and the state
  // still attack, instead of jumping to 0.
  EXPECT_EQ(chip.engine().op_attenuation(0), during);
  EXPECT_EQ(chip.engine().op_state(0), uint32_t{EG_ATTACK});
}

TEST(FmcoreEngine, KeyOffReleasesAndTheChannelFallsSilent) {
  Chip chip;
  chip.single_sine(0, 0x4A, 1);
  chip.run(100);
  // Writing 0 to 0x08 clears every key bit of channel 0, so O1 enters release.
  chip.write(0x08, 0x00);
  chip.run(1);
  EXPECT_EQ(chip.engine().op_state(0), uint32_t{EG_RELEASE});
  chip.run(20000);
  // Bit 0 of active_channels is channel 0. After release it must be clear, and the output must be
  // exactly 0.
  EXPECT_EQ(chip.engine().active_channels() & 1, 0u);
  EXPECT_EQ(chip.sample().data[0], 0);
}

TEST(FmcoreEngine, CsmKeyOnLastsUntilTheNextPreparePass) {
  Chip chip;
  chip.write(0x80, 0x1F);
  chip.write(0xE0, 0x0F);
  // Bit 7 of register 0x14 enables CSM. Then timer A expiring, here forced with
  // engine_timer_expired(0), keys operator 0 on without any write to 0x08.
  chip.write(0x14, 0x80);
  chip.engine().engine_timer_expired(0);
  chip.run(1);
  EXPECT_EQ(chip.engine().op_state(0), uint32_t{EG_ATTACK});
  EXPECT_EQ(chip.engine().op_attenuation(0), 0u);
  chip.run(50);
  EXPECT_NE(chip.engine().op_state(0), uint32_t{EG_RELEASE}) << "no prepare pass yet";
  // 0x4B changes the value in 0x28. Such a write starts a prepare pass, which ends the CSM key on.
  chip.write(0x28, 0x4B);
  chip.run(1);
  EXPECT_EQ(chip.engine().op_state(0), uint32_t{EG_RELEASE});

  // Without CSM in register 0x14 a timer A overflow keys nothing.
  Chip plain;
  plain.write(0x80, 0x1F);
  plain.engine().engine_timer_expired(0);
  plain.run(1);
  EXPECT_EQ(plain.engine().op_state(0), uint32_t{EG_RELEASE});
}

TEST(FmcoreEngine, NoiseReplacesTheLastOperatorOfChannel7) {
  Chip chip;
  // Bit 7 of 0x0F turns on noise. Operator 31 is O4 of channel 7 (O4 uses 24 + channel), and 0x40
  // | 7 keys only that slot.
  chip.write(0x0F, 0x80 | 0x1F);
  chip.write(0x27, 0xC7);
  chip.write(0x60 + 31, 0);
  chip.write(0x80 + 31, 0x1F);
  chip.write(0xE0 + 31, 0x0F);
  chip.write(0x08, 0x40 | 7);
  int positive = 0, negative = 0;
  for (int i = 0; i < 2000; ++i) {
    const fmcore_output<2> out = chip.sample();
    // Full level 2046 after the DAC: 2044 or -2048.
    ASSERT_TRUE(out.data[0] == 2044 || out.data[0] == -2048) << "sample " << i << " is " << out.data[0];
    ASSERT_EQ(out.data[0], out.data[1]) << "sample " << i;
    (out.data[0] > 0 ? positive : negative) += 1;
  }
  EXPECT_GT(positive, 500);
  EXPECT_GT(negative, 500);
  EXPECT_FALSE(chip.engine().batch_output());
}

TEST(FmcoreEngine, NoiseModeComputesTheOtherChannelsAlike) {
  Chip with_noise, without;
  for (Chip* chip : {&with_noise, &without}) {
    chip->single_sine(0, 0x4A, 1);
    chip->write(0x20, 0xFD);  // FB 7, algorithm 5
    chip->write(0x08, 0x78);  // all four slots
    chip->write(0x38, 0x73);
    chip->write(0x18, 0xC8);
    chip->write(0x19, 0x40);
    chip->write(0x19, 0xC0);
    // Operators 16, 8 and 24 are O2, O3 and O4 of channel 0. The low nibble of 0x12 gives them MUL
    // 2.
    for (uint32_t op : {16u, 8u, 24u}) chip->write(0x40 + op, 0x12);
  }
  // Noise is enabled only on with_noise. Every sample must still match bit for bit, because
  // channel 0's FM path, including LFO and feedback, may not change.
  with_noise.write(0x0F, 0x85);
  for (int i = 0; i < 5000; ++i) {
    const fmcore_output<2> a = with_noise.sample();
    const fmcore_output<2> b = without.sample();
    ASSERT_EQ(a.data[0], b.data[0]) << "sample " << i;
    ASSERT_EQ(a.data[1], b.data[1]) << "sample " << i;
  }
}

TEST(FmcoreEngine, ChannelWithoutOutputsStillRunsItsFeedback) {
  Chip heard, muted;
  for (Chip* chip : {&heard, &muted}) chip->single_sine(0, 0x4A, 1);
  heard.write(0x20, 0xFF);  // both outputs, FB 7, algorithm 7
  muted.write(0x20, 0x3F);  // no outputs, FB 7, algorithm 7
  for (int i = 0; i < 1000; ++i) {
    heard.sample();
    // With both enables clear, the channel must stay exactly silent while its feedback keeps
    // running.
    ASSERT_EQ(muted.sample().data[0], 0) << "sample " << i;
  }
  muted.write(0x20, 0xFF);
  for (int i = 0; i < 1000; ++i) {
    const fmcore_output<2> a = heard.sample();
    const fmcore_output<2> b = muted.sample();
    // After the outputs are turned on, muted matches heard sample for sample. This holds only if
    // its feedback history was kept up to date while it was silent.
    ASSERT_EQ(a.data[0], b.data[0]) << "sample " << i;
  }
}

// Channel 0 with every operator at MUL 1 and full attack; carriers at TL 32
// (half amplitude), the keyed slots from a mask of O1 = 1 .. O4 = 8.
std::vector<int32_t> render_algorithm(uint8_t algorithm, uint32_t slots) {
  Chip chip;
  chip.write(0x20, static_cast<uint8_t>(0xC0 | algorithm));
  chip.write(0x28, 0x4A);
  // The operator index for each slot O1 to O4 of channel 0, in that order.
  const uint32_t ops[4] = {0, 16, 8, 24};
  for (uint32_t k = 0; k < 4; ++k) {
    chip.write(0x40 + ops[k], 0x01);
    // Only O4, at k == 3, gets TL 0x20; the other slots stay at TL 0.
    chip.write(0x60 + ops[k], k == 3 ? 0x20 : 0x00);
    chip.write(0x80 + ops[k], 0x1F);
    chip.write(0xE0 + ops[k], 0x0F);
  }
  // Shifting the mask left by 3 puts O1..O4 on key bits 3..6 of register 0x08.
  chip.write(0x08, static_cast<uint8_t>(slots << 3));
  std::vector<int32_t> left;
  for (int i = 0; i < 2000; ++i) left.push_back(chip.sample().data[0]);
  return left;
}

TEST(FmcoreEngine, AlgorithmsConnectTheSlots) {
  // Per algorithm: the slots heard on their own, and the slots that modulate
  // O4 directly (O4's sound changes when they are keyed with it).
  struct Case {
    uint8_t algorithm;
    uint32_t outputs;
    uint32_t into_o4;
  };
  const Case cases[] = {
      {0, 0x8, 0x4}, {1, 0x8, 0x4}, {2, 0x8, 0x5}, {3, 0x8, 0x6},
      {4, 0xA, 0x4}, {5, 0xE, 0x1}, {6, 0xE, 0x0}, {7, 0xF, 0x0},
  };
  for (const Case& c : cases) {
    const std::vector<int32_t> o4 = render_algorithm(c.algorithm, 0x8);
    for (uint32_t k = 0; k < 4; ++k) {
      const uint32_t slot = 1u << k;
      const std::vector<int32_t> alone = render_algorithm(c.algorithm, slot);
      double level = 0.0;
      // A slot counts as heard alone when its mean absolute output is above 100.
      for (int32_t v : alone) level += std::abs(v);
      EXPECT_EQ(level / alone.size() > 100.0, (c.outputs & slot) != 0)
          << "algorithm " << int{c.algorithm} << " O" << k + 1 << " heard alone";
      if (k == 3) continue;
      // Keyed together, a slot that does not modulate O4 just adds its own sound.
      const std::vector<int32_t> both = render_algorithm(c.algorithm, slot | 0x8);
      double change = 0.0;
      // If the slot does not modulate O4, the two outputs add up, so both − o4 − alone is about 0.
      // A mean residual above 100 means the slot changed O4's sound.
      for (size_t i = 0; i < both.size(); ++i) change += std::abs(both[i] - o4[i] - alone[i]);
      EXPECT_EQ(change / both.size() > 100.0, (c.into_o4 & slot) != 0)
          << "algorithm " << int{c.algorithm} << " O" << k + 1 << " into O4, mean change " << change / both.size();
    }
  }
}

TEST(FmcoreEngine, LeftAndRightEnables) {
  struct Case {
    uint8_t control;
    bool left, right;
  };
  // Bit 6 of the control register enables left and bit 7 enables right; 0x07 keeps algorithm 7
  // with both outputs off.
  const Case cases[] = {{0x47, true, false}, {0x87, false, true}, {0xC7, true, true}, {0x07, false, false}};
  for (const Case& c : cases) {
    Chip chip;
    chip.single_sine(0, 0x4A, 1);
    chip.write(0x20, c.control);
    bool any_left = false, any_right = false;
    for (int i = 0; i < 200; ++i) {
      const fmcore_output<2> out = chip.sample();
      any_left |= out.data[0] != 0;
      any_right |= out.data[1] != 0;
    }
    EXPECT_EQ(any_left, c.left) << "control " << int{c.control};
    EXPECT_EQ(any_right, c.right) << "control " << int{c.control};
  }
}

// A CSM key on ends at the next prepare pass, which makes the passes visible.
class CsmKeyed : public Chip {
 public:
  // Keys operator 0 through CSM and a timer A overflow, then runs one sample so the key on takes
  // effect. keyed() then stays true until the next prepare pass.
  CsmKeyed() {
    write(0x28, 0x4A);
    write(0x80, 0x1F);
    write(0xE0, 0x0F);
    write(0x14, 0x80);
    engine().engine_timer_expired(0);
    run(1);
  }
  bool keyed() { return engine().op_state(0) != EG_RELEASE; }
};

TEST(FmcoreEngine, RewritingAValueDoesNotPrepareButKeyOnWritesDo) {
  CsmKeyed same_value;
  // Writing the value 0x28 already holds changes nothing, so no prepare pass runs and the CSM key
  // on survives.
  same_value.write(0x28, 0x4A);
  same_value.run(10);
  EXPECT_TRUE(same_value.keyed()) << "same value written again";

  CsmKeyed key_write;
  // A write to 0x08 starts a prepare pass even though it keys nothing new.
  key_write.write(0x08, 0x00);
  key_write.run(1);
  EXPECT_FALSE(key_write.keyed()) << "key-on register written";
}

TEST(FmcoreEngine, PreparePassRunsAtLeastEvery4097Samples) {
  CsmKeyed chip;
  // After the constructor's one sample plus 4096 more, the key on still holds; the very next
  // sample ends it.
  chip.run(4096);
  EXPECT_TRUE(chip.keyed());
  chip.run(1);
  EXPECT_FALSE(chip.keyed());
}

}  // namespace
}  // namespace fmcore
