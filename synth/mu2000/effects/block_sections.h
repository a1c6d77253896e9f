// The recursive sections the drive kinds run frame by frame over a block in
// place: a first-order section (b0, b1, a1) and a biquad (b0, b1, b2, a1,
// a2), each output held to 24 bits, with the history the state keeps.
#pragma once

#include <algorithm>

#include "synth/mu2000/effects/effect_helpers.h"

namespace zar2000::native_fx {

// The history of a first-order section and of a biquad.
struct section_state {
  float x1 = 0, y1 = 0;
};
struct biquad_state {
  float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
};

// The block's inputs kept in `xl`, `xr` for the dry mix at the end, and
// their sum weighted by `sum_gain` {left, right} held to 24 bits in `m`:
// the input of the drive kinds' chain.
inline void summed_input_block(const float* in_left, const float* in_right, const float* sum_gain, float* xl, float* xr,
                               float* m, int n) {
  std::copy(in_left, in_left + n, xl);
  std::copy(in_right, in_right + n, xr);
  for (int i = 0; i < n; ++i) m[i] = q24(products(sum_gain[1], xr[i], sum_gain[0], xl[i]));
}

template <class State>
void section_block(float b0, float b1, float a1, State& s, float* x, int n) {
  float x1 = s.x1, y1 = s.y1;
  for (int i = 0; i < n; ++i) {
    const float y = q24(products(b1, x1, b0, x[i], a1, y1));
    x1 = x[i];
    y1 = y;
    x[i] = y;
  }
  s.x1 = x1, s.y1 = y1;
}

template <class State>
void section_block(const float* c, State& s, float* x, int n) {
  section_block(c[0], c[1], c[2], s, x, n);
}

template <class State>
void biquad_block(const float* c, State& s, float* x, int n) {
  float x1 = s.x1, x2 = s.x2, y1 = s.y1, y2 = s.y2;
  for (int i = 0; i < n; ++i) {
    const float y = q24(products(c[1], x1, c[0], x[i], c[2], x2, c[3], y1, c[4], y2));
    x2 = x1, x1 = x[i];
    y2 = y1, y1 = y;
    x[i] = y;
  }
  s.x1 = x1, s.x2 = x2, s.y1 = y1, s.y2 = y2;
}

// One frame through a section or a biquad, for chains that cannot run
// stage by stage over the block; the same arithmetic as the block forms.
template <class State>
float section_frame(const float* c, State& s, float x) {
  const float y = q24(products(c[1], s.x1, c[0], x, c[2], s.y1));
  s.x1 = x, s.y1 = y;
  return y;
}

template <class State>
float biquad_frame(const float* c, State& s, float x) {
  const float y = q24(products(c[1], s.x1, c[0], x, c[2], s.x2, c[3], s.y1, c[4], s.y2));
  s.x2 = s.x1, s.x1 = x;
  s.y2 = s.y1, s.y1 = y;
  return y;
}

}  // namespace zar2000::native_fx
