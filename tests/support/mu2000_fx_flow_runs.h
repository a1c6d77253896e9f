// Whole MU2000 effect flows in the tests: a request on the synthetic ROM,
// the effect memory as the update leaves it after a settle, a flow fed in
// blocks on either entry, and the fingerprint a stereo output is pinned with.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "synth/mu2000/effects/effect_flow.h"
#include "synth/mu2000/effects/effect_helpers.h"
#include "synth/mu2000/effects/fx_settings.h"
#include "tests/support/fnv1a.h"
#include "tests/support/mu2000_fx_signals.h"
#include "tests/support/mu2000_roms.h"

namespace mu2000_fx_flow_runs {

// Both halves of the type name the same kind and variant; the parameters
// start at zero.
inline zar2000::fx_settings::effect_request request_for(const mu2000_roms::Program& program, int kind, int variant,
                                                        int handler) {
  zar2000::fx_settings::effect_request r;
  r.rom = program.image().data();
  r.kind = r.second_kind = kind;
  r.variant = r.second_variant = variant;
  r.handler = handler;
  return r;
}

// A program ROM of noise, for settles that must hold on any bytes.
inline std::vector<uint8_t> random_rom(mu2000_fx_signals::Noise& noise) {
  std::vector<uint8_t> rom(0x400000);
  for (uint8_t& b : rom) b = uint8_t(noise.below(256));
  return rom;
}

// A request of `kind` with a random variant, slot and parameters, mostly
// in range; three in four go to `handler`, the others to none. With
// `low_param4` the low-parameter-4 flag is drawn too, before the values.
inline zar2000::fx_settings::effect_request random_request(mu2000_fx_signals::Noise& noise,
                                                           const std::vector<uint8_t>& rom, int kind, int handler,
                                                           bool low_param4 = false) {
  zar2000::fx_settings::effect_request r;
  r.rom = rom.data();
  r.kind = r.second_kind = kind;
  r.variant = r.second_variant = noise.below(35);
  r.handler = noise.below(4) ? handler : 0;
  r.extra = noise.below(4);
  r.is_variation = noise.below(2) != 0;
  if (low_param4) r.low_param4 = noise.below(2) != 0;
  for (uint16_t& v : r.values) v = uint16_t(noise.below(8) == 0 ? noise.below(65536) : noise.below(128));
  return r;
}

// Two hundred random_requests of `kind` on `rom`, configured in turn into
// one flow of the kind from the factory, each run over Signals(64, 5) in
// blocks of `block` frames over `memory` (none where null): every output
// stays in the DSP's range [-1, 1).
inline void expect_random_requests_in_range(mu2000_fx_signals::Noise& noise, const std::vector<uint8_t>& rom, int kind,
                                            int handler, const float* memory, int block, bool low_param4 = false) {
  const mu2000_fx_signals::Signals s(64, 5);
  auto extras = std::make_unique<zar2000::fx_settings::effect_extras>();
  std::unique_ptr<zar2000::native_fx::effect_flow> flow = zar2000::native_fx::make_variation_effect(kind);
  for (int round = 0; round < 200; ++round) {
    flow->configure(random_request(noise, rom, kind, handler, low_param4), *extras);
    float left[64], right[64];
    for (int at = 0; at < 64; at += block)
      flow->process(s.left.data() + at, s.right.data() + at, nullptr, memory, left + at, right + at, block);
    for (int i = 0; i < 64; ++i)
      ASSERT_TRUE(left[i] >= -1.0f && left[i] < 1.0f && right[i] >= -1.0f && right[i] < 1.0f) << "round " << round;
  }
}

// The settled window copied into memory as the effect update copies it;
// entries the settle left absent keep what `memory` held.
inline void fill_memory(const zar2000::fx_settings::effect_extras& x, std::vector<float>& memory) {
  for (uint32_t i = 0; i < zar2000::fx_settings::effect_extras::kWindow; ++i)
    if (x.present[i])
      memory[x.memory_base + i] = zar2000::native_fx::m12(float(x.window[i] >> 8) * zar2000::native_fx::kStep24);
}

inline std::vector<float> memory_of(const zar2000::fx_settings::effect_extras& x) {
  std::vector<float> memory(zar2000::native_fx::kEffectMemoryEntries);
  fill_memory(x, memory);
  return memory;
}

template <class Flow>
void run_flow(Flow& flow, const mu2000_fx_signals::Signals& s, const std::vector<int>& lengths,
              std::vector<float>& left, std::vector<float>& right, const float* memory = nullptr) {
  mu2000_fx_signals::run_in_blocks(s, lengths, left, right,
                                   [&](const float* il, const float* ir, const float* const* lfo, float* ol,
                                       float* orr, int n) { flow.process(il, ir, lfo, memory, ol, orr, n); });
}

// A fresh Flow configured with `p`, fed `s` in blocks of 32 over `memory`:
// every output frame is finite, whatever the parameters point at.
template <class Flow, class Params>
void expect_finite_output(const Params& p, const mu2000_fx_signals::Signals& s, const float* memory) {
  Flow flow;
  flow.configure(p);
  std::vector<float> left, right;
  run_flow(flow, s, {32}, left, right, memory);
  for (size_t i = 0; i < left.size(); ++i)
    ASSERT_TRUE(std::isfinite(left[i]) && std::isfinite(right[i])) << "frame " << i;
}

// The portable entry of a kind takes the LFO and the memory only where the
// kind reads them, so the call is shaped to the entry the flow has.
template <class Flow>
void process_portable(Flow& flow, const float* il, const float* ir, const float* const* lfo, const float* memory,
                      float* ol, float* orr, int n) {
  if constexpr (requires { flow.process_portable(il, ir, lfo, memory, ol, orr, n); })
    flow.process_portable(il, ir, lfo, memory, ol, orr, n);
  else if constexpr (requires { flow.process_portable(il, ir, lfo, ol, orr, n); })
    flow.process_portable(il, ir, lfo, ol, orr, n);
  else if constexpr (requires { flow.process_portable(il, ir, memory, ol, orr, n); })
    flow.process_portable(il, ir, memory, ol, orr, n);
  else
    flow.process_portable(il, ir, ol, orr, n);
}

// Feeds the flow through its fused entry or its portable one.
template <class Flow>
void run_path(Flow& flow, bool fused, const mu2000_fx_signals::Signals& s, const std::vector<int>& lengths,
              std::vector<float>& left, std::vector<float>& right, const float* memory = nullptr) {
  mu2000_fx_signals::run_in_blocks(
      s, lengths, left, right,
      [&](const float* il, const float* ir, const float* const* lfo, float* ol, float* orr, int n) {
        if (fused)
          flow.process(il, ir, lfo, memory, ol, orr, n);
        else
          process_portable(flow, il, ir, lfo, memory, ol, orr, n);
      });
}

// `whole`, an engine adapter (effect_flow_of) configured with `p`, in
// blocks of 32 on `s` sounds on both sides in more than `sounding` frames;
// fresh adapters configured with `p` give the same bits in blocks of 1, 7
// and 24, in blocks of 64, and through the portable entry.
template <class Adapter, class Params>
void expect_blocks_and_paths_agree(Adapter& whole, const Params& p, const mu2000_fx_signals::Signals& s, int sounding) {
  Adapter pieces, longer, portable;
  for (Adapter* a : {&pieces, &longer, &portable}) a->flow().configure(p);
  std::vector<float> l1, r1, l2, r2;
  run_flow(whole, s, {32}, l1, r1);
  int both = 0;
  for (size_t i = 0; i < l1.size(); ++i) both += l1[i] != 0.0f && r1[i] != 0.0f;
  EXPECT_GT(both, sounding);
  auto same = [&] { return mu2000_fx_signals::same_bits(l1, l2) && mu2000_fx_signals::same_bits(r1, r2); };
  run_flow(pieces, s, {1, 7, 24}, l2, r2);
  EXPECT_TRUE(same()) << "blocks of 1, 7 and 24";
  run_flow(longer, s, {64}, l2, r2);
  EXPECT_TRUE(same()) << "blocks of 64";
  mu2000_fx_signals::run_in_blocks(s, {32}, l2, r2,
                                   [&](const float* il, const float* ir, const float* const* lfo, float* ol, float* orr,
                                       int n) { process_portable(portable.flow(), il, ir, lfo, nullptr, ol, orr, n); });
  EXPECT_TRUE(same()) << "the portable entry";
}

// `flow`, configured, fed `s` in blocks of `lengths` through its fused or
// portable entry over `memory`: both outputs equal `want_left` and
// `want_right` frame for frame; `what` names the case in a failure.
template <class Flow>
void expect_run_equals(Flow& flow, bool fused, const mu2000_fx_signals::Signals& s, const std::vector<int>& lengths,
                       const float* memory, const std::vector<float>& want_left, const std::vector<float>& want_right,
                       const std::string& what = "") {
  std::vector<float> left, right;
  run_path(flow, fused, s, lengths, left, right, memory);
  for (size_t i = 0; i < size_t(s.frames()); ++i) {
    ASSERT_EQ(left[i], want_left[i]) << "frame " << i << (fused ? " fused " : " portable ") << what;
    ASSERT_EQ(right[i], want_right[i]) << "frame " << i << (fused ? " fused " : " portable ") << what;
  }
}

// A configured flow against its frame-by-frame model on `s`: the whole
// 32-frame-block run must equal the model (`model.frame(left, right,
// out_left, out_right)`, or with the frame's six LFO values `model.frame(
// left, right, lfo, out_left, out_right)`), and blocks of `split_lengths`,
// the portable entry and, with `in_place`, the outputs written over the
// inputs must equal the whole-block run. `difference` names the first frame
// that differs and how (empty if none); `sounding` counts the sounding left
// frames up to it.
struct model_check {
  std::string difference;
  int sounding = 0;
};
template <class Flow, class Params, class Model>
model_check check_against_model(const Params& p, Model& model, const mu2000_fx_signals::Signals& s, bool in_place,
                                const std::vector<int>& split_lengths = {1, 6, 25}) {
  Flow whole, split, portable, overwritten;
  whole.configure(p), split.configure(p), portable.configure(p), overwritten.configure(p);
  std::vector<float> wl, wr, sl, sr, pl, pr;
  run_flow(whole, s, {32}, wl, wr);
  run_flow(split, s, split_lengths, sl, sr);
  run_path(portable, false, s, {32}, pl, pr);
  std::vector<float> il(s.left), ir(s.right);
  if (in_place) {
    const float* lfo[6] = {};
    for (int at = 0; at < s.frames(); at += 32)
      overwritten.process(il.data() + at, ir.data() + at, lfo, nullptr, il.data() + at, ir.data() + at, 32);
  }
  model_check r;
  for (size_t i = 0; i < wl.size(); ++i) {
    r.sounding += wl[i] != 0.0f;
    float ml, mr;
    if constexpr (requires(const float* lfo) { model.frame(0.0f, 0.0f, lfo, ml, mr); }) {
      const float lfo[6] = {s.lfo[0][i], s.lfo[1][i], s.lfo[2][i], s.lfo[3][i], s.lfo[4][i], s.lfo[5][i]};
      model.frame(s.left[i], s.right[i], lfo, ml, mr);
    } else {
      model.frame(s.left[i], s.right[i], ml, mr);
    }
    const char* way = !(wl[i] == ml && wr[i] == mr)                     ? "model"
                      : !(sl[i] == wl[i] && sr[i] == wr[i])             ? "split"
                      : !(pl[i] == wl[i] && pr[i] == wr[i])             ? "portable"
                      : in_place && !(il[i] == wl[i] && ir[i] == wr[i]) ? "in place"
                                                                        : nullptr;
    if (way) {
      r.difference = "frame " + std::to_string(i) + ", " + way;
      return r;
    }
  }
  return r;
}

// Twelve trials of check_against_model from `Noise(seed)`: each draws
// `random_params(noise)` and checks the flow against a fresh `Model(p)` on
// `s`; every trial must equal its model and sound on more than 1500 left
// frames.
template <class Flow, class Model, class Params>
void expect_random_trials_equal_model(uint32_t seed, const mu2000_fx_signals::Signals& s, bool in_place,
                                      Params (*random_params)(mu2000_fx_signals::Noise&)) {
  mu2000_fx_signals::Noise noise(seed);
  for (int trial = 0; trial < 12; ++trial) {
    const Params p = random_params(noise);
    Model model(p);
    const model_check r = check_against_model<Flow>(p, model, s, in_place);
    ASSERT_EQ(r.difference, "") << "trial " << trial;
    EXPECT_GT(r.sounding, 1500) << "trial " << trial;
  }
}

// Some effect outputs were pinned from a basis one digit short of the
// standard one; it is kept so that those pins still hold.
inline constexpr uint64_t kShortOffsetBasis = 1469598103934665603ull;

// Left and right interleaved, frame by frame.
inline uint64_t stereo_hash(const std::vector<float>& left, const std::vector<float>& right,
                            uint64_t basis = fnv1a::kOffsetBasis) {
  uint64_t h = basis;
  for (size_t i = 0; i < left.size(); ++i) fnv1a::add_float(h, left[i]), fnv1a::add_float(h, right[i]);
  return h;
}

// The flow of DSP kind `kind` from the factory, configured with `r`; the
// settle leaves its extras in `extras`.
inline std::unique_ptr<zar2000::native_fx::effect_flow> configured_flow(int kind,
                                                                        const zar2000::fx_settings::effect_request& r,
                                                                        zar2000::fx_settings::effect_extras& extras) {
  std::unique_ptr<zar2000::native_fx::effect_flow> flow = zar2000::native_fx::make_variation_effect(kind);
  flow->configure(r, extras);
  return flow;
}

// A configured flow on the fixed input (8192 frames of Signals(8192, 11)
// in blocks of 32, 5 and 27), over the memory its settle left in `extras`
// (no memory where null), and the output's hash from `basis`.
struct golden_output {
  std::vector<float> left, right;
  uint64_t hash;
};
inline golden_output golden_output_of(zar2000::native_fx::effect_flow& flow,
                                      const zar2000::fx_settings::effect_extras* extras,
                                      uint64_t basis = fnv1a::kOffsetBasis) {
  const std::vector<float> memory = extras ? memory_of(*extras) : std::vector<float>();
  const mu2000_fx_signals::Signals s(8192, 11);
  golden_output out;
  run_flow(flow, s, {32, 5, 27}, out.left, out.right, extras ? memory.data() : nullptr);
  out.hash = stereo_hash(out.left, out.right, basis);
  return out;
}

// A configured flow's golden output: its hash, how many left frames sound,
// and whether a reset and a second run give the same bits.
struct golden_run {
  uint64_t hash;
  int sounding_left;
  bool reset_repeats;
};
inline golden_run golden_and_reset(zar2000::native_fx::effect_flow& flow,
                                   const zar2000::fx_settings::effect_extras& extras) {
  const golden_output first = golden_output_of(flow, &extras);
  golden_run g{first.hash, 0, false};
  for (float v : first.left) g.sounding_left += v != 0.0f;
  flow.reset();
  const golden_output again = golden_output_of(flow, &extras);
  g.reset_repeats =
      mu2000_fx_signals::same_bits(first.left, again.left) && mu2000_fx_signals::same_bits(first.right, again.right);
  return g;
}

// Kind `kind` configured with `r` through the factory, on the fixed input:
// more than `sounding` left frames sound, the output hashes to `hash`, and
// a reset gives the same bits again.
inline void expect_golden_and_reset(int kind, const zar2000::fx_settings::effect_request& r,
                                    zar2000::fx_settings::effect_extras& extras, int sounding, uint64_t hash) {
  const golden_run g = golden_and_reset(*configured_flow(kind, r, extras), extras);
  EXPECT_GT(g.sounding_left, sounding);
  EXPECT_EQ(g.hash, hash) << std::hex << " 0x" << g.hash;
  EXPECT_TRUE(g.reset_repeats);
}

}  // namespace mu2000_fx_flow_runs
