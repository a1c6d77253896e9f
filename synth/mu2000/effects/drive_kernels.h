// The distortion family's building blocks: the knee that turns a level
// into a gain signal, the eight-stage clip chain, the amp-shape filter
// design and the two fixed voicings of the overdrive and distortion sounds.
#pragma once

#include <cstdint>

#include "synth/mu2000/effects/effect_helpers.h"
#include "synth/mu2000/effects/effect_rom_layout.h"
#include "synth/mu2000/effects/fx_settings.h"

namespace zar2000::native_fx::drive_detail {

// An eight-segment piecewise-linear curve, then a two-tap smoother and a
// one-pole feedback stage.
struct knee_coef {
  float knee_offset[8];
  float knee_slope[8];
  float knee_base;
  float knee_b0;
  float knee_b1;
  float knee_a1;
};

// Carried from block to block; the owning flow zeroes it on reset.
struct knee_state {
  float knee_last;  // clamped level of the previous block's last frame
  float knee_prev;  // the one before that
  float knee_out;   // previous block's last output
};

// The knee's unsigned register: [0, 1 - 2^-23], no truncation.
inline float clamp01(float v) { return v > kFix24Max ? kFix24Max : (v < 0.0f ? 0.0f : v); }

// Maps `frames` (0-32) envelope values to gain values. The whole input is
// read before the output is written, so `in` and `out` may be one array.
// The output lags the input by one frame.
void run_knee(const knee_coef& coef, knee_state& state, const float* in, float* out, int frames);

// The two-stage envelope follower of the wah and drive-delay kinds: a peak
// p that decays by c2 and a hold h fed from it. Weights c1..c6 are
// `weights`[0..5]; u(v) is 0 below 0, else at most 1 - 2^-23.
struct follower_state {
  float peak;
  float hold;
};

inline float follower_floor(float v) { return v < 0.0f ? 0.0f : (v > kFix24Max ? kFix24Max : v); }

// Envelope values `in` (already rectified) into held levels `out`; `in`
// and `out` may be one array.
inline void run_follower(const float* weights, follower_state& state, const float* in, float* out, int frames) {
  const float c1 = weights[0], c2 = weights[1], c3 = weights[2], c4 = weights[3], c5 = weights[4], c6 = weights[5];
  float p = state.peak, h = state.hold;
  for (int i = 0; i < frames; ++i) {
    const float e = in[i];
    p = fix24(std::fma(c1, e, follower_floor(c2 * p - e)));
    h = fix24(std::fma(c6, e, follower_floor(products(-c4, e, c3, p, c5, h))));
    out[i] = h;
  }
  state.peak = p, state.hold = h;
}

// The clip chain of the drive kinds: `run_clip<8>`, the eight-stage
// instance of the clip template.
inline void run_clip8(const float* stage_gain, const float* tap_gain, const float* in, float* out, int frames) {
  run_clip<8>(stage_gain, tap_gain, in, out, frames);
}

}  // namespace zar2000::native_fx::drive_detail

namespace zar2000::fx_settings::drive_parts {

// Indices into the ROM's filter tables that voice a drive sound.
struct drive_voicing {
  int32_t input_freq;   // design type 1, gain 64, Q 0, shift 1
  int32_t smooth_freq;  // first-order low-pass after the dynamics stage
  int32_t cutoff_freq;  // design type 4, gain 64, Q 7, shift 1
  int32_t shelf_freq;   // design type 2, shift 4
  int32_t mid_freq;     // design type 10, shift 1
  int32_t edge;         // clip-curve value 0-127
};

inline constexpr drive_voicing overdrive_voicing{8, 44, 45, 24, 41, 104};
inline constexpr drive_voicing distortion_voicing{0, 54, 53, 20, 43, 120};

// The amp records: 14 bytes per amp type.
inline constexpr uint32_t kAmpRecords = 0x18EC10;
inline constexpr uint32_t kAmpRecordBytes = 14;

struct first_order_section {
  float b0, b1, a1;
};

// The arithmetic the drive kinds' settles share with their DSP programs:
// a request's parameter (0-based), a value kept to its low 16 bits as a
// signed word, division rounded toward minus infinity, and a designed
// section written into a parameter field in its stored order.
inline int V(const effect_request& r, int i) { return r.values[i]; }
inline int32_t s16(int64_t v) { return int16_t(uint16_t(uint64_t(v))); }
inline int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
inline void put(float* field, const section_coefs& s) {
  field[0] = s.b0, field[1] = s.b1, field[2] = s.b2, field[3] = s.a1, field[4] = s.a2;
}
inline void put(float* field, const first_order_section& s) { field[0] = s.b0, field[1] = s.b1, field[2] = s.a1; }

// The amp-shape filter of amp type `amp_type` (record bytes 3-5), on a
// 1/16384 grid; only the request's ROM is read.
first_order_section amp_shape(const effect_request& request, int amp_type);

// A first-order design (type, frequency index, gain index) with filt1's
// rounding at shift 0, 1 or 2 (scales 32768, 16384, 8192), as floats.
first_order_section first_order_design(const uint8_t* rom, int type, int frequency, int gain, int shift);

}  // namespace zar2000::fx_settings::drive_parts
