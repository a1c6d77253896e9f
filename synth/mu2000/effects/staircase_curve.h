// The transfer curves of the waveshaping kinds: 8192 signed 16-bit entries
// written into the effect memory window around the block's base. Away from
// an exact centre, an entry is recomputed only at multiples of the step and
// held in between, which gives the curve its coarse, stepped character.
#pragma once

#include <cstdint>

#include "synth/mu2000/effects/fx_settings.h"

namespace zar2000::fx_settings {

inline constexpr int kStaircaseEntries = 8192;
inline constexpr int kStaircaseMiddle = 4096;

// Entry j (0-8191) goes to window address base + j as S x 65536, S wrapped
// to 16 bits. With pos = |j - 4096|: for pos <= centre_reach the entry is
// centre(j, pos); at multiples of `step` it is stair(j, pos); any other
// entry repeats the one before (j = 0 is a multiple of every step).
template <class Centre, class Stair>
void write_staircase(effect_extras& extras, uint32_t base, uint32_t step, int centre_reach, Centre centre,
                     Stair stair) {
  int32_t held = 0;
  for (int j = 0; j < kStaircaseEntries; ++j) {
    const int pos = j < kStaircaseMiddle ? kStaircaseMiddle - j : j - kStaircaseMiddle;
    if (pos <= centre_reach)
      held = centre(j, pos);
    else if (uint32_t(j) % step == 0)
      held = stair(j, pos);
    extras.put(base + uint32_t(j), int32_t(uint32_t(uint16_t(held)) << 16));
  }
}

// The step of a curve whose stairs double with a parameter: base x 2^p,
// the exponent held where one step already spans the whole curve.
inline uint32_t staircase_step(uint32_t base, int p, int largest_exponent) {
  const int e = p < 0 ? 0 : (p > largest_exponent ? largest_exponent : p);
  return base << e;
}

}  // namespace zar2000::fx_settings
