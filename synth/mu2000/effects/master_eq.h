// The five-band master equaliser on the final mix: biquads designed from
// the system request's EQ bytes, run as Q15 integer filters on 24-bit
// samples. Bands whose design is flat are skipped; with all five flat the
// mix passes untouched.
#pragma once

#include <cstdint>

#include "synth/mu2000/effects/fx_settings.h"

namespace zar2000::native_fx {

struct master_eq_params {
  float eq_b0[5], eq_b1[5], eq_b2[5], eq_a1[5], eq_a2[5];  // feedback signs included
  float out_gain[2];
};

class master_eq_flow {
 public:
  void configure(const master_eq_params& params);
  // Filters one block of both channels in place.
  void process(float* left, float* right, int frames);
  // One band over interleaved (left, right) 24-bit frames.
  void run_band(int band, int32_t* frames_lr, int frames);

  int32_t coef[5][5] = {};  // b0, b1, b2, a1, a2 in Q15
  bool flat[5] = {true, true, true, true, true};
  bool all_flat = true;
  // x1 L, x1 R, x2 L, x2 R, y1 L, y1 R, y2 L, y2 R per band.
  int32_t history[5][8] = {};
};

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

void settle_master_eq(const system_request& request, native_fx::master_eq_params& params);

}  // namespace zar2000::fx_settings
