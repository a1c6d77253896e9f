#include "synth/mu2000/tone_generator/block_mixer.h"

#include <bit>
#include <cstring>

#if defined(__aarch64__)
#include <arm_neon.h>
#elif defined(__x86_64__)
#include <immintrin.h>

#include "platform/cpu_features.h"
#endif

#include "synth/mu2000/float_lanes.h"

namespace native_voice {

namespace {

float clamp8(float v) { return std::clamp(v, -8.0f, 8.0f); }

using mu2000::float_lanes;
using mu2000::load_lanes;
using mu2000::store_lanes;

// std::clamp's rule four lanes at once: below `lo` gives `lo`, above `hi`
// gives `hi`, anything else (a NaN too) stays.
inline float_lanes clamp_lanes(float_lanes v, float lo, float hi) {
  const float_lanes low = {lo, lo, lo, lo}, high = {hi, hi, hi, hi};
#if defined(__SSE__)
  // MAXPS(a, b) is a > b ? a : b and MINPS(a, b) a < b ? a : b, NaNs and
  // zeros included: the rule in one instruction each.
  return float_lanes(_mm_min_ps(__m128(high), _mm_max_ps(__m128(low), __m128(v))));
#else
  v = v < low ? low : v;
  return high < v ? high : v;
#endif
}

// to[j] = a[j] + clamp8(b[j]) for j below `frames`.
inline void add_clamped8(float* to, const float* a, const float* b, int frames) {
  int j = 0;
  for (; j + 4 <= frames; j += 4) store_lanes(to + j, load_lanes(a + j) + clamp_lanes(load_lanes(b + j), -8.0f, 8.0f));
  for (; j < frames; ++j) to[j] = a[j] + clamp8(b[j]);
}

// to[j] = fma(gain, from[j], to[j]) for j below `frames`, four frames a
// vector where the processor has a fused vector instruction.
inline void add_products(float* to, float gain, const float* from, int frames) {
  int j = 0;
#if defined(__aarch64__)
  const float32x4_t g = vdupq_n_f32(gain);
  for (; j + 4 <= frames; j += 4) vst1q_f32(to + j, vfmaq_f32(vld1q_f32(to + j), g, vld1q_f32(from + j)));
#endif
  for (; j < frames; ++j) to[j] = std::fma(gain, from[j], to[j]);
}

#if defined(__x86_64__)
__attribute__((target("fma"))) inline void add_products_fma(float* to, float gain, const float* from, int frames) {
  const __m128 g = _mm_set1_ps(gain);
  int j = 0;
  for (; j + 4 <= frames; j += 4) _mm_storeu_ps(to + j, _mm_fmadd_ps(g, _mm_loadu_ps(from + j), _mm_loadu_ps(to + j)));
  for (; j < frames; ++j) to[j] = std::fma(gain, from[j], to[j]);
}
#endif

using products_fn = void (*)(float*, float, const float*, int);

// The fused additions run as the fused instruction where the processor has
// one (x86-64 picks at run time; AArch64 always has it) rather than as
// calls into the library's exact fma: the same floats, much sooner.
template <products_fn kProducts>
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
          kProducts(d, gain, from, frames);
        }
      }
    }
    add_clamped8(mixed, first, d, frames);
  }
}

template <products_fn kProducts>
inline void returns_into(block_mixer& m, int e, int bus, int frames) {
  const float* gains = m.returns[e][bus];
  const float* from_left = m.outputs[e][0] + block_mixer::kHistory - 1;
  const float* from_right = m.outputs[e][1] + block_mixer::kHistory - 1;
  float* left = m.mixed_buses[bus][0];
  float* right = m.mixed_buses[bus][1];
  // Left to left, right to left, left to right, right to right.
  if (gains[0] != 0.0f) kProducts(left, gains[0], from_left, frames);
  if (gains[2] != 0.0f) kProducts(left, gains[2], from_right, frames);
  if (gains[1] != 0.0f) kProducts(right, gains[1], from_left, frames);
  if (gains[3] != 0.0f) kProducts(right, gains[3], from_right, frames);
}

#if defined(__x86_64__)
__attribute__((target("fma"), flatten)) void first_chip_bus_fused(block_mixer& m, int bus, int frames,
                                                                  const bus_block& chip0, const bus_block& chip1) {
  first_chip_bus<add_products_fma>(m, bus, frames, chip0, chip1);
}
__attribute__((target("fma"), flatten)) void returns_into_fused(block_mixer& m, int e, int bus, int frames) {
  returns_into<add_products_fma>(m, e, bus, frames);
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
  first_chip_bus<add_products>(*this, bus, frames, chip0, chip1);
}

void block_mixer::add_returns(int e, int bus, int frames) {
#if defined(__x86_64__)
  if (cpu_features::fma()) return returns_into_fused(*this, e, bus, frames);
#endif
  returns_into<add_products>(*this, e, bus, frames);
}

void block_mixer::build_late_bus(int bus, int frames, const bus_block& chip0, const bus_block& chip1) {
  for (int ch = 0; ch < 2; ++ch) {
    const int row = bus * 2 + ch;
    const float* first = chip0.rows[row];
    const float* second = chip1.rows[row];
    float* mixed = mixed_buses[bus][ch];
    mixed[0] = second[0] + clamp8(carry[row]);
    add_clamped8(mixed + 1, second + 1, first, frames - 1);
  }
}

void block_mixer::clamp_output(int e, int frames) {
  for (int ch = 0; ch < 2; ++ch) {
    float* o = out(e, ch);
    int j = 0;
    for (; j + 4 <= frames; j += 4) store_lanes(o + j, clamp_lanes(load_lanes(o + j), -1.0f, 1.0f));
    for (; j < frames; ++j) o[j] = std::clamp(o[j], -1.0f, 1.0f);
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
