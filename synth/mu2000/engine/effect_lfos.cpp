// The two banks of effect LFOs: words, phases and per-sample values.
#include <cstring>
#include <limits>

#include "synth/mu2000/engine/native_engine.h"

namespace zar2000 {

namespace {

constexpr uint32_t kCycle = 1u << 22;
constexpr uint32_t kRateBase[8] = {0, 32, 64, 128, 256, 512, 1024, 2048};
constexpr int kRateShift[8] = {0, 0, 1, 2, 3, 4, 5, 6};
// Start phases in 1/131072 cycle: twelfths and eighths of a cycle.
constexpr uint32_t kStartPhase[16] = {0,     10922, 16384, 21845, 32768,  43690,  49152,  54613,
                                      65536, 76458, 81920, 87381, 98304, 109226, 114688, 120149};

}  // namespace

uint32_t native_engine::lfo_bank::increment_of(uint16_t word) {
  const int exponent = (word >> 5) & 7;
  return kRateBase[exponent] + (uint32_t(word & 31) << kRateShift[exponent]);
}

void native_engine::lfo_bank::apply_pending(int i) {
  due_times[i] = 0;
  lfo_words[i] = pending_words[i];
  phases[i] = 0;
  increments[i] = increment_of(lfo_words[i]);
}

void native_engine::lfo_bank::step(int frames) {
  for (int i = 0; i < kLfos; ++i) phases[i] = (phases[i] + increments[i] * uint32_t(frames)) & (kCycle - 1);
}

uint64_t native_engine::lfo_bank::next_due() const {
  uint64_t earliest = std::numeric_limits<uint64_t>::max();
  for (uint64_t due : due_times) {
    if (due != 0 && due < earliest) earliest = due;
  }
  return earliest;
}

namespace {

using word_lanes = uint32_t __attribute__((vector_size(16)));
using signed_lanes = int32_t __attribute__((vector_size(16)));
using value_lanes = float __attribute__((vector_size(16)));

// One value of the waveform at position x.
template <int kWaveform>
uint32_t lfo_value(uint32_t x, const unsigned short* table) {
  const uint32_t m = x & 0x1FFFF;
  if constexpr (kWaveform == 0) {  // sine: a quarter table mirrored and complemented
    if (m < 0x8000) return table[m];
    if (m < 0x10000) return table[0x7FFF - (x & 0x7FFF)];
    if (m < 0x18000) return uint16_t(~table[x & 0x7FFF]);
    return uint16_t(~table[0x7FFF - (x & 0x7FFF)]);
  } else if constexpr (kWaveform == 1) {
    const uint32_t y = (x + 0x8000) & 0x1FFFF;
    return y < 0x10000 ? y : y ^ 0x1FFFF;
  } else if constexpr (kWaveform == 2) {
    return m >> 1;
  } else {
    return (m >> 1) ^ 0xFFFF;
  }
}

// One waveform's values over a block: the waveform is chosen once, not per
// frame. Four frames a vector: frame f's phase is the block's plus f
// increments modulo the cycle (2^32 is a multiple of it), so no frame waits
// on the one before; the sine's quarters are picked by bits (0x7FFF - i is
// i ^ 0x7FFF, the 16-bit complement v ^ 0xFFFF) and only its table reads
// are taken one by one.
template <int kWaveform>
void lfo_block_values(uint32_t phase, uint32_t increment, int shift, uint32_t offset, int frames, const unsigned short* table,
                float* out) {
  const word_lanes steps = {0, increment, 2 * increment, 3 * increment};
  int f = 0;
  for (; f + 4 <= frames; f += 4) {
    const word_lanes at = (phase + increment * uint32_t(f) + steps) & (kCycle - 1);
    const word_lanes x = ((at >> 5) << shift) + offset;
    word_lanes v;
    if constexpr (kWaveform == 0) {
      const word_lanes index = (x & 0x7FFF) ^ ((0u - ((x >> 15) & 1)) & 0x7FFF);
      const word_lanes read = {table[index[0]], table[index[1]], table[index[2]], table[index[3]]};
      v = read ^ ((0u - ((x >> 16) & 1)) & 0xFFFF);
    } else if constexpr (kWaveform == 1) {
      const word_lanes y = (x + 0x8000) & 0x1FFFF;
      v = y < 0x10000 ? y : y ^ 0x1FFFF;
    } else if constexpr (kWaveform == 2) {
      v = (x & 0x1FFFF) >> 1;
    } else {
      v = ((x & 0x1FFFF) >> 1) ^ 0xFFFF;
    }
    // Below 2^23 after the scaling: exact in float, as the scalar form, and
    // a signed conversion (one instruction, where an unsigned one is a
    // sequence on most vector units) gives the same value.
    const value_lanes scaled =
        __builtin_convertvector(signed_lanes(v * 128), value_lanes) * (1.0f / 8388608.0f);
    std::memcpy(out + f, &scaled, sizeof scaled);
  }
  phase = (phase + increment * uint32_t(f)) & (kCycle - 1);
  for (; f < frames; ++f) {
    const uint32_t v = lfo_value<kWaveform>(((phase >> 5) << shift) + offset, table);
    out[f] = float(v * 128) * (1.0f / 8388608.0f);
    phase = (phase + increment) & (kCycle - 1);
  }
}

}  // namespace

void native_engine::lfo_bank::values(int lfo, int frames, const unsigned short* table, float* out) const {
  const uint16_t word = lfo_words[lfo];
  const int shift = (word >> 8) & 3;
  const uint32_t offset = kStartPhase[word >> 12];
  const uint32_t phase = phases[lfo];
  const uint32_t increment = increments[lfo];
  // A stopped LFO (rate word 0) holds its one value for the whole block.
  const int computed = increment == 0 ? 1 : frames;
  switch ((word >> 10) & 3) {
    case 0: lfo_block_values<0>(phase, increment, shift, offset, computed, table, out); break;
    case 1: lfo_block_values<1>(phase, increment, shift, offset, computed, table, out); break;
    case 2: lfo_block_values<2>(phase, increment, shift, offset, computed, table, out); break;
    default: lfo_block_values<3>(phase, increment, shift, offset, computed, table, out); break;
  }
  if (computed < frames) {
    const value_lanes held = {out[0], out[0], out[0], out[0]};
    int f = 0;
    for (; f + 4 <= frames; f += 4) std::memcpy(out + f, &held, sizeof held);
    for (; f < frames; ++f) out[f] = out[0];
  }
}

void native_engine::lfo_power_on() {
  fx_type_changed = 0;
  for (lfo_bank& bank : lfo_banks) {
    for (int i = 0; i < lfo_bank::kLfos; ++i) {
      bank.phases[i] = 0;
      if (bank.due_times[i] != 0) bank.apply_pending(i);
    }
  }
  for (lfo_bank& bank : lfo_banks) bank.step(52100);
}

}  // namespace zar2000
