// Whole MU2000 effect flows in the tests: a request on the synthetic ROM,
// the effect memory as the update leaves it after a settle, a flow fed in
// blocks on either entry, and the fingerprint a stereo output is pinned with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
// in range; three in four go to `handler`, the others to none.
inline zar2000::fx_settings::effect_request random_request(mu2000_fx_signals::Noise& noise,
                                                           const std::vector<uint8_t>& rom, int kind, int handler) {
  zar2000::fx_settings::effect_request r;
  r.rom = rom.data();
  r.kind = r.second_kind = kind;
  r.variant = r.second_variant = noise.below(35);
  r.handler = noise.below(4) ? handler : 0;
  r.extra = noise.below(4);
  r.is_variation = noise.below(2) != 0;
  for (uint16_t& v : r.values) v = uint16_t(noise.below(8) == 0 ? noise.below(65536) : noise.below(128));
  return r;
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

// A configured flow against its frame-by-frame model on `s`: the whole
// 32-frame-block run must equal the model (`model.frame(left, right,
// out_left, out_right)`), and blocks of 1, 6 and 25, the portable entry and,
// with `in_place`, the outputs written over the inputs must equal the
// whole-block run. `difference` names the first frame that differs and how
// (empty if none); `sounding` counts the sounding left frames up to it.
struct model_check {
  std::string difference;
  int sounding = 0;
};
template <class Flow, class Params, class Model>
model_check check_against_model(const Params& p, Model& model, const mu2000_fx_signals::Signals& s, bool in_place) {
  Flow whole, split, portable, overwritten;
  whole.configure(p), split.configure(p), portable.configure(p), overwritten.configure(p);
  std::vector<float> wl, wr, sl, sr, pl, pr;
  run_flow(whole, s, {32}, wl, wr);
  run_flow(split, s, {1, 6, 25}, sl, sr);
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
    model.frame(s.left[i], s.right[i], ml, mr);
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

// A configured flow on a fixed input (8192 frames in blocks of 32, 5 and
// 27, over the memory its settle left): the output's hash, how many left
// frames sound, and whether a reset and a second run give the same bits.
struct golden_run {
  uint64_t hash;
  int sounding_left;
  bool reset_repeats;
};
inline golden_run golden_and_reset(zar2000::native_fx::effect_flow& flow,
                                   const zar2000::fx_settings::effect_extras& extras) {
  const std::vector<float> memory = memory_of(extras);
  const mu2000_fx_signals::Signals s(8192, 11);
  std::vector<float> left, right, left2, right2;
  run_flow(flow, s, {32, 5, 27}, left, right, memory.data());
  golden_run g{stereo_hash(left, right), 0, false};
  for (float v : left) g.sounding_left += v != 0.0f;
  flow.reset();
  run_flow(flow, s, {32, 5, 27}, left2, right2, memory.data());
  g.reset_repeats = mu2000_fx_signals::same_bits(left, left2) && mu2000_fx_signals::same_bits(right, right2);
  return g;
}

}  // namespace mu2000_fx_flow_runs
