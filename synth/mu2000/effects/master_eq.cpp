/*
 * Five biquads in series filter the final stereo mix as integers. Float designs become Q15
 * coefficients, and samples are scaled to 24-bit integers and accumulated in 64 bits. configure()
 * marks each band whose design passes its input unchanged as flat. process() converts a block of
 * at most 32 frames and runs the non-flat bands in order. Flat bands keep their history following
 * the signal, and the block is written back as floats unless every band is flat.
 * settle_master_eq() designs each band from four request bytes.
 */
#include "synth/mu2000/effects/master_eq.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "synth/mu2000/effects/effect_rom_layout.h"

namespace zar2000::native_fx {

namespace {

constexpr int32_t kLowest = -8388608, kHighest = 8388607;

// Examples: 0.5 gives 16384, 1.0 gives 32768 and -1.25 gives -40960.
int32_t to_q15(float v) {
  const double scaled = double(v) * 32768.0;
  // Halves away from zero; a design no 32-bit word holds is 0.
  const double r = std::round(scaled);
  return std::fabs(r) < 2147483648.0 ? int32_t(r) : 0;
}

}  // namespace

void master_eq_flow::configure(const master_eq_params& p) {
  all_flat = true;
  for (int b = 0; b < 5; ++b) {
    const float c[5] = {p.eq_b0[b], p.eq_b1[b], p.eq_b2[b], p.eq_a1[b], p.eq_a2[b]};
    for (int i = 0; i < 5; ++i) coef[b][i] = to_q15(c[i]);
    // run_band adds every product. With b0 = 1, b1 = -a1 and b2 = -a2, y = x + b1(x1 - y1) + b2(x2
    // - y2), which equals x whenever the input and output histories are equal.
    flat[b] = p.eq_b0[b] == 1.0f && p.eq_b1[b] == -p.eq_a1[b] && p.eq_b2[b] == -p.eq_a2[b];
    all_flat = all_flat && flat[b];
  }
}

void master_eq_flow::run_band(int band, int32_t* x, int frames) {
  const int32_t* c = coef[band];
  int32_t* h = history[band];
  for (int n = 0; n < frames; ++n) {
    for (int ch = 0; ch < 2; ++ch) {
      const int64_t in = x[2 * n + ch];
      int64_t acc = int64_t(c[0]) * in + int64_t(c[1]) * h[ch] + int64_t(c[2]) * h[2 + ch] +
                    int64_t(c[3]) * h[4 + ch] + int64_t(c[4]) * h[6 + ch];
      // The bias makes the arithmetic shift round toward zero: -1 gives (-1 + 32767) >> 15 = 0
      // rather than -1.
      if (acc < 0) acc += 32767;
      const int32_t y = int32_t(std::clamp<int64_t>(acc >> 15, kLowest, kHighest));
      h[2 + ch] = h[ch];
      h[ch] = int32_t(in);
      h[6 + ch] = h[4 + ch];
      h[4 + ch] = y;
      x[2 * n + ch] = y;
    }
  }
}

void master_eq_flow::process(float* left, float* right, int frames) {
  // At most 32 frames are taken, since x holds 64 interleaved values.
  frames = std::clamp(frames, 0, 32);
  if (frames == 0) return;
  int32_t x[64];
  for (int n = 0; n < frames; ++n) {
    const float s[2] = {left[n], right[n]};
    for (int ch = 0; ch < 2; ++ch) {
      // NaN, which no converter input can be, counts as 0.
      const float v = s[ch] * 8388608.0f;
      // The conversion saturates: 0.5 becomes 4194304, and 1.0 (8388608) is held at 8388607.
      x[2 * n + ch] = v >= float(kHighest) ? kHighest : v <= float(kLowest) ? kLowest : v == v ? int32_t(v) : 0;
    }
  }
  for (int b = 0; b < 5; ++b) {
    if (!flat[b]) {
      run_band(b, x, frames);
      continue;
    }
    // A flat band only follows the signal, so that it can start from the
    // last two frames when it stops being flat.
    int32_t* h = history[b];
    // Setting the input and output histories equal keeps the flat identity exact on the band's
    // first frame once it turns non-flat. A one-frame block takes its earlier frame from the last
    // saved input.
    for (int ch = 0; ch < 2; ++ch) {
      const int32_t last = x[2 * (frames - 1) + ch];
      const int32_t before = frames >= 2 ? x[2 * (frames - 2) + ch] : h[ch];
      h[ch] = h[4 + ch] = last;
      h[2 + ch] = h[6 + ch] = before;
    }
  }
  // With every band flat, the caller's buffers are left unscaled and unclamped.
  if (all_flat) return;
  for (int n = 0; n < frames; ++n) {
    left[n] = float(x[2 * n]) * (1.0f / 8388608.0f);
    right[n] = float(x[2 * n + 1]) * (1.0f / 8388608.0f);
  }
}

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

void settle_master_eq(const system_request& request, native_fx::master_eq_params& p) {
  p = native_fx::master_eq_params{};
  for (int b = 0; b < 5; ++b) {
    const uint8_t gain = request.eq[b][0], frequency = request.eq[b][1], q = request.eq[b][2], shape = request.eq[b][3];
    int type = 10, shift = 2;
    // Band 0 uses type 2 when its shape byte is 0, and band 4 uses type 7 or 10 with shift 4; the
    // others use type 10 with shift 2.
    if (b == 0 && shape == 0) type = 2;
    if (b == 4) {
      type = shape == 0 ? 7 : 10;
      shift = 4;
    }
    const section_coefs c = filt2_coefs(request.rom, type, shift, frequency, gain, q);
    p.eq_b0[b] = c.b0, p.eq_b1[b] = c.b1, p.eq_b2[b] = c.b2, p.eq_a1[b] = c.a1, p.eq_a2[b] = c.a2;
  }
  p.out_gain[0] = p.out_gain[1] = std::bit_cast<float>(uint32_t(0xC0350800));  // -2.82861328125
}

}  // namespace zar2000::fx_settings
