#include "synth/mu2000/tone_generator/block_mixer.h"

#include <cstring>

namespace native_voice {

namespace {

float clamp8(float v) { return std::clamp(v, -8.0f, 8.0f); }

}  // namespace

void block_mixer::clear() {
  std::memset(static_cast<void*>(this), 0, sizeof *this);
  for (int32_t& bus : chain_bus) bus = -1;
}

void block_mixer::set_return(effect_id e, const int (*pans)[2], const int* levels) {
  for (int b = 0; b < 4; ++b) {
    for (int c = 0; c < 4; ++c) returns[e][b][c] = level_gain(levels[b] + pans[c / 2][c % 2]);
  }
}

void block_mixer::build_first_chip_bus(int bus, int frames, const bus_block& chip0, const bus_block& chip1) {
  for (int ch = 0; ch < 2; ++ch) {
    const int row = bus * 2 + ch;
    const float* first = chip0.rows[row];
    const float* second = chip1.rows[row];
    float* mixed = mixed_buses[bus][ch];
    for (int j = 0; j < frames; ++j) {
      float d = j == 0 ? carry[row] : second[j - 1];
      if (bus < 4) {
        // Insertion effects 2-4 return two samples late.
        for (int e = 1; e <= 3; ++e) {
          const float from_left = returns[e][bus][ch];
          const float from_right = returns[e][bus][2 + ch];
          if (from_left != 0.0f) d = std::fma(from_left, outputs[e][0][kHistory + j - 2], d);
          if (from_right != 0.0f) d = std::fma(from_right, outputs[e][1][kHistory + j - 2], d);
        }
      }
      mixed[j] = first[j] + clamp8(d);
    }
  }
}

void block_mixer::build_late_bus(int bus, int frames, const bus_block& chip0, const bus_block& chip1) {
  for (int ch = 0; ch < 2; ++ch) {
    const int row = bus * 2 + ch;
    const float* first = chip0.rows[row];
    const float* second = chip1.rows[row];
    float* mixed = mixed_buses[bus][ch];
    for (int j = 0; j < frames; ++j) mixed[j] = second[j] + clamp8(j == 0 ? carry[row] : first[j - 1]);
  }
}

void block_mixer::add_returns(int e, int bus, int frames) {
  const float* gains = returns[e][bus];
  const float* from_left = outputs[e][0] + kHistory - 1;
  const float* from_right = outputs[e][1] + kHistory - 1;
  float* left = mixed_buses[bus][0];
  float* right = mixed_buses[bus][1];
  // Left to left, right to left, left to right, right to right.
  if (gains[0] != 0.0f) for (int j = 0; j < frames; ++j) left[j] = std::fma(gains[0], from_left[j], left[j]);
  if (gains[2] != 0.0f) for (int j = 0; j < frames; ++j) left[j] = std::fma(gains[2], from_right[j], left[j]);
  if (gains[1] != 0.0f) for (int j = 0; j < frames; ++j) right[j] = std::fma(gains[1], from_left[j], right[j]);
  if (gains[3] != 0.0f) for (int j = 0; j < frames; ++j) right[j] = std::fma(gains[3], from_right[j], right[j]);
}

void block_mixer::clamp_output(int e, int frames) {
  for (int ch = 0; ch < 2; ++ch) {
    float* o = out(e, ch);
    for (int j = 0; j < frames; ++j) o[j] = std::clamp(o[j], -1.0f, 1.0f);
  }
}

void block_mixer::remember_block_end(int frames, const bus_block& chip0, const bus_block& chip1) {
  for (int row = 0; row < 10; ++row) carry[row] = chip1.rows[row][frames - 1];
  for (int row = 10; row < 16; ++row) carry[row] = chip0.rows[row][frames - 1];
  for (auto& effect : outputs) {
    for (auto& channel : effect) {
      // The history is the last two samples of the whole stream, also for a
      // one-frame block.
      const float older = frames >= 2 ? channel[kHistory + frames - 2] : channel[1];
      channel[1] = channel[kHistory + frames - 1];
      channel[0] = older;
    }
  }
}

}  // namespace native_voice
