// The batch passes against their scalar reference. The engine runs its vector
// passes (NEON on AArch64, AVX2 on x86-64 hosts that have it) and every sample
// must equal the scalar engine's; on every architecture the output of a long
// random register script must equal the recording made on x86-64.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "machine/fmcore/fmcore_opm.h"
#include "support/fnv1a.h"

namespace fmcore {
namespace {

// Deterministic splitmix64 generator: the same seed gives the same stream on every host, which the
// recorded hash depends on. below(n) needs n above zero.
class Rng {
 public:
  explicit Rng(uint64_t seed) : m_state(seed) {}
  uint64_t next() {  // splitmix64
    uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
  uint8_t byte() { return static_cast<uint8_t>(next()); }

 private:
  uint64_t m_state;
};

// Ten emulated seconds of random register writes over all eight algorithms,
// feedback, LFO PM and AM with every waveform, noise, CSM and key changes.
// in_runs asks for every stretch between two events in one generate call,
// where the engine may do two samples a pass.
std::vector<int16_t> render_random_script(
    bool scalar_reference, bool in_runs = false,
    fm_engine_base<opm_registers>::pair_output pairs = fm_engine_base<opm_registers>::pair_output::one_pass) {
  // Ten emulated seconds at 625000 stereo samples means 62500 samples a second.
  constexpr int kSamples = 625000;
  fmcore_interface intf;
  ym2151 opm(intf);
  // The flags must be set before reset() and the register writes, so that the whole script runs on
  // the chosen path.
  opm.engine().set_scalar_reference(scalar_reference);
  opm.engine().set_pair_output(pairs);
  opm.reset();
  const auto write = [&opm](uint32_t reg, uint8_t data) {
    opm.write_address(static_cast<uint8_t>(reg));
    opm.write_data(data);
  };

  // A fixed seed. Changing it, or the order or number of rng calls below, changes the samples and
  // so the recorded hash in RandomScriptEqualsTheX86Recording.
  Rng rng(0x68000);
  for (uint32_t ch = 0; ch < 8; ++ch) {
    // On the YM2151, 0x20 + ch holds both output bits (0xC0), feedback in bits 3 to 5 and the
    // algorithm in bits 0 to 2. Using ch as the algorithm gives the eight channels the eight
    // algorithms.
    write(0x20 + ch, static_cast<uint8_t>(0xC0 | (rng.below(8) << 3) | ch));
    write(0x28 + ch, rng.byte() & 0x7F);
    write(0x30 + ch, rng.byte());
    write(0x38 + ch, rng.byte() & 0x73);
  }
  for (uint32_t op = 0; op < 32; ++op) {
    write(0x40 + op, rng.byte() & 0x7F);
    write(0x60 + op, rng.byte() & 0x3F);
    write(0x80 + op, rng.byte());
    write(0xA0 + op, rng.byte() & 0x9F);
    write(0xC0 + op, rng.byte());
    write(0xE0 + op, rng.byte());
  }
  write(0x18, rng.byte());
  // 0x19 is written twice: bit 7 clear sets AM depth, and bit 7 set sets PM depth.
  write(0x19, rng.byte() & 0x7F);
  write(0x19, rng.byte() | 0x80);
  write(0x1B, rng.byte() & 3);
  // 0x78 sets all four operator bits of the key-on register, and the low bits give the channel, so
  // every operator of every channel starts keyed on.
  for (uint32_t ch = 0; ch < 8; ++ch) write(0x08, static_cast<uint8_t>(0x78 | ch));

  std::vector<int16_t> samples;
  samples.reserve(2 * kSamples);
  // next_event is the sample index of the next burst of writes. Bursts come 1 to 3000 samples
  // apart, with 1 to 4 writes each.
  uint32_t next_event = 0;
  for (int i = 0; i < kSamples;) {
    if (static_cast<uint32_t>(i) == next_event) {
      next_event += 1 + rng.below(3000);
      for (uint32_t n = 1 + rng.below(4); n > 0; --n) {
        // Of 16 kinds: 4 are key changes, 4 operator registers, 2 channel registers, and 1 each
        // for LFO frequency, depth, waveform, noise, LFO reset and CSM.
        const uint32_t kind = rng.below(16);
        if (kind < 4) {
          write(0x08, static_cast<uint8_t>((rng.byte() & 0x78) | rng.below(8)));
        } else if (kind < 8) {
          // The six operator register groups from 0x40 to 0xE0, 0x20 apart. For 0x60, total level,
          // half the writes are kept to 0x3F.
          const uint32_t base = 0x40 + 0x20 * rng.below(6);
          uint8_t data = rng.byte();
          if (base == 0x60 && rng.below(2)) data &= 0x3F;
          write(base + rng.below(32), data);
        } else if (kind < 10) {
          const uint32_t base = 0x20 + 8 * rng.below(4);
          uint8_t data = rng.byte();
          // For 0x20 three writes in four force bit 0x40, one of the output bits, on.
          if (base == 0x20 && rng.below(4)) data |= 0x40;
          write(base + rng.below(8), data);
        } else if (kind == 10) {
          write(0x18, rng.byte());
        } else if (kind == 11) {
          write(0x19, rng.byte());
        } else if (kind == 12) {
          write(0x1B, rng.byte());
        } else if (kind == 13) {
          write(0x0F, rng.byte());
        } else if (kind == 14) {
          write(0x01, rng.below(4) == 0 ? 0x02 : 0x00);
        } else {
          // The timer A expiry is forced at once instead of waiting for the timer, so bit 0x80's
          // CSM key-on takes effect within the script.
          write(0x14, rng.below(2) ? 0x80 : 0x00);
          opm.engine().engine_timer_expired(0);
        }
      }
    }
    fmcore_output<2> out[64];
    // In runs, a call covers up to the next event, the end of the script or the 64 entries of out.
    // For example, i = 100 with next_event 130 renders 30 samples in one call.
    const int count = in_runs ? std::min({static_cast<int>(next_event) - i, kSamples - i, 64}) : 1;
    opm.generate(out, static_cast<unsigned>(count));
    for (int k = 0; k < count; ++k) {
      // Samples are stored interleaved left then right, cut to 16 bits, so index / 2 is the sample
      // number in the failure messages.
      samples.push_back(static_cast<int16_t>(out[k].data[0]));
      samples.push_back(static_cast<int16_t>(out[k].data[1]));
    }
    i += count;
  }
  return samples;
}

TEST(FmcoreBatch, RandomScriptBatchPathsEqualScalarReference) {
  // The first run takes the vector passes where the host has them.
  const std::vector<int16_t> batch = render_random_script(false);
  const std::vector<int16_t> scalar = render_random_script(true);
  ASSERT_EQ(batch.size(), scalar.size());
  for (size_t i = 0; i < batch.size(); ++i)
    ASSERT_EQ(batch[i], scalar[i]) << "sample " << i / 2 << (i % 2 ? " right" : " left");
}

// Runs take two samples at a time: in one pass where the host has one, and
// in two passes (what the others run) on every host.
TEST(FmcoreBatch, RandomScriptInRunsEqualsOneSampleAtATime) {
  using pairs = fm_engine_base<opm_registers>::pair_output;
  // The one-sample-at-a-time render is the reference that both pair modes must match.
  const std::vector<int16_t> single = render_random_script(false);
  for (const pairs how : {pairs::one_pass, pairs::two_passes}) {
    const std::vector<int16_t> runs = render_random_script(false, true, how);
    ASSERT_EQ(runs.size(), single.size());
    for (size_t i = 0; i < runs.size(); ++i)
      ASSERT_EQ(runs[i], single[i]) << "sample " << i / 2 << (i % 2 ? " right" : " left")
                                    << (how == pairs::one_pass ? ", one pass" : ", two passes");
  }
}

TEST(FmcoreBatch, RandomScriptEqualsTheX86Recording) {
  // A silent render also gives a fixed hash, so the check that over half the values are non-zero
  // keeps the hash meaningful.
  const std::vector<int16_t> samples = render_random_script(false);
  size_t nonzero = 0;
  for (int16_t s : samples) nonzero += s != 0;
  EXPECT_GT(nonzero, samples.size() / 2) << "the script should be mostly audible";
  EXPECT_EQ(fnv1a::of_samples(samples), 0xCD4B7174206BED11ull);
}

// Per-pass checks, so that a mismatch names the pass. Each runs against the
// vector form the host has.
void check_envelope_pass(void (*vector_form)(const eg_block&, uint32_t)) {
  // Each iteration fills two identical copies of the per-operator state, runs the scalar and
  // vector forms on them with the same counter, and compares every output array.
  Rng rng(1);
  for (int iter = 0; iter < 20000; ++iter) {
    uint32_t att[2][32], state[2][32], sustain[32], rate[2][32], inc[2][32];
    // rates and incs are indexed state * 32 + operator, and each increment comes from its rate
    // through attenuation_increment_packed, as in the engine.
    uint32_t rates[EG_STATES * 32] = {}, incs[EG_STATES * 32] = {};
    for (uint32_t i = 0; i < 32; ++i) {
      for (uint32_t s = EG_ATTACK; s <= EG_RELEASE; ++s) {
        rates[s * 32 + i] = rng.below(64);
        incs[s * 32 + i] = attenuation_increment_packed[rates[s * 32 + i]];
      }
      state[0][i] = EG_ATTACK + rng.below(4);
      // One operator in four starts at an extreme, 0 or 0x3FF, where attack and decay clamp.
      att[0][i] = rng.below(4) == 0 ? rng.below(2) * 0x3FF : rng.below(0x400);
      const uint32_t d1l = rng.below(16);
      // d1l 15 gives 15 | 16 = 31, and 31 << 5 = 992; any other d1l is shifted alone, e.g. 7 gives
      // 224.
      sustain[i] = (d1l | ((d1l + 1) & 0x10)) << 5;
      rate[0][i] = rates[state[0][i] * 32 + i];
      inc[0][i] = incs[state[0][i] * 32 + i];
    }
    std::memcpy(att[1], att[0], sizeof att[0]);
    std::memcpy(state[1], state[0], sizeof state[0]);
    std::memcpy(rate[1], rate[0], sizeof rate[0]);
    std::memcpy(inc[1], inc[0], sizeof inc[0]);
    const uint32_t counter = static_cast<uint32_t>(rng.next());
    eg_clock_scalar(eg_block{att[0], state[0], sustain, rate[0], inc[0], rates, incs, 32}, counter);
    vector_form(eg_block{att[1], state[1], sustain, rate[1], inc[1], rates, incs, 32}, counter);
    for (uint32_t i = 0; i < 32; ++i) {
      ASSERT_EQ(att[0][i], att[1][i]) << "iteration " << iter << " operator " << i;
      ASSERT_EQ(state[0][i], state[1][i]) << "iteration " << iter << " operator " << i;
      ASSERT_EQ(rate[0][i], rate[1][i]) << "iteration " << iter << " operator " << i;
      ASSERT_EQ(inc[0][i], inc[1][i]) << "iteration " << iter << " operator " << i;
    }
  }
}

void check_phase_step_pass(void (*vector_form)(const dyn_step_block&)) {
  Rng rng(2);
  for (int iter = 0; iter < 20000; ++iter) {
    uint32_t steps[2][32];
    int32_t base[32], block[32], dt2[32], detune[32], pm_shift[8];
    uint32_t mul8[32], pm_mask[8];
    for (uint32_t i = 0; i < 32; ++i) {
      base[i] = phase_base_code(rng.below(16), rng.below(64));
      block[i] = static_cast<int32_t>(rng.below(8));
      dt2[i] = dt2_delta_table[rng.below(4)];
      // Detune runs from -22 to 22 (45 values).
      detune[i] = static_cast<int32_t>(rng.below(45)) - 22;
      const uint32_t mul = rng.below(16);
      // A multiplier of 0 becomes 1, half of 2, then times 8: mul 0 gives 8 and mul 3 gives 48.
      mul8[i] = (mul ? mul * 2 : 1) * 8;
    }
    for (uint32_t ch = 0; ch < 8; ++ch) {
      const int32_t pms = static_cast<int32_t>(rng.below(8));
      // PMS 0 to 5 map to shifts -6 to -1, and 6 and 7 to 1 and 2. PMS 0 also gets a zero mask,
      // which turns PM off for that channel.
      pm_shift[ch] = pms > 5 ? pms - 5 : pms - 6;
      pm_mask[ch] = pms ? ~0u : 0u;
    }
    // pm ranges from -127 to 126.
    const int32_t pm = static_cast<int32_t>(rng.below(254)) - 127;
    dyn_step_clock_scalar(dyn_step_block{steps[0], base, block, dt2, detune, mul8, pm_shift, pm_mask, pm, 32});
    vector_form(dyn_step_block{steps[1], base, block, dt2, detune, mul8, pm_shift, pm_mask, pm, 32});
    for (uint32_t i = 0; i < 32; ++i) ASSERT_EQ(steps[0][i], steps[1][i]) << "iteration " << iter << " operator " << i;
  }
}

void check_channel_output_pass(void (*vector_form)(const fm_output_block&, int32_t*, int32_t*)) {
  Rng rng(4);
  for (int iter = 0; iter < 20000; ++iter) {
    uint32_t phases[32], att[32], shifts[32] = {}, tl8[32], am_masks[32];
    const uint16_t* waves[32];
    uint32_t am[8], fb_mask[8], active[8], alg[8], left[8], right[8], out[8];
    int32_t fb_shift[8], fb0[8], fb1[8], fb_in[2][8];
    for (uint32_t i = 0; i < 32; ++i) {
      phases[i] = static_cast<uint32_t>(rng.next());
      // One operator in three sits in 0x380 to 0x3FF, the quiet end of the attenuation range.
      att[i] = rng.below(3) == 0 ? 0x380 + rng.below(0x80) : rng.below(0x400);
      tl8[i] = rng.below(4) == 0 ? rng.below(128) << 3 : 0;
      am_masks[i] = rng.below(2) ? ~0u : 0u;
      waves[i] = g_sine_waveform.data();
    }
    if (rng.below(8) == 0)  // a whole slot silent
      for (uint32_t c = 0; c < 8; ++c) att[8 * rng.below(4) + c] = 0x3FF;
    // A table at another address takes the vector forms' fallbacks.
    static const std::array<uint16_t, 1024> kSineCopy = g_sine_waveform;
    if (rng.below(16) == 0) waves[rng.below(32)] = kSineCopy.data();
    for (uint32_t ch = 0; ch < 8; ++ch) {
      am[ch] = rng.below(254) << rng.below(3);
      const int32_t fb = static_cast<int32_t>(rng.below(8));
      fb_shift[ch] = 10 - fb;
      fb_mask[ch] = fb ? ~0u : 0u;
      // Feedback history runs from -8168 to 8168 (16337 values).
      fb0[ch] = static_cast<int32_t>(rng.below(16337)) - 8168;
      fb1[ch] = static_cast<int32_t>(rng.below(16337)) - 8168;
      // fb_in has one copy per form, because each pass writes it back; the copies are compared
      // after both passes.
      fb_in[0][ch] = fb_in[1][ch] = static_cast<int32_t>(rng.next() & 0xFFF);
      active[ch] = rng.below(5) ? ~0u : 0u;
      alg[ch] = algorithm_ops_for(rng.below(8));
      left[ch] = rng.below(2) ? ~0u : 0u;
      right[ch] = rng.below(2) ? ~0u : 0u;
      out[ch] = active[ch] & ((left[ch] | right[ch]) ? ~0u : 0u);
    }
    fm_output_block block{phases, att, shifts, tl8, am_masks, waves, {0, 16, 8, 24},
                          am, fb_shift, fb_mask, fb0, fb1, fb_in[0], active, alg, left, right, out, 32767};
    // Non-zero starting sums check that the passes add to the totals rather than overwrite them.
    int32_t sums[2][2] = {{11, -7}, {11, -7}};
    fm_output_4op_x8_scalar(block, &sums[0][0], &sums[0][1]);
    // Before the second pass the block points at the second fb_in copy, so the two forms never
    // share written state.
    block.fb_in = fb_in[1];
    vector_form(block, &sums[1][0], &sums[1][1]);
    ASSERT_EQ(sums[0][0], sums[1][0]) << "iteration " << iter << " left";
    ASSERT_EQ(sums[0][1], sums[1][1]) << "iteration " << iter << " right";
    for (uint32_t ch = 0; ch < 8; ++ch) ASSERT_EQ(fb_in[0][ch], fb_in[1][ch]) << "iteration " << iter << " channel " << ch;
  }
}

// Two samples in one pass against two scalar passes with the clock's
// feedback shift between them.
TEST(FmcoreBatch, PairOutputPassEqualsTwoScalarPasses) {
  Rng rng(5);
  int paired = 0;
  for (int iter = 0; iter < 20000; ++iter) {
    uint32_t phases[2][32], att[2][32], shifts[32] = {}, tl8[32], am_masks[32];
    const uint16_t* waves[32];
    uint32_t am[2][8], fb_mask[8], active[8], alg[8], left[8], right[8], out[8];
    int32_t fb_shift[8], fb[2][3][8];  // per run: fb0, fb1, fb_in
    for (uint32_t i = 0; i < 32; ++i) {
      phases[0][i] = static_cast<uint32_t>(rng.next());
      // The second sample's phases move forward by less than 2^20, and one operator in four
      // changes its attenuation in the low two bits.
      phases[1][i] = phases[0][i] + static_cast<uint32_t>(rng.below(1u << 20));
      att[0][i] = rng.below(3) == 0 ? 0x380 + rng.below(0x80) : rng.below(0x400);
      att[1][i] = rng.below(4) == 0 ? att[0][i] ^ rng.below(4) : att[0][i];
      tl8[i] = rng.below(4) == 0 ? rng.below(128) << 3 : 0;
      am_masks[i] = rng.below(2) ? ~0u : 0u;
      waves[i] = g_sine_waveform.data();
    }
    if (rng.below(8) == 0)  // a whole slot silent
      for (uint32_t c = 0; c < 8; ++c) att[0][8 * rng.below(4) + c] = att[1][8 * rng.below(4) + c] = 0x3FF;
    static const std::array<uint16_t, 1024> kSineCopy = g_sine_waveform;
    if (rng.below(16) == 0) waves[rng.below(32)] = kSineCopy.data();
    for (uint32_t ch = 0; ch < 8; ++ch) {
      am[0][ch] = rng.below(254) << rng.below(3);
      am[1][ch] = rng.below(2) ? am[0][ch] : rng.below(254) << rng.below(3);
      const int32_t feedback = static_cast<int32_t>(rng.below(8));
      fb_shift[ch] = 10 - feedback;
      fb_mask[ch] = feedback ? ~0u : 0u;
      for (uint32_t k = 0; k < 3; ++k)
        fb[0][k][ch] = fb[1][k][ch] = static_cast<int32_t>(rng.below(16337)) - 8168;
      active[ch] = rng.below(5) ? ~0u : 0u;
      alg[ch] = algorithm_ops_for(rng.below(8));
      left[ch] = rng.below(2) ? ~0u : 0u;
      right[ch] = rng.below(2) ? ~0u : 0u;
      out[ch] = active[ch] & ((left[ch] | right[ch]) ? ~0u : 0u);
    }
    const auto block = [&](int sample, int run) {
      return fm_output_block{phases[sample], att[sample], shifts, tl8, am_masks, waves, {0, 16, 8, 24},
                             am[sample], fb_shift, fb_mask, fb[run][0], fb[run][1], fb[run][2], active, alg,
                             left, right, out, 32767};
    };
    int32_t sums[2][4] = {{3, -5, 7, -9}, {3, -5, 7, -9}};
    fm_output_4op_x8_scalar(block(0, 0), &sums[0][0], &sums[0][1]);
    // Between the two scalar passes the feedback history moves on one place (fb0 takes fb1 and fb1
    // takes fb2), as the clock does between samples; the pair pass must do the same to its own
    // copy.
    for (uint32_t ch = 0; ch < 8; ++ch) {
      fb[0][0][ch] = fb[0][1][ch];
      fb[0][1][ch] = fb[0][2][ch];
    }
    fm_output_4op_x8_scalar(block(1, 0), &sums[0][2], &sums[0][3]);
    // A false return means the pair pass did not take the block, and then the sums must be left
    // exactly as seeded.
    if (!fm_output_4op_x8_pair(block(0, 1), block(1, 1), sums[1], fb[1][0], fb[1][1])) {
      ASSERT_TRUE(std::equal(std::begin(sums[1]), std::end(sums[1]), std::begin({3, -5, 7, -9})));
      continue;
    }
    ++paired;
    for (int k = 0; k < 4; ++k) ASSERT_EQ(sums[0][k], sums[1][k]) << "iteration " << iter << " sum " << k;
    for (uint32_t k = 0; k < 3; ++k)
      for (uint32_t ch = 0; ch < 8; ++ch)
        ASSERT_EQ(fb[0][k][ch], fb[1][k][ch]) << "iteration " << iter << " feedback " << k << " channel " << ch;
  }
#if defined(__x86_64__)
  // Only on hosts with AVX-512 BW must most blocks (over 15000 of 20000) go through the pair pass.
  if (cpu_has_avx512bw()) {
    EXPECT_GT(paired, 15000) << "the pair pass should take most blocks";
  }
#endif
}

#if defined(__aarch64__)

TEST(FmcoreNeon, EnvelopePass) { check_envelope_pass(eg_clock_neon); }
TEST(FmcoreNeon, PhaseStepPass) { check_phase_step_pass(dyn_step_clock_neon); }
TEST(FmcoreNeon, ChannelOutputPass) { check_channel_output_pass(fm_output_4op_x8_neon); }

TEST(FmcoreNeon, AmOffsets) {
  // All 256 AM values, with register bytes spread by 7 per AM step and 13 per channel, so each
  // channel sees many different values.
  for (uint32_t am = 0; am < 256; ++am) {
    uint8_t regs[8];
    for (uint32_t ch = 0; ch < 8; ++ch) regs[ch] = static_cast<uint8_t>((am * 7 + ch * 13) & 0xFF);
    uint32_t a[8], b[8];
    lfo_am_offsets_x8_scalar(a, regs, am);
    lfo_am_offsets_x8_neon(b, regs, am);
    for (uint32_t ch = 0; ch < 8; ++ch) ASSERT_EQ(a[ch], b[ch]) << "AM " << am << " channel " << ch;
  }
}

#endif

#if defined(__x86_64__)

class FmcoreAvx2 : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp covers every test of this fixture, so the AVX2 forms never run on a host
    // without AVX2.
    if (!cpu_has_avx2()) GTEST_SKIP() << "this host has no AVX2";
  }
};

TEST_F(FmcoreAvx2, EnvelopePass) { check_envelope_pass(eg_clock_avx2); }
TEST_F(FmcoreAvx2, PhaseStepPass) { check_phase_step_pass(dyn_step_clock_avx2); }
TEST_F(FmcoreAvx2, ChannelOutputPass) { check_channel_output_pass(fm_output_4op_x8_avx2); }

// The in-register tables read the sine from its first quarter; random phases
// reach every quarter and sign.
TEST(FmcoreAvx512, ChannelOutputPass) {
  if (!cpu_has_avx512bw()) GTEST_SKIP() << "this host has no AVX-512 BW";
  check_channel_output_pass(fm_output_4op_x8_avx512);
}

#endif

}  // namespace
}  // namespace fmcore
