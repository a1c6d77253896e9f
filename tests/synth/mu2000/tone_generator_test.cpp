// The tone generator on its own: register words, key-on, routes, the wave
// reader and one slot's rendering, on a small wave memory of our own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "synth/mu2000/tone_generator/voice_bank.h"
#include "synth/mu2000/tone_generator/wave_tables.h"
#include "tests/support/mu2000_roms.h"

namespace {

using native_voice::voice_bank;
using native_voice::voice_word_reader;
using mu2000_roms::SampleFormat;

constexpr uint32_t kMemoryWords = 1 << 16;

struct Tone {
  Tone() {
    bank->reset();
    bank->set_memory({memory.data(), kMemoryWords, 0x1000000, nullptr, 0});
  }
  void put(uint32_t word_address, const std::vector<uint8_t>& bytes) {
    std::memcpy(memory.data() + 4 * word_address, bytes.data(), bytes.size());
  }
  // A slot reading `samples` from word 0x100 in `format`, attack part
  // `attack` samples long, looping over `loop` samples.
  void wave(int s, int attack, int loop, SampleFormat format, bool one_shot = false, bool reverse = false) {
    const uint32_t address = 0x100;
    reader.write(s, 12, uint16_t((one_shot ? 0x4000 : 0) | (attack >> 16)));
    reader.write(s, 13, uint16_t(attack));
    reader.write(s, 14, uint16_t((reverse ? 0x8000 : 0) | (loop >> 16)));
    reader.write(s, 15, uint16_t(loop));
    reader.write(s, 16, uint16_t(int(format) << 14 | (address >> 16)));
    reader.write(s, 17, uint16_t(address));
  }
  // Dry output at full level on bus 0, both sides.
  void dry(int s) {
    reader.write(s, 24, 0x0000);
    reader.write(s, 25, 0x00FF);
    reader.write(s, 26, 0xFFFF);
    reader.write(s, 27, 0x4D00);
    reader.write(s, 28, 0x4800);
    reader.write(s, 29, 0x4400);
  }

  std::unique_ptr<voice_bank> bank = std::make_unique<voice_bank>();
  voice_word_reader reader{*bank};
  std::vector<uint8_t> memory = std::vector<uint8_t>(4 * kMemoryWords, 0);
};

TEST(ToneRegisters, ReleaseWordWithBit15KeysOffAtOnce) {
  Tone t;
  t.reader.key_on(0, 1);
  ASSERT_EQ(t.bank->eg_stage[0], 0);
  t.reader.write(0, 7, 0x2A10);  // bit 15 clear: rate, level, flag only
  EXPECT_EQ(t.bank->eg_stage[0], 0);
  EXPECT_EQ(t.bank->release_rate[0], 0x2A);
  EXPECT_EQ(t.bank->total_level[0], 0x10);
  EXPECT_EQ(t.bank->released[0], 0);
  t.reader.write(0, 7, 0xAA10);
  EXPECT_EQ(t.bank->eg_stage[0], 3);
  EXPECT_EQ(t.bank->released[0], 1);
}

TEST(ToneRegisters, PairedWordsCombineWithTheirLatchedPartner) {
  Tone t;
  t.reader.write(5, 13, 0x1234);  // the high half was never written
  EXPECT_EQ(t.bank->attack_length[5], 0x1234);
  EXPECT_EQ(t.bank->loop_fraction[5], 0);
  EXPECT_EQ(t.bank->one_shot[5], 0);
  t.reader.write(5, 12, 0x6005);
  EXPECT_EQ(t.bank->attack_length[5], 0x51234);
  EXPECT_EQ(t.bank->loop_fraction[5], 0x20);
  EXPECT_EQ(t.bank->one_shot[5], 1);
  t.reader.write(5, 14, 0xFF01);
  EXPECT_EQ(t.bank->loop_pitch[5], -1);
  EXPECT_EQ(t.bank->reverse[5], 1);
}

TEST(ToneRegisters, EqStageIsTheIdentityOnlyForItsOneTriple) {
  Tone t;
  t.reader.write(3, 20, 0x2000);
  t.reader.write(3, 18, 0x1000);
  t.reader.write(3, 19, 0xF000);
  EXPECT_EQ(t.bank->eq_bypass[3][0], 1);
  EXPECT_EQ(t.bank->eq_a[3][0], 1.0f);
  EXPECT_EQ(t.bank->eq_b[3][0], 0.0f);
  t.reader.write(3, 18, 0x1001);
  EXPECT_EQ(t.bank->eq_bypass[3][0], 0);
  EXPECT_EQ(t.bank->eq_a[3][0], 1.0f);
  EXPECT_EQ(t.bank->eq_b[3][0], 4097.0f / 8192.0f);
  EXPECT_EQ(t.bank->eq_c[3][0], -0.5f);
  EXPECT_EQ(t.bank->eq_bypass[3][1], 1) << "stage 2 untouched";
}

TEST(ToneRegisters, OutputSelectWordsPickTheMode) {
  struct Case {
    uint16_t w0, w1, w2;
    int mode;
  } const cases[] = {
      {0x4D00, 0x4800, 0x4400, 1}, {0x4800, 0x4D00, 0x4400, 0}, {0x4400, 0x4800, 0x4D00, 0},
      {0x4000, 0x4000, 0x4000, 2}, {0x1000, 0x1000, 0x1000, 3}, {1, 1, 1, 4},
      {2, 2, 2, 5},                {4, 4, 4, 6},                {8, 8, 8, 0},
  };
  for (const Case& c : cases) {
    Tone t;
    t.reader.write(9, 27, c.w0);
    t.reader.write(9, 28, c.w1);
    t.reader.write(9, 29, c.w2);
    EXPECT_EQ(t.bank->output_mode[9], c.mode) << std::hex << c.w0 << " " << c.w1 << " " << c.w2;
  }
}

TEST(ToneRegisters, RoutesFollowSendsAndPans) {
  Tone t;
  t.dry(2);
  t.reader.write(2, 24, 0x0010);  // pan (0, 16)
  ASSERT_EQ(t.bank->route_count[2], 2);
  EXPECT_EQ(t.bank->route_bus[2][0], 0);
  EXPECT_EQ(t.bank->route_channel[2][0], 0);
  EXPECT_EQ(t.bank->route_gain[2][0], 1.0f);
  EXPECT_EQ(t.bank->route_channel[2][1], 1);
  EXPECT_EQ(t.bank->route_gain[2][1], 0.5f);

  t.reader.write(2, 25, 0xC8C8);  // sends 0 and 1 at 200
  t.reader.write(2, 24, 0x3C00);  // left pan 60: 260, no route
  ASSERT_EQ(t.bank->route_count[2], 2);
  EXPECT_EQ(t.bank->route_channel[2][0], 1);
  EXPECT_EQ(t.bank->route_bus[2][1], 1);
  EXPECT_EQ(t.bank->route_gain[2][0], (1.0f - 8 / 32.0f) / 4096.0f);  // level 200

  t.reader.write(2, 27, 0x1000);
  t.reader.write(2, 28, 0x1000);
  t.reader.write(2, 29, 0x1000);  // mode 3: insertion 1 on send 3 (off)
  EXPECT_EQ(t.bank->route_count[2], 0);
}

TEST(ToneRegisters, KeyOnStartsTheAttack) {
  Tone t;
  t.reader.write(70, 4, 0x2000);  // initial level 0
  t.reader.write(71, 4, 0x2005);
  t.reader.write(70, 10, 0x0400);
  t.reader.write(70, 13, 10);
  t.reader.key_on(1, 0b11 << 6);
  EXPECT_EQ(t.bank->eg_attenuation[70], 0x2000);
  EXPECT_EQ(t.bank->eg_attenuation[71], 5 * 64);
  EXPECT_EQ(t.bank->position[70], -11);
  EXPECT_EQ(t.bank->decoder_position[70], -10);
  EXPECT_EQ(t.bank->current_pitch[70], 0x400);
  EXPECT_EQ(t.bank->busy[1], uint64_t(0b11) << 6);
}

TEST(WaveTables, InterpolatorWeightsMeetTheirRowsAndBounds) {
  using namespace native_voice::voice_flow;
  EXPECT_EQ(main_weight[0], 0);
  EXPECT_EQ(near_zero[0], 0);
  EXPECT_EQ(main_weight[2047], 1024);
  EXPECT_EQ(main_weight[1024], 576);
  EXPECT_EQ(near_zero[1024], 64);
  EXPECT_EQ(main_weight[512], 280);
  EXPECT_EQ(near_zero[512], 40);
  EXPECT_EQ(main_weight[1535], 840);
  EXPECT_EQ(near_zero[1535], 56);
  int largest = 0;
  for (int g = 0; g < 2048; ++g) {
    largest = std::max<int>(largest, near_zero[size_t(g)]);
    const double x = g / 2048.0;
    EXPECT_NEAR(near_zero[size_t(g)], x * (1 + x) * (1 - x) / 6 * 1024, 1.2) << g;
    EXPECT_NEAR(main_weight[size_t(g)], (1 + x) * x * (2 - x) / 2 * 1024, 2.0) << g;
    const int sum = -near_zero[size_t(2047 - g)] + main_weight[size_t(2047 - g)] + main_weight[size_t(g)] - near_zero[size_t(g)];
    ASSERT_EQ(sum, 1024) << g;
  }
  EXPECT_EQ(largest, 65);
  EXPECT_EQ(expand_table[127], 472);
  EXPECT_EQ(expand_table[128], 136);
  EXPECT_EQ(expand_table[0], 0);
  EXPECT_EQ(expand_table[255], -472);
  EXPECT_EQ(pitch_table[0], 4096);
  EXPECT_EQ(pitch_table[1023], 8186);
  EXPECT_EQ(pitch_table[512], 5792);  // 4096 x sqrt 2 = 5792.6
}

TEST(WavePosition, PitchSetsTheSamplesReadEachFrame) {
  struct Case {
    int pitch;
    int32_t position, fraction;  // after 32 frames from 0
  } const cases[] = {{0, 32, 0}, {1024, 64, 0}, {-8192, 0, 32 * 128}, {-1024, 16, 0}};
  for (const Case& c : cases) {
    Tone t;
    t.wave(0, 0, 100000, SampleFormat::bits16);
    voice_bank::position_run run;
    t.bank->advance_position_constant(0, 32, c.pitch, 0, run);
    EXPECT_EQ(run.position, c.position) << c.pitch;
    EXPECT_EQ(run.fraction, c.fraction) << c.pitch;
    voice_bank::position_run moving;
    int pitches[32];
    std::fill(pitches, pitches + 32, c.pitch);
    t.bank->advance_position_moving(0, 32, pitches, 0, nullptr, 0, moving);
    EXPECT_EQ(moving.position, run.position);
  }
}

TEST(WavePosition, LoopsWrapByTheirLengthAndFraction) {
  Tone t;
  t.wave(0, 0, 0, SampleFormat::bits16);  // length 0: a loop of 1024
  t.bank->position[0] = 1000;
  voice_bank::position_run run;
  t.bank->advance_position_constant(0, 32, 0, 0, run);
  EXPECT_EQ(run.position, 8);
  EXPECT_EQ(run.wrap_mask, 1u << 23);

  // Half a sample shorter at each wrap: two passes of a 10-sample loop
  // take 19 frames.
  t.wave(1, 0, 10, SampleFormat::bits16);
  t.reader.write(1, 12, 0x2000);  // loop fraction 32
  t.bank->advance_position_constant(1, 20, 0, 0, run);
  EXPECT_EQ(run.position, 1);
  EXPECT_EQ(run.fraction, 0);
  EXPECT_EQ(run.wrap_mask, (1u << 9) | (1u << 19));

  // Eight samples a frame round a one-sample loop.
  t.wave(2, 0, 1, SampleFormat::bits16);
  t.bank->advance_position_constant(2, 32, 3 * 1024, 0, run);
  EXPECT_EQ(run.position, 0);
  for (int i = 1; i < 32; ++i) EXPECT_EQ(run.frame_position[i], 0) << i;
}

// Inside a loop at one pitch, a block's positions come from its wraps
// instead of frame by frame: the same runs as the rule (the reference
// form) for short and long loops, every loop fraction, steps from a tiny
// fraction to several turns a frame, starts on either side of the loop's
// end, and blocks of any length carried on from each other.
TEST(WavePosition, WholeBlockLoopsFollowTheRule) {
  const int loops[] = {1, 2, 3, 10, 64, 100, 1000, 0, 40000};
  const int fractions[] = {0, 1, 32, 63};
  const int pitches[] = {-8192, -3000, 0, 1024, 2500, 3000, 4500, 5000, 6000, 7000, 8191};
  const int frames[] = {32, 1, 7, 29, 32, 32};
  for (int loop : loops) {
    const int length = loop == 0 ? 1024 : loop;
    for (int fraction : fractions) {
      for (int pitch : pitches) {
        for (int start : {0, length / 2, length - 1, length + 3}) {
          Tone fast, rule;
          rule.bank->reference_forms = true;
          for (Tone* t : {&fast, &rule}) {
            t->wave(0, 0, loop, SampleFormat::bits16);
            t->reader.write(0, 12, uint16_t(fraction << 8));
            t->bank->position[0] = start;
            t->bank->position_fraction[0] = (start * 977) & 0x7FFF;
            t->bank->in_loop[0] = 1;
            t->bank->fresh[0] = 0;
          }
          for (int n : frames) {
            voice_bank::position_run a, b;
            fast.bank->advance_position_constant(0, n, pitch, 0, a);
            rule.bank->advance_position_constant(0, n, pitch, 0, b);
            const auto where = testing::Message() << "loop " << loop << ", fraction " << fraction << ", pitch "
                                                  << pitch << ", start " << start << ", block of " << n;
            ASSERT_EQ(a.position, b.position) << where;
            ASSERT_EQ(a.fraction, b.fraction) << where;
            ASSERT_EQ(a.wrap_mask, b.wrap_mask) << where;
            ASSERT_EQ(a.end_frame, b.end_frame) << where;
            for (int i = 0; i < n; ++i) {
              ASSERT_EQ(a.frame_position[i], b.frame_position[i]) << where << ", frame " << i;
              ASSERT_EQ(a.frame_fraction[i], b.frame_fraction[i]) << where << ", frame " << i;
            }
            for (Tone* t : {&fast, &rule}) {
              t->bank->position[0] = b.position;
              t->bank->position_fraction[0] = b.fraction;
            }
          }
        }
      }
    }
  }
}

// The whole-block form on random loops up to the longest it takes (ends
// near 2^30), from starts just short of the loop's end (frames that land
// on a threshold exactly) and from anywhere: the rule's runs, block after
// block.
TEST(WavePosition, WholeBlockLoopsFollowTheRuleAtAnyLength) {
  uint32_t seed = 2718;
  auto next = [&seed](uint32_t range) {
    seed = seed * 1664525u + 1013904223u;
    return int((uint64_t(seed) * range) >> 32);
  };
  for (int trial = 0; trial < 4000; ++trial) {
    const int loop = trial % 4 == 0 ? 32767 - next(64) : 1 + next(trial % 4 == 1 ? 300 : 32766);
    const int fraction = next(64);
    const int pitch = -2000 + next(10191);
    // At the loop's end less a few whole steps (so that a frame lands
    // exactly on a threshold), or anywhere inside it.
    const int start = next(2) == 0 ? std::max(0, loop - 1 - next(8)) : next(uint32_t(loop));
    const int start_fraction = next(2) == 0 ? 0 : next(0x8000);
    Tone fast, rule;
    rule.bank->reference_forms = true;
    for (Tone* t : {&fast, &rule}) {
      t->wave(0, 0, loop, SampleFormat::bits16);
      t->reader.write(0, 12, uint16_t(fraction << 8));
      t->bank->position[0] = start;
      t->bank->position_fraction[0] = start_fraction;
      t->bank->in_loop[0] = 1;
      t->bank->fresh[0] = 0;
    }
    for (int block = 0; block < 4; ++block) {
      const int n = block == 3 ? 1 + next(32) : 32;
      voice_bank::position_run a, b;
      fast.bank->advance_position_constant(0, n, pitch, 0, a);
      rule.bank->advance_position_constant(0, n, pitch, 0, b);
      const auto where = testing::Message() << "loop " << loop << ", fraction " << fraction << ", pitch " << pitch
                                            << ", start " << start << "." << start_fraction << ", block " << block;
      ASSERT_EQ(a.position, b.position) << where;
      ASSERT_EQ(a.fraction, b.fraction) << where;
      ASSERT_EQ(a.wrap_mask, b.wrap_mask) << where;
      for (int i = 0; i < n; ++i) {
        ASSERT_EQ(a.frame_position[i], b.frame_position[i]) << where << ", frame " << i;
        ASSERT_EQ(a.frame_fraction[i], b.frame_fraction[i]) << where << ", frame " << i;
      }
      for (Tone* t : {&fast, &rule}) {
        t->bank->position[0] = b.position;
        t->bank->position_fraction[0] = b.fraction;
      }
    }
  }
}

// Long loops at the highest steps, where offsets pass 2^24 units: frames
// that lie a unit or a few short of a threshold, one or two turns on, from
// every block start that puts them there, with and without a loop fraction.
TEST(WavePosition, WholeBlockLoopsFollowTheRuleJustShortOfAThreshold) {
  int checked = 0;
  Tone fast, rule;
  rule.bank->reference_forms = true;
  for (int length : {520, 600, 777, 1000, 4000, 32000}) {
    for (int fraction : {0, 17, 63}) {
      for (Tone* t : {&fast, &rule}) {
        t->wave(0, 0, length, SampleFormat::bits16);
        t->reader.write(0, 12, uint16_t(fraction << 8));
      }
      for (int x : {0, 300, 700, 1023}) {
        const int pitch = 7168 + x;  // a step of pitch_table[x] x 1024 units
        const int64_t step = int64_t(native_voice::voice_flow::pitch_table[size_t(x)]) * 1024;
        const int64_t end = int64_t(length) * 0x8000;
        const int64_t back = end - fraction * 512;
        for (int frame : {1, 2, 3, 5}) {
          for (int turns : {1, 2}) {
            for (int short_by : {1, 2, 3, 5, 8, 16}) {
              // Frame `frame` lies turns x back - short_by past end's offset.
              const int64_t at = end + turns * back - short_by - frame * step;
              if (at < 0 || at >= end || step > back) continue;
              for (Tone* t : {&fast, &rule}) {
                t->bank->position[0] = int32_t(at >> 15);
                t->bank->position_fraction[0] = int32_t(at & 0x7FFF);
                t->bank->in_loop[0] = 1;
                t->bank->fresh[0] = 0;
              }
              voice_bank::position_run a, b;
              fast.bank->advance_position_constant(0, 32, pitch, 0, a);
              rule.bank->advance_position_constant(0, 32, pitch, 0, b);
              const auto where = testing::Message() << "loop " << length << ", fraction " << fraction << ", pitch "
                                                    << pitch << ", frame " << frame << ", turns " << turns
                                                    << ", short by " << short_by;
              ASSERT_EQ(a.position, b.position) << where;
              ASSERT_EQ(a.fraction, b.fraction) << where;
              ASSERT_EQ(a.wrap_mask, b.wrap_mask) << where;
              for (int i = 0; i < 32; ++i) {
                ASSERT_EQ(a.frame_position[i], b.frame_position[i]) << where << ", frame " << i;
                ASSERT_EQ(a.frame_fraction[i], b.frame_fraction[i]) << where << ", frame " << i;
              }
              ++checked;
            }
          }
        }
      }
    }
  }
  EXPECT_GT(checked, 200) << "most cases start inside the loop";
}

TEST(WaveFetch, FormatsDecodeToTheirTopBits) {
  const std::vector<int16_t> samples = {0, 0x1234, -0x1234, 0x7FFF, -0x8000, 0x0FF0, 0x00F0, -1};
  struct Case {
    SampleFormat format;
    uint16_t mask;
  } const cases[] = {{SampleFormat::bits16, 0xFFFF}, {SampleFormat::bits12, 0xFFF0}, {SampleFormat::bits8, 0xFF00}};
  for (const Case& c : cases) {
    for (bool reverse : {false, true}) {
      Tone t;
      std::vector<int16_t> stored = samples;
      // A reverse wave reads memory index 2 - s for position s.
      if (reverse) std::reverse(stored.begin(), stored.end());
      t.put(0x100, mu2000_roms::wave_stream(stored, c.format));
      t.wave(0, 0, 100, c.format, false, reverse);
      int16_t out[8];
      t.bank->load_values(0, reverse ? -5 : 0, 8, out);
      for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(uint16_t(out[k]), uint16_t(samples[size_t(k)]) & c.mask)
            << "format " << int(c.format) << " reverse " << reverse << " sample " << k;
      }
    }
  }
}

// Runs that cross the wave memory's end or the window's edge are gathered
// through the address map: the wave memory wraps, the window answers its
// own range.
TEST(WaveFetch, RunsCrossingAMemoryEdgeAreGathered) {
  Tone t;
  std::vector<uint8_t> window(64, 0);
  t.bank->set_memory({t.memory.data(), kMemoryWords, 0x1000000, window.data(), 16});
  t.put(kMemoryWords - 1, mu2000_roms::wave_stream({11, 22}, SampleFormat::bits16));
  t.put(0, mu2000_roms::wave_stream({33, 44}, SampleFormat::bits16));
  t.put(16, mu2000_roms::wave_stream({77, 88}, SampleFormat::bits16));
  const std::vector<uint8_t> inside = mu2000_roms::wave_stream({55, 66}, SampleFormat::bits16);
  std::copy(inside.begin(), inside.begin() + 4, window.begin() + 60);
  struct Case {
    uint32_t address;
    int16_t expected[4];
  } const cases[] = {
      {kMemoryWords - 1, {11, 22, 33, 44}},  // the wave memory's end wraps to its start
      {0x1000000 + 15, {55, 66, 77, 88}},    // past the window: wave memory word 0x1000010
  };
  for (const Case& c : cases) {
    t.reader.write(0, 16, uint16_t(c.address >> 16));
    t.reader.write(0, 17, uint16_t(c.address));
    int16_t out[4];
    t.bank->load_values(0, 0, 4, out);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(out[k], c.expected[k]) << std::hex << c.address << " sample " << k;
  }
}

TEST(WaveFetch, CompressedBytesFollowThePredictor) {
  Tone t;
  t.put(0x100, mu2000_roms::wave_stream({1, 2, 128, 255, 10, 0}, SampleFormat::compressed));
  t.wave(0, 0, 100, SampleFormat::compressed);
  t.reader.write(0, 16, uint16_t(3 << 14 | 3 << 9));  // predictor mode 3, shift 0
  t.bank->decoder_position[0] = 0;
  int16_t out[4];
  ASSERT_EQ(t.bank->decode_compressed(0, 3, out), 4);
  const int16_t plain[4] = {1, 3, 3 + 136, 3 + 136 - 472};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(out[k], plain[k]) << k;
  EXPECT_EQ(t.bank->decoder_position[0], 4);

  // Mode 0 carries 7/8 of each change into the next step.
  t.reader.write(0, 16, uint16_t(3 << 14));
  t.bank->decoder_position[0] = 4;
  t.bank->decoder_last[0] = t.bank->decoder_delta[0] = t.bank->decoder_remainder[0] = 0;
  ASSERT_EQ(t.bank->decode_compressed(0, 5, out), 2);
  EXPECT_EQ(out[0], 10);
  EXPECT_EQ(out[1], 18);
  EXPECT_EQ(t.bank->decoder_delta[0], 6);
  EXPECT_EQ(t.bank->decoder_remainder[0], 2);
  EXPECT_EQ(t.bank->decode_compressed(0, 3, out), 0);
}

// The step of a compressed byte, from the rule: four segments of doubling
// slope, negated for bytes from 128, byte 128 itself +136.
int expand_step(int b) {
  if (b == 128) return 136;
  const int m = b & 127;
  const int v = m < 32 ? m : m < 64 ? 32 + 2 * (m - 32) : m < 96 ? 96 + 4 * (m - 64) : 224 + 8 * (m - 96);
  return b < 128 ? v : -v;
}

// Without a decay each output is the last one plus the byte's step, clamped
// at every byte to -32768 .. 32768 - 2^shift (32767 at shift 0): a run that
// rises or falls past a bound stays there until the steps turn, at every
// shift and in both directions of reading.
TEST(WaveFetch, CompressedRunsWithoutDecayClampAtEveryByte) {
  std::vector<uint8_t> bytes;
  for (int k = 0; k < 90; ++k) bytes.push_back(127);          // up past the top bound
  for (int k = 0; k < 10; ++k) bytes.push_back(255);          // and down from it
  for (int k = 0; k < 200; ++k) bytes.push_back(255);         // down past the bottom
  for (int k = 0; k < 5; ++k) bytes.push_back(uint8_t(100));  // and up again
  struct Case {
    int shift;
    bool reverse;
  } const cases[] = {{0, false}, {3, false}, {7, false}, {3, true}};
  for (const Case& c : cases) {
    Tone t;
    std::vector<int16_t> stored(bytes.begin(), bytes.end());
    t.put(0x100, mu2000_roms::wave_stream(stored, SampleFormat::compressed));
    t.wave(0, 0, int(bytes.size()), SampleFormat::compressed, false, c.reverse);
    t.reader.write(0, 16, uint16_t(3 << 14 | c.shift << 11 | 3 << 9));
    const int n = int(bytes.size());
    // Reversed, position s reads memory index 2 - s: positions 3 - n .. 2
    // read the bytes from the last down.
    const int first = c.reverse ? 3 - n : 0;
    t.bank->decoder_position[0] = first;
    t.bank->decoder_last[0] = 8;
    t.bank->decoder_delta[0] = 5;
    std::vector<int16_t> out(static_cast<size_t>(n), 0);
    ASSERT_EQ(t.bank->decode_compressed(0, first + n - 1, out.data()), n);
    const int limit = c.shift == 0 ? 32767 : 32768 - (1 << c.shift);
    int last = 8, delta = 5;
    for (int k = 0; k < n; ++k) {
      const int b = bytes[size_t(c.reverse ? n - 1 - k : k)];
      last = std::clamp(((last >> c.shift) + delta + expand_step(b)) * (1 << c.shift), -32768, limit);
      delta = 0;
      ASSERT_EQ(out[size_t(k)], last) << "shift " << c.shift << (c.reverse ? " reversed" : "") << " byte " << k;
    }
    EXPECT_EQ(t.bank->decoder_last[0], last);
    EXPECT_EQ(t.bank->decoder_delta[0], 0);
  }
}

// Runs without a decay decode in blocks where they reach no bound and byte
// by byte where they do; whatever the run's length, start, direction and
// shift, and wherever in it a bound is reached, every output is the rule's.
// Gentle bytes walk far without reaching a bound; wide ones, every byte
// value among them, reach the bounds of the higher shifts every few bytes.
TEST(WaveFetch, CompressedRunsWithoutDecayEqualTheRuleAtAnyLengthAndStart) {
  constexpr int kBytes = 400;
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return int(seed >> 24);
  };
  std::vector<uint8_t> gentle, wide;
  for (int k = 0; k < kBytes; ++k) {
    const int r = next();
    gentle.push_back(uint8_t((r & 128) | (r & 15)));
    // Every byte value once, scattered, then random ones.
    wide.push_back(uint8_t(k < 256 ? k * 167 : next()));
  }
  for (const std::vector<uint8_t>* bytes : {&gentle, &wide}) {
    for (const bool reverse : {false, true}) {
      for (int shift = 0; shift < 8; ++shift) {
        Tone t;
        t.put(0x100, mu2000_roms::wave_stream(std::vector<int16_t>(bytes->begin(), bytes->end()),
                                              SampleFormat::compressed));
        t.wave(0, 0, kBytes, SampleFormat::compressed, false, reverse);
        t.reader.write(0, 16, uint16_t(3 << 14 | shift << 11 | 3 << 9));
        // Reversed, position s reads memory index 2 - s.
        const int lowest = reverse ? 3 - kBytes : 0;
        auto byte_at = [&](int position) { return (*bytes)[size_t(reverse ? 2 - position : position)]; };
        const int limit = shift == 0 ? 32767 : 32768 - (1 << shift);
        const int unit = 1 << shift;
        for (const int start_value : {0, limit - 3 * unit, -32768 + 5 * unit}) {
          for (int n = 1; n <= 70; n += n < 20 ? 1 : 7) {
            for (const int offset : {0, 5, 150}) {
              const int first = lowest + offset;
              t.bank->decoder_position[0] = first;
              t.bank->decoder_last[0] = start_value;
              t.bank->decoder_delta[0] = 2;
              std::vector<int16_t> out(size_t(n), 0);
              ASSERT_EQ(t.bank->decode_compressed(0, first + n - 1, out.data()), n);
              int last = start_value, delta = 2;
              for (int k = 0; k < n; ++k) {
                last = std::clamp(((last >> shift) + delta + expand_step(byte_at(first + k))) * unit, -32768, limit);
                delta = 0;
                ASSERT_EQ(out[size_t(k)], last) << (bytes == &gentle ? "gentle" : "wide") << " shift " << shift
                                                << (reverse ? " reversed" : "") << " from " << start_value
                                                << " length " << n << " at " << offset << " byte " << k;
              }
              ASSERT_EQ(t.bank->decoder_last[0], last);
            }
          }
        }
      }
    }
  }
}

TEST(WaveFetch, ReverseWaveStartsAboveTheAttack) {
  Tone t;
  std::vector<int16_t> stored(16);
  for (int k = 0; k < 16; ++k) stored[size_t(k)] = int16_t(100 * k);
  t.put(0x100, mu2000_roms::wave_stream(stored, SampleFormat::bits16));
  t.wave(0, 5, 4, SampleFormat::bits16, false, true);
  t.reader.key_on(0, 1);
  voice_bank::position_run run;
  t.bank->advance_position_constant(0, 3, 0, 0, run);
  voice_bank::lane_block block{};
  t.bank->read_wave(0, run, true, 3, 0, block);
  EXPECT_EQ(block.samples[0], 700 / 131072.0f);  // memory index 5 + 2
  EXPECT_EQ(block.samples[4], 600 / 131072.0f);
  EXPECT_EQ(block.samples[8], 500 / 131072.0f);
}

TEST(ToneRendering, OneShotEndHoldsTheLastSampleAndReleases) {
  Tone t;
  std::vector<int16_t> stored(16);
  for (int k = 0; k < 16; ++k) stored[size_t(k)] = int16_t(1000 + k);
  t.put(0x100, mu2000_roms::wave_stream(stored, SampleFormat::bits16));
  t.wave(0, 0, 8, SampleFormat::bits16, true);
  t.reader.write(0, 4, 0x7F00);  // fastest attack from full level
  t.reader.key_on(0, 1);
  voice_bank::lane_block block{};
  const int n = t.bank->run_voice(0, 32, 0, 0, block);
  EXPECT_EQ(n, 32);
  EXPECT_EQ(t.bank->ended[0], 1);
  EXPECT_EQ(t.bank->held_sample[0], 1008);  // the frame at the end reads sample 8
  EXPECT_EQ(t.bank->released[0], 1);
  EXPECT_EQ(t.bank->release_rate[0], 127);
  EXPECT_EQ(t.bank->eg_stage[0], 3);
  for (int f = 9; f < 32; ++f) EXPECT_EQ(block.samples[f * 4], 1008 / 131072.0f) << f;
  // The attack climbs from 0x2000 by 127 a frame; from the end frame on
  // the release falls by 127 a frame.
  EXPECT_EQ(t.bank->eg_attenuation[0], 0x2000 - 8 * 127 + 24 * 127);  // attack 8 frames, release 24
}

TEST(ToneRendering, AttenuationGivesTheGainAndThePlainPathHalves) {
  struct Case {
    int attenuation;
    float gain;
  } const cases[] = {{0, 1.0f}, {512, 0.75f}, {1024, 0.5f}, {16383, 0.0f}};
  for (const Case& c : cases) {
    Tone t;
    t.put(0x100, mu2000_roms::wave_stream(std::vector<int16_t>(64, 8192), SampleFormat::bits16));
    t.wave(0, 0, 32, SampleFormat::bits16);
    t.dry(0);
    t.reader.write(0, 0, 0x0500);  // low-pass at 1/8: settles within the run
    t.reader.key_on(0, 1);
    t.bank->eg_stage[0] = 2;
    t.bank->eg_attenuation[0] = t.bank->decay_level[0][1] = c.attenuation;
    native_voice::bus_block chip0{}, chip1{};
    for (int block = 0; block < 40; ++block) t.bank->render(32, unsigned(32 * block), chip0, chip1);
    const float expected = c.gain * (8192 / 131072.0f) / 2;
    EXPECT_NEAR(chip0.rows[0][31], expected, 1e-7) << c.attenuation;
    EXPECT_NEAR(chip0.rows[1][31], expected, 1e-7) << c.attenuation;
    EXPECT_EQ(chip1.rows[0][31], 0.0f);
  }
}

TEST(ToneRendering, ASilentSlotLeavesBusyOnceItsGlideSettles) {
  Tone t;
  t.reader.write(4, 9, 0x7F00);  // fastest glide
  t.reader.write(4, 10, 0x0010);
  EXPECT_EQ(t.bank->busy[0], uint64_t(1) << 4) << "a new target of a silent slot";
  native_voice::bus_block chip0{}, chip1{};
  t.bank->render(32, 0, chip0, chip1);
  EXPECT_EQ(t.bank->current_pitch[4], 0x10);
  EXPECT_EQ(t.bank->busy[0], 0u);
  EXPECT_EQ(t.bank->rendered[0], 0u);
}

}  // namespace
