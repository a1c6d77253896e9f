// The block mixer: combines the two chips' bus blocks (one chip a sample
// late on each bus, as the two chips' outputs meet), runs the seven effect
// blocks in their fixed order and returns their outputs into the buses of
// later blocks and the dry output.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "synth/mu2000/tone_generator/voice_bank.h"

namespace native_voice {

// 0 insertion effect 1, 1-3 insertion effects 2-4, 4 variation, 5 system
// chorus, 6 system reverb.
enum effect_id : int {
  insertion_1 = 0,
  insertion_2 = 1,
  insertion_3 = 2,
  insertion_4 = 3,
  variation_effect = 4,
  system_chorus = 5,
  system_reverb = 6,
};

struct block_mixer {
  static constexpr int kFrames = 32;
  static constexpr int kHistory = 2;

  // Per effect and channel: two samples of the previous block, then this block.
  float outputs[7][2][kHistory + kFrames];
  float carry[16];
  // Per effect, destination bus 0-3: left to left, left to right, right to
  // left, right to right.
  float returns[7][4][4];
  int32_t chain_bus[7];
  float chain_gain[7];
  float mixed_buses[8][2][kFrames];

  block_mixer() { clear(); }
  void clear();

  void set_return(effect_id e, const int (*pans)[2], const int* levels);

  template <typename Runner>
  void process(int frames, const bus_block& chip0, const bus_block& chip1, Runner&& run, float* left, float* right);

  void build_first_chip_bus(int bus, int frames, const bus_block& chip0, const bus_block& chip1);
  void remember_block_end(int frames, const bus_block& chip0, const bus_block& chip1);
  // Every carried sample and effect output history is +0: a block of +0
  // buses whose effects all output +0 leaves the mixer as it is and
  // mixes to +0.
  bool at_rest() const;

 private:
  void build_late_bus(int bus, int frames, const bus_block& chip0, const bus_block& chip1);
  void add_returns(int e, int bus, int frames);
  void clamp_output(int e, int frames);
  float* out(int e, int channel) { return outputs[e][channel] + kHistory; }
};

template <typename Runner>
void block_mixer::process(int frames, const bus_block& chip0, const bus_block& chip1, Runner&& run, float* left,
                          float* right) {
  auto run_on = [&](int e, int bus) {
    run(e, mixed_buses[bus][0], mixed_buses[bus][1], out(e, 0), out(e, 1), frames);
    clamp_output(e, frames);
  };
  if (chain_bus[0] >= 0) {
    build_first_chip_bus(4, frames, chip0, chip1);
    run_on(insertion_1, 4);
  }
  for (int k = 0; k < 3; ++k) {
    const int bus = 5 + k;
    build_late_bus(bus, frames, chip0, chip1);
    for (int e = 0; e <= k; ++e) {
      if (chain_bus[e] != bus || chain_gain[e] == 0.0f) continue;
      for (int ch = 0; ch < 2; ++ch) {
        const float* from = out(e, ch);
        for (int j = 0; j < frames; ++j) mixed_buses[bus][ch][j] = std::fma(chain_gain[e], from[j], mixed_buses[bus][ch][j]);
      }
    }
    run_on(k + 1, bus);
  }
  if (chain_bus[0] < 0) {
    build_first_chip_bus(4, frames, chip0, chip1);
    run_on(insertion_1, 4);
  }
  build_first_chip_bus(3, frames, chip0, chip1);
  add_returns(insertion_1, 3, frames);
  run_on(variation_effect, 3);
  build_first_chip_bus(2, frames, chip0, chip1);
  add_returns(insertion_1, 2, frames);
  add_returns(variation_effect, 2, frames);
  run_on(system_chorus, 2);
  build_first_chip_bus(1, frames, chip0, chip1);
  add_returns(insertion_1, 1, frames);
  add_returns(variation_effect, 1, frames);
  add_returns(system_chorus, 1, frames);
  run_on(system_reverb, 1);
  build_first_chip_bus(0, frames, chip0, chip1);
  add_returns(insertion_1, 0, frames);
  add_returns(variation_effect, 0, frames);
  add_returns(system_chorus, 0, frames);
  add_returns(system_reverb, 0, frames);
  std::copy(mixed_buses[0][0], mixed_buses[0][0] + frames, left);
  std::copy(mixed_buses[0][1], mixed_buses[0][1] + frames, right);
  remember_block_end(frames, chip0, chip1);
}

}  // namespace native_voice
