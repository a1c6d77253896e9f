// The arithmetic every MU2000 effect shares: the effect DSP's 24-bit
// registers (fix24) and 12-bit-mantissa memory (mem12), ordered fused sums,
// the clip kernel, the input filter chain, the filter designers, and
// bounds-checked readers of the program ROM and of effect memory.
//
// Every sum of products is the first product rounded, then each further
// product added with one rounding, in the order the algorithm writes it.
// std::fma is exact on every machine, so these give the same floats on
// x86-64 and AArch64; callers that want the fused instruction on x86-64
// compile their loops a second time under target("fma") (see fused_path).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

namespace zar2000::native_fx {

// 1 - 2^-23 (float bits 0x3F7FFFFE), the top of the 24-bit range.
inline constexpr float kFix24Max = 0.99999988079071044921875f;
inline constexpr float kStep24 = 1.0f / 8388608.0f;

// The DSP's register: below -1 is -1, above the top is the top, then
// truncation toward zero to 24 bits. NaN, which no register can hold, is 0.
inline float fix24(float x) {
  float t = x > kFix24Max ? kFix24Max : x;
  t = x >= -1.0f ? t : (x < -1.0f ? -1.0f : 0.0f);
  return float(int32_t(t * 8388608.0f)) * kStep24;
}

// The form of a value in delay and effect memory: 12 significant bits of a
// fix24 value, lower bits cleared (negative values round toward -infinity).
inline float mem12(float x) {
  int32_t n = int32_t(x * 8388608.0f);
  const uint32_t magnitude = uint32_t(n ^ (n >> 31));
  if (magnitude >= 4096) {
    const int clear = (31 - __builtin_clz(magnitude)) - 11;
    n = int32_t(uint32_t(n) & (~0u << clear));
  }
  return float(n) * kStep24;
}

// The names the later effect kinds use for the same two steps.
inline float q24(float x) { return fix24(x); }
inline float m12(float x) { return mem12(x); }

// A double rounded to single and kept there: GCC 12 at -O2 can fold
// double(float(q)) of a quotient q back into the unrounded value.
inline float to_single(double v) {
  volatile float f = float(v);
  return f;
}

inline float fused(float a, float b, float c) { return std::fma(a, b, c); }

// a0 x0 + a1 x1 + ...: the first product rounded, the others fused in order.
inline float products_tail(float sum) { return sum; }
template <class... Rest>
inline float products_tail(float sum, float a, float x, Rest... rest) {
  return products_tail(std::fma(a, x, sum), rest...);
}
template <class... Rest>
inline float products(float a, float x, Rest... rest) {
  return products_tail(a * x, rest...);
}

// q(v) = floor(v 2^15) / 2^15, the coefficient register of the all-pass
// stages.
inline float q15_floor(float v) { return std::floor(v * 32768.0f) * (1.0f / 32768.0f); }

// The read position of a linear-interpolating voice: a + f (b - a) with the
// product fused into the sum.
inline float interpolate(float a, float b, float f) { return fix24(std::fma(f, b - a, a)); }

// Folds an LFO ramp value e into [-1, 1): e - 2 floor((e + 1) / 2), the
// last step fused.
inline float fold_unit(float e) { return std::fma(-2.0f, std::floor((e + 1.0f) * 0.5f), e); }

// Picks, once per process, whether the x86-64 fused instruction is there;
// the portable path gives the same floats through the library's exact fma.
bool fused_path();

// Reads of outside data that can never leave their buffer.
inline constexpr uint32_t kProgramRomBytes = 0x400000;
inline constexpr uint32_t kEffectMemoryEntries = 262144;

class rom_reader {
 public:
  explicit rom_reader(const uint8_t* rom) : m_rom(rom) {}
  bool inside(int64_t at, int64_t count) const {
    return m_rom && at >= 0 && at + count <= int64_t(kProgramRomBytes);
  }
  uint8_t u8(int64_t at) const { return inside(at, 1) ? m_rom[at] : 0; }
  int8_t s8(int64_t at) const { return int8_t(u8(at)); }
  uint16_t u16(int64_t at) const {
    return inside(at, 2) ? uint16_t(m_rom[at] << 8 | m_rom[at + 1]) : 0;
  }
  int16_t s16(int64_t at) const { return int16_t(u16(at)); }
  uint32_t u32(int64_t at) const {
    if (!inside(at, 4)) return 0;
    return uint32_t(m_rom[at]) << 24 | uint32_t(m_rom[at + 1]) << 16 | uint32_t(m_rom[at + 2]) << 8 | m_rom[at + 3];
  }
  float f32(int64_t at) const {
    const uint32_t bits = u32(at);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  const uint8_t* image() const { return m_rom; }

 private:
  const uint8_t* m_rom;
};

// Effect memory entry `index`, 0 outside the 262144 entries.
inline float memory_at(const float* memory, int64_t index) {
  return memory && index >= 0 && index < int64_t(kEffectMemoryEntries) ? memory[index] : 0.0f;
}

// Each flow compiles its block loop twice: once portable and once, on
// x86-64, for processors with the fused instruction; both inline every
// helper so the whole loop takes the entry's instruction set.
#if defined(__x86_64__)
#define ZAR2000_FX_FUSED_ENTRY __attribute__((target("fma"), flatten))
#define ZAR2000_FX_HAS_FUSED_ENTRY 1
#else
#define ZAR2000_FX_FUSED_ENTRY __attribute__((flatten))
#define ZAR2000_FX_HAS_FUSED_ENTRY 0
#endif
#define ZAR2000_FX_PORTABLE_ENTRY __attribute__((flatten))

namespace fx_flow {

// The two entries call the flow's `template <int Path> process_with`. They
// are instantiated only in the flow's own .cpp, where process_with is
// defined, so flatten can pull the whole block loop under each entry's
// instruction set.
template <class Flow, class... Args>
ZAR2000_FX_PORTABLE_ENTRY void portable_entry(Flow& flow, Args... args) {
  flow.template process_with<0>(args...);
}

template <class Flow, class... Args>
ZAR2000_FX_FUSED_ENTRY void fused_entry(Flow& flow, Args... args) {
  flow.template process_with<1>(args...);
}

// `fastest` takes the fused entry when the processor has the instruction;
// `portable` is the reference the fused path is tested against.
enum class entry { fastest, portable };

// Frames comes first so the buffers can be a trailing pack; they are passed
// on in order with frames last, as every process_with takes them.
template <class Flow, class... Buffers>
void dispatch(Flow& flow, entry which, int frames, Buffers... buffers) {
  if (frames < 1) return;
  if (ZAR2000_FX_HAS_FUSED_ENTRY && which == entry::fastest && fused_path())
    fused_entry(flow, buffers..., frames);
  else
    portable_entry(flow, buffers..., frames);
}

// A zeroed float ring of N samples (a power of two), indexed modulo N.
template <uint32_t N>
class delay_line {
  static_assert((N & (N - 1)) == 0, "lengths are powers of two");

 public:
  static constexpr uint32_t kLength = N;
  delay_line() : m_data(new float[N]()) {}
  float& operator[](uint32_t index) { return m_data[index & (N - 1)]; }
  float operator[](uint32_t index) const { return m_data[index & (N - 1)]; }
  void clear() { std::fill(m_data.get(), m_data.get() + N, 0.0f); }

  // The m entries from `start` on (m <= N) as one run: a pointer into the
  // ring where they do not wrap, else a copy in `scratch`. Contiguous rows
  // let a block's loops take whole vectors instead of masked indices.
  const float* row(uint32_t start, int m, float* scratch) const {
    const uint32_t at = start & (N - 1);
    if (at + uint32_t(m) <= N) return m_data.get() + at;
    const uint32_t first = N - at;
    std::copy(m_data.get() + at, m_data.get() + N, scratch);
    std::copy(m_data.get(), m_data.get() + (uint32_t(m) - first), scratch + first);
    return scratch;
  }
  // Entries start .. start + m - 1 (m <= N) from `values`.
  void write_row(uint32_t start, const float* values, int m) {
    const uint32_t at = start & (N - 1);
    const uint32_t first = std::min(N - at, uint32_t(m));
    std::copy(values, values + first, m_data.get() + at);
    std::copy(values + first, values + m, m_data.get());
  }

 private:
  std::unique_ptr<float[]> m_data;
};

}  // namespace fx_flow

// A tap at address `address` of the effect program's 16-bit memory reads
// the line whose write address is nearer behind it (line 1 on a tie).
template <class P>
void place_tap(P& params, int tap, int32_t address, int32_t base1, int32_t base2) {
  const int32_t d1 = int32_t((uint32_t(address) - uint32_t(base1)) & 0xFFFF);
  const int32_t d2 = int32_t((uint32_t(address) - uint32_t(base2)) & 0xFFFF);
  params.tap_on_line2[tap] = d2 < d1 ? 1 : 0;
  params.tap_delay[tap] = d2 < d1 ? d2 : d1;
}

namespace drive_detail {

// N saturating gain stages; the last five stage outputs are summed with
// weights into an unquantised accumulator `acc` (at most 32 frames). Stage
// by stage over the block, which is the same as frame by frame; the input
// is read before anything is written, so `in` may alias an output.
template <int N>
inline void clip_accumulate(const float* stage_gain, const float* tap_gain, const float* in, float* acc, int n) {
  static_assert(N >= 5, "five taps follow the last five stages");
  float t[32];
  for (int i = 0; i < n; ++i) t[i] = fix24(stage_gain[0] * in[i]);
  for (int i = 0; i < n; ++i) acc[i] = 0.0f;
  for (int s = 1; s < N; ++s) {
    const float g = stage_gain[s];
    for (int i = 0; i < n; ++i) t[i] = fix24(g * t[i]);
    if (s < N - 5) continue;
    const float w = tap_gain[s - (N - 5)];
    for (int i = 0; i < n; ++i) acc[i] = std::fma(w, t[i], acc[i]);
  }
}

// The clip kernel: the accumulator quantised as it stands; `in` and `out`
// may be one array.
template <int N>
inline void run_clip(const float* stage_gain, const float* tap_gain, const float* in, float* out, int frames) {
  constexpr int kBlock = 32;
  for (int done = 0; done < frames; done += kBlock) {
    const int n = std::min(kBlock, frames - done);
    float acc[kBlock];
    clip_accumulate<N>(stage_gain, tap_gain, in + done, acc, n);
    for (int i = 0; i < n; ++i) out[done + i] = fix24(acc[i]);
  }
}

// The clip kernel whose level is applied to the raw accumulator: the
// distortion with rotary speaker quantises only after its level, so a
// sum past full scale can still come back inside it.
template <int N>
inline void run_clip_at_level(const float* stage_gain, const float* tap_gain, float level, const float* in,
                              float* out, int frames) {
  constexpr int kBlock = 32;
  for (int done = 0; done < frames; done += kBlock) {
    const int n = std::min(kBlock, frames - done);
    float acc[kBlock];
    clip_accumulate<N>(stage_gain, tap_gain, in + done, acc, n);
    for (int i = 0; i < n; ++i) out[done + i] = fix24(level * acc[i]);
  }
}

}  // namespace drive_detail

namespace fx_flow_delay_detail {

// An input gain, a first-order section, an optional second-order middle
// section and a last first-order section, with histories that carry over
// from block to block.
struct shelf_chain {
  float b0 = 0, b1 = 0, a1 = 0;              // section 1
  float last_b0 = 0, last_b1 = 0, last_a1 = 0;  // section 3
  float mid_b0 = 0, mid_b1 = 0, mid_b2 = 0, mid_a1 = 0, mid_a2 = 0;
  uint8_t middle_on = 0;
  float x_prev = 0, y1_prev = 0, y1_prev2 = 0, y2_prev = 0, y2_prev2 = 0, y3_prev = 0;

  void clear_state() { x_prev = y1_prev = y1_prev2 = y2_prev = y2_prev2 = y3_prev = 0; }

  void block(float gain, const float* in, float* out, int frames) {
    for (int i = 0; i < frames; ++i) {
      const float x = fix24(gain * in[i]);
      const float y1 = fix24(products(b1, x_prev, b0, x, a1, y1_prev));
      const float y2 = middle_on ? fix24(products(mid_b1, y1_prev, mid_b0, y1, mid_b2, y1_prev2, mid_a1, y2_prev,
                                                  mid_a2, y2_prev2))
                                 : y1;
      const float y3 = fix24(products(last_b1, y2_prev, last_b0, y2, last_a1, y3_prev));
      x_prev = x;
      y1_prev2 = y1_prev;
      y1_prev = y1;
      y2_prev2 = y2_prev;
      y2_prev = y2;
      y3_prev = y3;
      out[i] = y3;
    }
  }
};

}  // namespace fx_flow_delay_detail

}  // namespace zar2000::native_fx

namespace zar2000::xg::effect_tables::detail {

// A bilinear design: c0-c2 of a first-order section (count 3) or c0-c4 of a
// second-order one (count 5), feedback terms signed to be added.
struct filter_design {
  double c[5] = {};
  int count = 3;
};

filter_design filt_coefs(const uint8_t* rom, int type, int frequency, int gain, int q10);
// b0 (bits 0-15), b1 (16-31), a1 (32-63, not reduced to 16 bits).
uint64_t filt1(const uint8_t* rom, int type, int shift, int frequency, int gain);
struct filt2_words {
  uint64_t first;   // b0, b1, b2, a1 in bits 0-15, 16-31, 32-47, 48-63
  uint64_t second;  // a2 in bits 0-15
};
filt2_words filt2(const uint8_t* rom, int type, int shift, int frequency, int gain, int q10);

// One coefficient at a scale: the rounded value r (before truncation) and
// its error against the exact scaled value.
struct rounded {
  float r;
  float error;
};
rounded round_scaled(double x, float scale);
// The error feedback of the two quantisers, on the r values before
// truncation: the pair b0, b1; the numerator b0, b1, b2; the denominator a1, a2.
void correct_pair(rounded& b0, rounded& b1);
void correct_numerator(rounded& b0, rounded& b1, rounded& b2);
void correct_denominator(rounded& a1, rounded& a2);
// The signed 16-bit word of an r.
int16_t word_of(float r);

}  // namespace zar2000::xg::effect_tables::detail

namespace zar2000::fx_settings {

// Low shelf (b0, b1, a1) then high shelf (b0, b1, a1), as floats.
struct shelf_pair {
  float low_b0, low_b1, low_a1, high_b0, high_b1, high_a1;
};
shelf_pair first_order_shelves(const uint8_t* rom, int low_frequency, int low_gain, int high_frequency,
                               int high_gain, int high_shift);

// A first-order section (b0, b1, a1) designed from a frequency term F and a
// gain G read from the ROM's tables, each coefficient rounded half away
// from zero to a multiple of 2^-14: a1 = (1 - F) / (1 + F); the low-pass
// has b0 = b1 from F G / (F + 1) (the product in single precision), their
// two rounding errors balanced as the DSP's designer does; the high-pass
// has b1 = -b0 from G / (F + 1).
struct first_order_section {
  float b0, b1, a1;
};
first_order_section rom_lowpass(float F, float G);
first_order_section rom_highpass(float F, float G);

namespace shelf_detail {
inline void put(float& field, float value) { field = value; }
inline void put(float (&field)[2], float value) { field[0] = field[1] = value; }
}  // namespace shelf_detail

// Writes P's six shelf fields; a record with left and right shelves gets
// each value twice.
template <class P>
void set_first_order_shelves(const uint8_t* rom, P& params, int low_frequency, int low_gain, int high_frequency,
                             int high_gain, int high_shift) {
  const shelf_pair s = first_order_shelves(rom, low_frequency, low_gain, high_frequency, high_gain, high_shift);
  shelf_detail::put(params.low_b0, s.low_b0);
  shelf_detail::put(params.low_b1, s.low_b1);
  shelf_detail::put(params.low_a1, s.low_a1);
  shelf_detail::put(params.high_b0, s.high_b0);
  shelf_detail::put(params.high_b1, s.high_b1);
  shelf_detail::put(params.high_a1, s.high_a1);
}

}  // namespace zar2000::fx_settings
