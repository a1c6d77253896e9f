// The render loop, block mixer and effect LFO banks: block boundaries, the
// output stage, the effect runner's silence skipping, the A/D path and the
// order in which the mixer runs and returns its effect blocks.
#include <algorithm>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "tests/synth/mu2000/engine_bench.h"

namespace {

using mu2000_engine::Bench;
using native_voice::block_mixer;
using native_voice::bus_block;
using zar2000::native_engine;

TEST(OutputStage, QuantiserKeepsEighteenBitsWithAGainOfFour) {
  struct Case {
    float in, out;
  } const cases[] = {
      {0.25f, 131071 / 131072.0f}, {-0.25f, -1.0f}, {0.2f, 104857 / 131072.0f}, {0.0f, 0.0f},
      {-2.0f, -1.0f},              {5.0f, 131071 / 131072.0f}, {-1e-6f, -1 / 131072.0f}, {-1e-9f, 0.0f},
  };
  for (const Case& c : cases) EXPECT_EQ(zar2000::quantise_output(c.in), c.out) << c.in;
}

// The rule in its own words, to the bit (signed zeros and NaN included),
// over a sweep of the floats around the quantiser's range.
TEST(OutputStage, QuantiserFollowsTheRuleToTheBit) {
  auto rule = [](float p) {
    const float v = p < -1.0f ? -8388608.0f : std::min(p, std::bit_cast<float>(uint32_t(0x3F7FFFFE))) * 8388608.0f;
    float w = std::floor(std::trunc(v) * (1.0f / 8388608.0f) * 524288.0f);
    w = std::min(w, 131071.0f);
    return w < -131072.0f ? -1.0f : w * (1.0f / 131072.0f);
  };
  std::vector<float> inputs = {0.0f, -0.0f, std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
  for (uint32_t bits = 0; bits < 0x80000000u; bits += 0x1F3) {
    const float f = std::bit_cast<float>(bits);
    if (std::fabs(f) < 4.0f) inputs.push_back(f), inputs.push_back(-f);
  }
  for (float p : inputs) {
    ASSERT_EQ(std::bit_cast<uint32_t>(zar2000::quantise_output(p)), std::bit_cast<uint32_t>(rule(p))) << p;
  }
}

TEST(EffectLfos, WordsGiveIncrementAndStartPhase) {
  native_engine::lfo_bank bank;
  EXPECT_EQ(native_engine::lfo_bank::increment_of(0x00FF), 4032u);
  EXPECT_EQ(native_engine::lfo_bank::increment_of(0x0000), 0u);
  EXPECT_EQ(native_engine::lfo_bank::increment_of(0x0021), 33u);
  EXPECT_EQ(bank.next_due(), std::numeric_limits<uint64_t>::max());
  bank.due_times[5] = 900;
  bank.due_times[7] = 300;
  EXPECT_EQ(bank.next_due(), 300u);

  std::vector<unsigned short> sine(32768);
  for (size_t g = 0; g < sine.size(); ++g) {
    sine[g] = uint16_t(std::min(std::nearbyint(std::sin((double(g) + 0.5) / 32768.0 * 1.5707963267948966) * 32767.0 + 32768.0), 65535.0));
  }
  float out[4];
  bank.lfo_words[0] = 0x4000;  // sine from a quarter cycle: its top
  bank.values(0, 4, sine.data(), out);
  EXPECT_EQ(out[0], 65535 * 128 / 8388608.0f);
  EXPECT_EQ(out[3], out[0]) << "increment 0 holds the value";
  bank.lfo_words[1] = 0x0400;  // triangle from 0
  bank.values(1, 1, sine.data(), out);
  EXPECT_EQ(out[0], 0.5f);
  bank.lfo_words[2] = 0x0C00;  // falling sawtooth from 0
  bank.values(2, 1, sine.data(), out);
  EXPECT_EQ(out[0], 65535 * 128 / 8388608.0f);
  bank.increments[3] = 1000;
  bank.step(10);
  EXPECT_EQ(bank.phases[3], 10000u);
}

// A block of LFO values is the frame-by-frame walk: the phase stepped one
// increment at a time and wrapped at the cycle, the start phase and depth
// shift applied, and the sine read from its quarter table by quarters.
TEST(EffectLfos, BlockValuesFollowTheFrameByFrameWalk) {
  std::vector<unsigned short> sine(32768);
  for (size_t g = 0; g < sine.size(); ++g) sine[g] = uint16_t((g * 2 + 1) & 0xFFFF);
  auto reference = [&](uint16_t word, uint32_t phase, uint32_t increment, int frames) {
    static const uint32_t starts[16] = {0,     10922, 16384, 21845, 32768,  43690,  49152,  54613,
                                        65536, 76458, 81920, 87381, 98304, 109226, 114688, 120149};
    std::vector<float> out;
    for (int f = 0; f < frames; ++f) {
      const uint32_t x = ((phase >> 5) << ((word >> 8) & 3)) + starts[word >> 12];
      const uint32_t m = x & 0x1FFFF, i = x & 0x7FFF;
      uint32_t v = 0;
      switch ((word >> 10) & 3) {
        case 0:
          if (m < 0x8000) v = sine[i];
          else if (m < 0x10000) v = sine[0x7FFF - i];
          else if (m < 0x18000) v = 0xFFFFu - sine[i];
          else v = 0xFFFFu - sine[0x7FFF - i];
          break;
        case 1: {
          const uint32_t y = (x + 0x8000) & 0x1FFFF;
          v = y < 0x10000 ? y : 0x1FFFF - y;
          break;
        }
        case 2: v = m / 2; break;
        default: v = 0xFFFF - m / 2; break;
      }
      out.push_back(float(v) / 65536.0f);
      phase = (phase + increment) % (1u << 22);
    }
    return out;
  };
  const struct {
    uint16_t word;
    uint32_t phase, increment;
  } cases[] = {{0x0000, 0, 4032},       {0x0300, 4190000, 4032}, {0x5100, 1234567, 2048}, {0xF200, 4194000, 777},
               {0x0400, 0, 4032},       {0x8700, 3000000, 1500}, {0x0800, 4194300, 64},   {0x3B00, 77, 4000},
               {0x0C00, 4194303, 4032}, {0xEF00, 2097152, 3},
               // Stopped LFOs (rate word 0) of each waveform, anywhere in the cycle.
               {0x5100, 1234567, 0},    {0x0700, 3000000, 0},    {0x3B00, 77, 0},         {0xEF00, 4194303, 0}};
  for (const auto& c : cases) {
    native_engine::lfo_bank bank;
    bank.lfo_words[4] = c.word;
    bank.phases[4] = c.phase;
    bank.increments[4] = c.increment;
    for (int frames : {32, 7}) {
      float out[32];
      bank.values(4, frames, sine.data(), out);
      const std::vector<float> expected = reference(c.word, c.phase, c.increment, frames);
      for (int f = 0; f < frames; ++f) {
        EXPECT_EQ(out[f], expected[size_t(f)]) << std::hex << c.word << std::dec << " frame " << f << " of " << frames;
      }
    }
  }
}

TEST(RenderLoop, DueLfoWordEndsTheBlockAndRestartsFromPhaseZero) {
  Bench bench;
  ASSERT_TRUE(bench.loaded);
  native_engine& e = *bench.engine;
  const uint64_t before = e.sample_counter;
  for (auto& bank : e.lfo_banks) {
    bank.pending_words[3] = 0x00FF;
    bank.due_times[3] = before + 10;
  }
  bench.render(64);
  // Samples before + 1 .. before + 64 were rendered; the word took effect
  // on the block that starts at its due time.
  for (auto& bank : e.lfo_banks) {
    EXPECT_EQ(bank.lfo_words[3], 0x00FF);
    EXPECT_EQ(bank.due_times[3], 0u);
    EXPECT_EQ(bank.phases[3], 55u * 4032u);
  }
}

// The output does not depend on how the caller cuts its requests: each
// block starts with the previous block's last sample.
TEST(RenderLoop, OutputIsTheSameStreamWhateverTheRequestSizes) {
  auto play = [](const std::vector<int>& sizes) {
    mu2000_roms::Program program;
    mu2000_roms::Waves waves;
    mu2000_roms::playable_voices(program, waves);
    program.effect_tables();  // the filter tables the master EQ is designed from
    Bench bench(std::move(program), std::move(waves));
    std::vector<float> out;
    bench.send({0x90, 60, 100, 0xC1, 1, 0x91, 67, 90});
    float left[64], right[64];
    for (int size : sizes) {
      bench.engine->render(left, right, size, nullptr, nullptr);
      out.insert(out.end(), left, left + size);
    }
    return out;
  };
  const std::vector<float> whole = play(std::vector<int>(40, 64));
  std::vector<int> uneven;
  for (int total = 0; total < 40 * 64;) {
    const int size = 1 + (total * 7) % 45;
    const int take = std::min(size, 40 * 64 - total);
    uneven.push_back(take);
    total += take;
  }
  EXPECT_EQ(play(uneven), whole);
  EXPECT_EQ(whole[0], 0.0f);
  float loudest = 0.0f;
  for (float v : whole) loudest = std::max(loudest, std::fabs(v));
  EXPECT_GT(loudest, 0.005f) << "both notes sound";
}

// A stretch in which nothing sounds and every effect, the reverb, the
// equaliser and the mixer have let their tails go takes a shortcut past
// the mixer. Two engines, one with the shortcut and one without, play the
// same script: notes through the effects, gaps long and short, notes
// again. Each script leaves a different tail last to end (the reverb, the
// variation's echoes, the equaliser, the mixer's carried samples), and the
// output is the same to the bit throughout.
TEST(RenderLoop, QuietBlocksGiveTheSameOutputAsTheFullMix) {
  struct Step {
    std::vector<uint8_t> bytes;  // MIDI bytes; F0 .. F7 whole
    int frames;
  };
  auto xg = [](std::initializer_list<uint8_t> address_and_data) {
    std::vector<uint8_t> m = {0xF0, 0x43, 0x10, 0x4C};
    for (uint8_t b : address_and_data) m.push_back(b);
    m.push_back(0xF7);
    return m;
  };
  const std::vector<uint8_t> no_reverb = xg({0x08, 0x00, 0x13, 0x00});
  const std::vector<uint8_t> variation_send = xg({0x08, 0x00, 0x14, 0x7F});
  const std::vector<uint8_t> as_system = xg({0x02, 0x01, 0x5A, 0x01});
  struct Script {
    const char* name;
    std::vector<Step> steps;
  } const scripts[] = {
      {"every effect, long gaps",
       {{as_system, 0},
        {xg({0x08, 0x00, 0x12, 0x50}), 0},
        {variation_send, 20000},
        {{0x90, 60, 100, 0xC1, 1, 0x91, 67, 90}, 12000},
        {{0x80, 60, 0, 0x81, 67, 0}, 150000},
        {{0x90, 72, 110, 0xE0, 0, 80}, 8000},
        {{0x80, 72, 0}, 150000}}},
      // Without reverb input its silence count runs out 69,945 frames
      // after the reset settles it.
      {"dry, short gaps",
       {{no_reverb, 80000},
        {{0x90, 60, 100}, 3000},
        {{0x80, 60, 0}, 4000},
        {{0x90, 48, 127, 0xB0, 120, 0}, 5000},
        {{0x90, 67, 90}, 700},
        {{0xB0, 120, 0}, 6000}}},
      {"variation echoes",
       {{no_reverb, 0}, {as_system, 0}, {variation_send, 80000}, {{0x90, 60, 100}, 400}, {{0x80, 60, 0}, 60000}}},
      {"equaliser tail",
       {{no_reverb, 0},
        {xg({0x02, 0x40, 0x09, 0x46}), 0},
        {xg({0x02, 0x40, 0x01, 0x34}), 80000},
        {{0x90, 40, 127}, 3000},
        {{0x80, 40, 0}, 30000}}},
  };
  for (const Script& script : scripts) {
    SCOPED_TRACE(script.name);
    auto make = [](bool skip) {
      mu2000_roms::Program program;
      mu2000_roms::Waves waves;
      mu2000_roms::playable_voices(program, waves);
      mu2000_roms::playable_effects(program);
      auto bench = std::make_unique<Bench>(std::move(program), std::move(waves));
      bench->engine->skip_quiet_blocks = skip;
      bench->send_sysex({0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00});        // XG system on
      bench->send_sysex({0x43, 0x10, 0x4C, 0x02, 0x01, 0x40, 0x05, 0x00});  // variation: delay L,C,R
      return bench;
    };
    auto skipping = make(true), full = make(false);
    ASSERT_TRUE(skipping->loaded);
    std::vector<float> outputs[2];
    for (const Step& step : script.steps) {
      for (Bench* b : {skipping.get(), full.get()}) {
        for (uint8_t byte : step.bytes) b->engine->midi(byte, 0);
      }
      int size = 1;
      for (int done = 0; done < step.frames; done += size) {
        size = std::min(1 + (done / 7) % 97, step.frames - done);  // uneven requests, some of one frame
        float left[128], right[128];
        for (int k = 0; k < 2; ++k) {
          (k == 0 ? skipping : full)->engine->render(left, right, size, nullptr, nullptr);
          for (int j = 0; j < size; ++j) {
            outputs[k].push_back(left[j]);
            outputs[k].push_back(right[j]);
          }
        }
      }
    }
    ASSERT_EQ(outputs[0].size(), outputs[1].size());
    for (size_t i = 0; i < outputs[0].size(); ++i) {
      ASSERT_EQ(std::bit_cast<uint32_t>(outputs[0][i]), std::bit_cast<uint32_t>(outputs[1][i])) << "frame " << i / 2;
    }
    float loudest = 0.0f;
    for (float v : outputs[1]) loudest = std::max(loudest, std::fabs(v));
    EXPECT_GT(loudest, 0.005f) << "the notes sound";
    EXPECT_GT(skipping->engine->quiet_blocks, 0u) << "the shortcut was taken";
    EXPECT_EQ(full->engine->quiet_blocks, 0u);
  }
}

// Once quiet, any one leftover of a tail (a carried chip sample, an effect
// output in the mixer's history, the equaliser's history, the A/D's DC
// blocker) keeps the mixer running until it is gone: the two engines,
// given the same leftover, stay equal to the bit.
TEST(RenderLoop, ALeftoverTailStopsTheQuietShortcut) {
  struct Leftover {
    const char* name;
    void (*plant)(native_engine&);
    bool ends_soon;  // the DC blocker's tail outlasts the check
  } const leftovers[] = {
      {"carried sample", [](native_engine& e) { e.mixer.carry[0] = 0.25f; }, true},
      {"reverb output history", [](native_engine& e) { e.mixer.outputs[native_voice::system_reverb][0][1] = 0.25f; }, true},
      {"equaliser history",
       [](native_engine& e) {
         for (int b = 0; b < 5; ++b) {
           if (!e.master_eq.flat[b]) e.master_eq.history[b][4] = 300000;
         }
       },
       true},
      {"A/D tail",
       [](native_engine& e) {
         e.ad_parts[0][0] = 1;
         e.ad_gains[0][0] = 1.0f;
         e.ad_dc_output[0] = 0.25f;
       },
       false},
  };
  for (const Leftover& leftover : leftovers) {
    SCOPED_TRACE(leftover.name);
    std::unique_ptr<Bench> engines[2];
    for (int k = 0; k < 2; ++k) {
      mu2000_roms::Program program;
      mu2000_roms::Waves waves;
      mu2000_roms::playable_voices(program, waves);
      mu2000_roms::playable_effects(program);
      engines[k] = std::make_unique<Bench>(std::move(program), std::move(waves));
      engines[k]->engine->skip_quiet_blocks = k == 0;
      engines[k]->send_sysex({0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00});  // XG system on
      engines[k]->send_sysex({0x43, 0x10, 0x4C, 0x02, 0x40, 0x01, 0x4C});  // EQ low band up
      engines[k]->render(80000);
    }
    native_engine& skipping = *engines[0]->engine;
    ASSERT_GT(skipping.quiet_blocks, 0u);
    ASSERT_FALSE(skipping.master_eq.all_flat);
    for (auto& bench : engines) leftover.plant(*bench->engine);
    const uint64_t before = skipping.quiet_blocks;
    float out[2][2][4000];
    for (int k = 0; k < 2; ++k) engines[k]->engine->render(out[k][0], out[k][1], 4000, nullptr, nullptr);
    EXPECT_EQ(std::memcmp(out[0], out[1], sizeof out[0]), 0);
    EXPECT_FALSE(std::all_of(out[1][0], out[1][0] + 4000, [&](float v) { return v == out[1][0][3999]; }))
        << "the leftover is heard";
    if (leftover.ends_soon) {
      EXPECT_GT(skipping.quiet_blocks, before) << "and then the shortcut comes back";
    }
  }
}

// A note-on late in a burst moves the step grid by four segments: the
// queued key-ons and a keyed slot's steps move with it, and the new slot's
// pitch step lands on its group's phase of the new grid.
TEST(RenderLoop, GridFollowsANoteOnBurst) {
  Bench bench;
  native_engine& e = *bench.engine;
  auto& d = e.driver;
  d.pending_keys.clear();
  d.new_slots = {};
  e.grid_seed = 500;
  d.grid_offset = 100;
  d.grid_segment = 0;
  d.grid_active = 0;
  d.key_clock = 64000;
  d.burst_start = 32000;
  d.pending_keys.push_back({{}, 1100});
  d.pending_keys.push_back({{}, 900});
  auto& v = d.slots[33];
  v.element = v.element_copy;
  v.legato = 0;
  v.key_on_time = 1200;
  v.start_time = 900;
  v.filter_due = 2000;
  v.filter_interval = 100;
  v.pitch_due = 1500;
  v.glide_due = 1600;
  v.hold_due = 3000;
  v.vibrato_due = ::xg::native_driver::kNever;
  d.new_slots.add(33);
  e.align_grid();
  // V0 = 5800 - 400, V1 = 3720 - 400: P = 12 - 7 - 1 = 4 segments.
  EXPECT_EQ(e.grid_seed, 500u);  // (4 x 441 + 500) mod 1764
  EXPECT_EQ(d.grid_phase, 500u);
  EXPECT_EQ(d.grid_segment, 4);
  EXPECT_EQ(d.grid_offset, 125u);
  EXPECT_EQ(d.grid_active, 1);
  EXPECT_EQ(d.pending_keys[0].due, 1125u) << "later than G = 1000: moved by H = 25";
  EXPECT_EQ(d.pending_keys[1].due, 900u);
  EXPECT_EQ(d.hold_off, 1005u);
  EXPECT_EQ(v.key_on_time, 1225u);
  // From base 1222, the first time on phase 235 of 441.
  EXPECT_EQ(v.pitch_due, 1558u);
  EXPECT_EQ(v.filter_due, 1658u);
  EXPECT_EQ(v.glide_due, 1625u - 367u);
  EXPECT_EQ(v.hold_due, 3025u - 367u);
  EXPECT_EQ(v.vibrato_due, ::xg::native_driver::kNever);
  EXPECT_TRUE(d.new_slots.empty());
}

TEST(RenderLoop, AnEffectBlockIdlesAfterItsSilenceLimit) {
  Bench bench;
  native_engine& e = *bench.engine;
  struct quiet_flow : zar2000::native_fx::effect_flow {
    void process(const float*, const float*, const float* const*, const float*, float* out_left, float* out_right,
                 int frames) override {
      std::fill(out_left, out_left + frames, 0.0f);
      std::fill(out_right, out_right + frames, 0.0f);
    }
    void reset() override {}
  };
  quiet_flow flow;
  unsigned count = 0;
  float zeros[32] = {}, loud[32] = {}, out_left[32], out_right[32];
  loud[31] = 0.5f;
  const unsigned counts[] = {32, 64, 64};
  for (unsigned expected : counts) {
    e.run_effect(flow, count, 64, e.lfo_banks[0], 8, e.effect_memory_b.data(), zeros, zeros, out_left, out_right, 32);
    EXPECT_EQ(count, expected);
  }
  e.run_effect(flow, count, 64, e.lfo_banks[0], 8, e.effect_memory_b.data(), zeros, loud, out_left, out_right, 32);
  EXPECT_EQ(count, 0u) << "any input restarts it";

  e.reverb_silence = 69945;
  e.run_reverb(zeros, zeros, out_left, out_right, 32);
  EXPECT_EQ(e.reverb_silence, 69945u + 32);
  e.run_reverb(zeros, zeros, out_left, out_right, 32);
  EXPECT_EQ(e.reverb_silence, 69945u + 32) << "skipped";
  e.run_reverb(loud, zeros, out_left, out_right, 32);
  EXPECT_EQ(e.reverb_silence, 0u);
}

// The runner's silence test looks at every frame of the block: one input
// sample that is not a zero of either sign, or one output sample at or
// above 2^-23 in size (or a NaN), wherever it lies, restarts the count.
TEST(RenderLoop, EverySampleOfTheBlockCountsForSilence) {
  Bench bench;
  native_engine& e = *bench.engine;
  struct one_sample_flow : zar2000::native_fx::effect_flow {
    void process(const float*, const float*, const float* const*, const float*, float* out_left, float* out_right,
                 int frames) override {
      std::fill(out_left, out_left + frames, 0.0f);
      std::fill(out_right, out_right + frames, -0.0f);
      if (at < frames) (right ? out_right : out_left)[at] = value;
    }
    void reset() override {}
    int at = 0;
    bool right = false;
    float value = 0.0f;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    float value;
    bool silent;  // as an input: a zero; as an output: below 2^-23
  } cases[] = {{-0.0f, true}, {0.0f, true}, {1e-45f, false}, {-1e-45f, false}, {nan, false},
               {0x1p-24f, false}, {0x1p-23f, false}, {-0x1p-23f, false}, {0.5f, false}};
  for (int frames : {1, 3, 4, 13, 32}) {
    for (int at = 0; at < frames; at += 2) {
      for (const auto& c : cases) {
        for (bool right : {false, true}) {
          one_sample_flow flow;
          float zeros[32] = {}, input[32] = {}, out_left[32], out_right[32];
          input[at] = c.value;
          unsigned count = 5;
          e.run_effect(flow, count, 64, e.lfo_banks[0], 8, e.effect_memory_b.data(), right ? zeros : input,
                       right ? input : zeros, out_left, out_right, frames);
          EXPECT_EQ(count, c.silent ? 5u + unsigned(frames) : 0u)
              << "input " << c.value << " at " << at << " of " << frames << (right ? ", right" : ", left");
          // Silent input; the flow's output alone decides.
          flow.at = at, flow.right = right, flow.value = c.value;
          const bool quiet = std::fabs(c.value) < 0x1p-23f;
          count = 5;
          e.run_effect(flow, count, 64, e.lfo_banks[0], 8, e.effect_memory_b.data(), zeros, zeros, out_left, out_right,
                       frames);
          EXPECT_EQ(count, quiet ? 5u + unsigned(frames) : 0u)
              << "output " << c.value << " at " << at << " of " << frames << (right ? ", right" : ", left");
        }
      }
    }
  }
}

// A stopped LFO's row is kept from block to block; what the flow reads is
// still the bank's values of that block: through new words, phases and
// starts, stopped and moving LFOs side by side, on both banks, in blocks
// of any length.
TEST(RenderLoop, KeptRowsOfStoppedLfosAreTheBanksValues) {
  Bench bench;
  native_engine& e = *bench.engine;
  struct recording_flow : zar2000::native_fx::effect_flow {
    void process(const float*, const float*, const float* const* lfo, const float*, float* out_left, float* out_right,
                 int frames) override {
      for (int k = 0; k < 6; ++k) rows[k].assign(lfo[k], lfo[k] + frames);
      std::fill(out_left, out_left + frames, 0.5f);
      std::fill(out_right, out_right + frames, 0.5f);
    }
    void reset() override {}
    std::vector<float> rows[6];
  };
  recording_flow flow;
  float loud[32], out_left[32], out_right[32];
  std::fill(loud, loud + 32, 0.25f);
  uint32_t noise = 5;
  auto next = [&noise] {
    noise = noise * 1664525u + 1013904223u;
    return noise >> 8;
  };
  for (int block = 0; block < 400; ++block) {
    native_engine::lfo_bank& bank = e.lfo_banks[block % 2];
    const int base = block % 2 ? 6 * int(next() % 3) + 6 : 8;
    // Now and then a new word (stopped or moving) or a jump of phase.
    for (int i = 0; i < 6; ++i) {
      const int lfo = base + i;
      if (next() % 5 == 0) {
        const uint16_t word = uint16_t(next() & 0xFF00);  // rate 0: stopped
        bank.lfo_words[lfo] = next() % 3 == 0 ? uint16_t(word | (next() & 0xFF)) : word;
        bank.increments[lfo] = native_engine::lfo_bank::increment_of(bank.lfo_words[lfo]);
      }
      if (next() % 7 == 0) bank.phases[lfo] = next() & ((1u << 22) - 1);
    }
    const int frames = int(next() % 32) + 1;
    unsigned count = 0;
    e.run_effect(flow, count, 64, bank, base, e.effect_memory_b.data(), loud, loud, out_left, out_right, frames);
    for (int i = 0; i < 6; ++i) {
      float expected[32];
      bank.values(base + i, frames, e.quarter_sine.data(), expected);
      ASSERT_EQ(flow.rows[i], std::vector<float>(expected, expected + frames)) << "block " << block << ", LFO " << i;
    }
    bank.step(frames);
  }
}

TEST(RenderLoop, AudioInputIsDelayedAndLosesItsDc) {
  Bench bench;
  native_engine& e = *bench.engine;
  e.buses[1] = bus_block{};
  e.add_audio_input(32, nullptr, nullptr);
  for (const auto& row : e.buses[1].rows) {
    for (float v : row) ASSERT_EQ(v, 0.0f);
  }
  e.ad_parts[0][0] = 100;
  e.ad_gains[0][2] = 0.5f;  // reverb left
  float ones[32];
  std::fill(ones, ones + 32, 1.0f);
  e.add_audio_input(32, ones, nullptr);
  const float gain = 0.998596f, feedback = 0.997132f;
  EXPECT_EQ(gain, std::bit_cast<float>(0x3F7FA3FDu));
  EXPECT_EQ(feedback, std::bit_cast<float>(0x3F7F440Bu));
  const float y2 = gain * 1.0f;
  const float y3 = feedback * y2;
  EXPECT_EQ(e.buses[1].rows[2][0], 0.0f);
  EXPECT_EQ(e.buses[1].rows[2][1], 0.0f);
  EXPECT_EQ(e.buses[1].rows[2][2], 0.5f * y2);
  EXPECT_EQ(e.buses[1].rows[2][3], 0.5f * y3);
  EXPECT_EQ(e.buses[1].rows[3][3], 0.0f) << "the right input is silent";
}

// A mixer on hand-made bus blocks, with a runner that notes the order of
// the effect blocks and outputs a constant per block.
struct MixerBench {
  MixerBench() { mixer.clear(); }
  void run(int frames) {
    order.clear();
    auto runner = [&](int e, const float* in_left, const float*, float* out_left, float* out_right, int n) {
      order.push_back(e);
      inputs[e].assign(in_left, in_left + n);
      std::fill(out_left, out_left + n, effect_output[e]);
      std::fill(out_right, out_right + n, effect_output[e]);
    };
    mixer.process(frames, chip0, chip1, runner, left, right);
  }
  block_mixer mixer;
  bus_block chip0{}, chip1{};
  float effect_output[7] = {};
  std::vector<int> order;
  std::vector<float> inputs[7];
  float left[32], right[32];
};

TEST(BlockMixer, WithoutReturnsTheOutputIsChipZeroPlusChipOneLate) {
  MixerBench m;
  for (int j = 0; j < 32; ++j) {
    m.chip0.rows[0][j] = 0.001f * float(j);
    m.chip1.rows[0][j] = j == 31 ? 9.0f : 0.5f;
    m.chip1.rows[1][j] = -0.25f;
  }
  m.run(32);
  EXPECT_EQ(m.left[0], 0.0f);
  for (int j = 1; j < 32; ++j) EXPECT_EQ(m.left[j], 0.001f * float(j) + 0.5f) << j;
  EXPECT_EQ(m.right[0], 0.0f);
  EXPECT_EQ(m.right[5], -0.25f);
  m.chip0 = bus_block{};
  m.chip1 = bus_block{};
  m.run(4);
  EXPECT_EQ(m.left[0], 8.0f) << "chip 1's 9.0 arrives clamped one sample later";
  EXPECT_EQ(m.left[1], 0.0f);
}

// The chips meet with the late chip's sample clamped to +-8 as std::clamp
// does it, on the dry bus and on a late bus, in every frame of a block
// that is not a whole number of vectors: the bounds pass, a NaN passes,
// zeros keep their sign.
TEST(BlockMixer, TheLateChipIsClampedFrameByFrame) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const float values[] = {nan, inf, -inf, 8.0f, 8.5f, -8.0f, -9.0f, -0.0f, 0.3f, 7.9999995f, -1e30f, 1e-40f};
  constexpr int kValues = sizeof values / sizeof values[0];
  auto rule = [](float v) { return v < -8.0f ? -8.0f : (8.0f < v ? 8.0f : v); };
  auto same = [](float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b) || (a != a && b != b); };
  for (int frames : {13, 16, 3}) {
    MixerBench m;
    for (int j = 0; j < 32; ++j) {
      m.chip1.rows[0][j] = values[j % kValues];
      m.chip0.rows[0][j] = 0.25f * float(j);
      m.chip0.rows[10][j] = values[(j + 5) % kValues];
      m.chip1.rows[10][j] = -0.5f * float(j);
    }
    m.run(frames);
    for (int j = 1; j < frames; ++j) {
      const float dry = m.chip0.rows[0][j] + rule(m.chip1.rows[0][j - 1]);
      EXPECT_TRUE(same(m.left[j], dry)) << frames << " frames, frame " << j << ": " << m.left[j] << " not " << dry;
      const float late = m.chip1.rows[10][j] + rule(m.chip0.rows[10][j - 1]);
      EXPECT_TRUE(same(m.inputs[1][size_t(j)], late)) << frames << " frames, frame " << j;
    }
  }
}

TEST(BlockMixer, ChainedInsertionRunsFirstAndFeedsHalfIntoTheNext) {
  MixerBench m;
  m.effect_output[0] = 0.25f;
  m.run(8);
  EXPECT_EQ(m.order, (std::vector<int>{1, 2, 3, 0, 4, 5, 6}));
  m.mixer.chain_bus[0] = 5;
  m.mixer.chain_gain[0] = 0.5f;
  m.run(8);
  EXPECT_EQ(m.order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
  for (float v : m.inputs[1]) EXPECT_EQ(v, 0.125f);
  for (float v : m.inputs[2]) EXPECT_EQ(v, 0.0f);
}

TEST(BlockMixer, EffectOutputsClampAndReturnASampleLate) {
  MixerBench m;
  m.effect_output[4] = 1.5f;  // the variation
  const int pans[2][2] = {{0, 255}, {255, 0}};
  const int levels[4] = {0, 255, 255, 255};
  m.mixer.set_return(native_voice::variation_effect, pans, levels);
  EXPECT_EQ(m.mixer.returns[4][0][0], 1.0f);
  EXPECT_EQ(m.mixer.returns[4][0][1], 0.0f);
  EXPECT_EQ(m.mixer.returns[4][1][0], 0.0f);
  m.run(4);
  EXPECT_EQ(m.left[0], 0.0f);
  EXPECT_EQ(m.left[1], 1.0f);
  EXPECT_EQ(m.right[1], 1.0f);
  m.effect_output[4] = 0.0f;
  m.run(4);
  EXPECT_EQ(m.left[0], 1.0f) << "the last output of the previous block";
  EXPECT_EQ(m.left[1], 0.0f);
}

TEST(BlockMixer, InsertionTwoReachesTheVariationTwoSamplesLate) {
  MixerBench m;
  m.effect_output[1] = 0.5f;
  const int pans[2][2] = {{0, 255}, {255, 0}};
  const int levels[4] = {255, 255, 255, 0};  // into bus 3
  m.mixer.set_return(native_voice::insertion_2, pans, levels);
  m.run(4);
  EXPECT_EQ(m.inputs[4], (std::vector<float>{0.0f, 0.0f, 0.5f, 0.5f}));
}

}  // namespace
