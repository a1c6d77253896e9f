// The knee and the amp-shape design. The segment sums run over the whole
// block; only the smoother's feedback runs frame by frame.
#include "synth/mu2000/effects/drive_kernels.h"

#include <cmath>

namespace zar2000::native_fx::drive_detail {

void run_knee(const knee_coef& coef, knee_state& state, const float* in, float* out, int frames) {
  constexpr int kBlock = 32;
  // Zero or fewer frames leave the state untouched. More than 32 frames are cut to 32, so longer
  // runs must be split by the caller.
  if (frames < 1) return;
  if (frames > kBlock) frames = kBlock;
  // c holds the two saved levels in front of this block's levels.
  float c[kBlock + 2];
  c[0] = state.knee_prev;
  c[1] = state.knee_last;
  float* level = c + 2;
  // Each level is knee_base plus, for every segment k, slope_k times the input shifted by offset_k
  // and clamped, and the sum is clamped again.
  for (int i = 0; i < frames; ++i) level[i] = coef.knee_base;
  for (int k = 0; k < 8; ++k) {
    const float offset = coef.knee_offset[k], slope = coef.knee_slope[k];
    for (int i = 0; i < frames; ++i) level[i] = std::fma(slope, clamp01(in[i] + offset), level[i]);
  }
  for (int i = 0; i < frames; ++i) level[i] = clamp01(level[i]);
  float y[kBlock];
  // y[i] uses the levels of frames i-1 (c[i+1]) and i-2 (c[i]), which is the source of the
  // one-frame lag.
  for (int i = 0; i < frames; ++i) y[i] = std::fma(coef.knee_b0, c[i + 1], coef.knee_b1 * c[i]);
  float previous = state.knee_out;
  for (int i = 0; i < frames; ++i) {
    previous = fix24(std::fma(coef.knee_a1, previous, y[i]));
    out[i] = previous;
  }
  state.knee_out = previous;
  // The block's last two levels become the saved pair; with a single frame, the old knee_last
  // moves to knee_prev.
  state.knee_prev = c[frames];
  state.knee_last = c[frames + 1];
}

}  // namespace zar2000::native_fx::drive_detail

namespace zar2000::fx_settings::drive_parts {

first_order_section amp_shape(const effect_request& request, int amp_type) {
  using namespace xg::effect_tables::detail;
  const native_fx::rom_reader rom(request.rom);
  const int64_t record = int64_t(kAmpRecords) + int64_t(kAmpRecordBytes) * amp_type;
  // Record bytes 3, 4 and 5 are type, gain and frequency, but filt_coefs takes them in the order
  // type, frequency, gain.
  const int type = rom.u8(record + 3), gain = rom.u8(record + 4), frequency = rom.u8(record + 5);
  const filter_design d = filt_coefs(request.rom, type, frequency, gain, 0);
  rounded b0 = round_scaled(d.c[0], 16384.0f);
  rounded b1 = round_scaled(d.c[1], 16384.0f);
  correct_pair(b0, b1);
  const float a1 = float(d.c[2]) * 16384.0f;
  const float a1_rounded = a1 >= 0.0f ? a1 + 0.5f : a1 - 0.5f;
  return {float(word_of(b0.r)) / 16384.0f, float(word_of(b1.r)) / 16384.0f, float(word_of(a1_rounded)) / 16384.0f};
}

first_order_section first_order_design(const uint8_t* rom, int type, int frequency, int gain, int shift) {
  const uint64_t w = xg::effect_tables::detail::filt1(rom, type, shift, frequency, gain);
  // Shifts 0, 1 and 2 give scales 32768, 16384 and 8192. filt1 packs b0, b1 and a1 as 16-bit words
  // at bits 0, 16 and 32.
  const float scale = float((16 >> shift) * 2048);
  auto word = [&](int bit) { return float(int16_t(uint16_t(w >> bit))) / scale; };
  return {word(0), word(16), word(32)};
}

}  // namespace zar2000::fx_settings::drive_parts
