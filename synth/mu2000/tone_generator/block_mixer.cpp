#include "synth/mu2000/tone_generator/block_mixer.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include "platform/cpu_features.h"
#endif

namespace native_voice {

namespace {

float clamp8(float v) { return std::clamp(v, -8.0f, 8.0f); }

// The fused additions run as the fused instruction where the processor has
// one (x86-64 picks at run time; AArch64 always has it) rather than as
// calls into the library's exact fma: the same floats, much sooner.
inline void first_chip_bus(block_mixer& m, int bus, int frames, const bus_block& chip0, const bus_block& chip1) {
  for (int ch = 0; ch < 2; ++ch) {
    const int row = bus * 2 + ch;
    const float* first = chip0.rows[row];
    const float* second = chip1.rows[row];
    float* mixed = m.mixed_buses[bus][ch];
    float d[block_mixer::kFrames];
    d[0] = m.carry[row];
    for (int j = 1; j < frames; ++j) d[j] = second[j - 1];
    if (bus < 4) {
      // Insertion effects 2-4 return two samples late. Each frame takes
      // its additions in the same order as frame by frame.
      for (int e = 1; e <= 3; ++e) {
        for (int side = 0; side < 2; ++side) {
          const float gain = m.returns[e][bus][2 * side + ch];
          if (gain == 0.0f) continue;
          const float* from = m.outputs[e][side] + block_mixer::kHistory - 2;
          for (int j = 0; j < frames; ++j) d[j] = std::fma(gain, from[j], d[j]);
        }
      }
    }
    for (int j = 0; j < frames; ++j) mixed[j] = first[j] + clamp8(d[j]);
  }
}

inline void returns_into(block_mixer& m, int e, int bus, int frames) {
  const float* gains = m.returns[e][bus];
  const float* from_left = m.outputs[e][0] + block_mixer::kHistory - 1;
  const float* from_right = m.outputs[e][1] + block_mixer::kHistory - 1;
  float* left = m.mixed_buses[bus][0];
  float* right = m.mixed_buses[bus][1];
  // Left to left, right to left, left to right, right to right.
  if (gains[0] != 0.0f) for (int j = 0; j < frames; ++j) left[j] = std::fma(gains[0], from_left[j], left[j]);
  if (gains[2] != 0.0f) for (int j = 0; j < frames; ++j) left[j] = std::fma(gains[2], from_right[j], left[j]);
  if (gains[1] != 0.0f) for (int j = 0; j < frames; ++j) right[j] = std::fma(gains[1], from_left[j], right[j]);
  if (gains[3] != 0.0f) for (int j = 0; j < frames; ++j) right[j] = std::fma(gains[3], from_right[j], right[j]);
}

#if defined(__x86_64__)
__attribute__((target("fma"), flatten)) void first_chip_bus_fused(block_mixer& m, int bus, int frames,
                                                                  const bus_block& chip0, const bus_block& chip1) {
  first_chip_bus(m, bus, frames, chip0, chip1);
}
__attribute__((target("fma"), flatten)) void returns_into_fused(block_mixer& m, int e, int bus, int frames) {
  returns_into(m, e, bus, frames);
}
#endif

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
#if defined(__x86_64__)
  if (cpu_features::fma()) return first_chip_bus_fused(*this, bus, frames, chip0, chip1);
#endif
  first_chip_bus(*this, bus, frames, chip0, chip1);
}

void block_mixer::add_returns(int e, int bus, int frames) {
#if defined(__x86_64__)
  if (cpu_features::fma()) return returns_into_fused(*this, e, bus, frames);
#endif
  returns_into(*this, e, bus, frames);
}

void block_mixer::build_late_bus(int bus, int frames, const bus_block& chip0, const bus_block& chip1) {
  for (int ch = 0; ch < 2; ++ch) {
    const int row = bus * 2 + ch;
    const float* first = chip0.rows[row];
    const float* second = chip1.rows[row];
    float* mixed = mixed_buses[bus][ch];
    mixed[0] = second[0] + clamp8(carry[row]);
    for (int j = 1; j < frames; ++j) mixed[j] = second[j] + clamp8(first[j - 1]);
  }
}

void block_mixer::clamp_output(int e, int frames) {
  for (int ch = 0; ch < 2; ++ch) {
    float* o = out(e, ch);
    for (int j = 0; j < frames; ++j) o[j] = std::clamp(o[j], -1.0f, 1.0f);
  }
}

bool block_mixer::at_rest() const {
  uint32_t bits = 0;
  for (float v : carry) bits |= std::bit_cast<uint32_t>(v);
  for (const auto& effect : outputs) {
    for (const auto& channel : effect) bits |= std::bit_cast<uint32_t>(channel[0]) | std::bit_cast<uint32_t>(channel[1]);
  }
  return bits == 0;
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
