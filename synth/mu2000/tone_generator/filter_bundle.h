// The per-slot filter chain of four slots at once: a resonant low-pass
// state-variable filter, an optional high-pass one, two optional
// first-order EQ stages and the gain, on four lanes interleaved by frame.
// The scalar form is the reference; the vector forms (fused multiply-add
// on x86-64 processors that have it, NEON on AArch64) give the same floats.
#pragma once

#include <cstdint>

namespace native_voice {

struct filter_lanes {
  alignas(16) float coef[4];
  alignas(16) float damping[4];  // negated
  alignas(16) float hcoef[4];
  alignas(16) float a1[4];
  alignas(16) float b1[4];
  alignas(16) float c1[4];
  alignas(16) float a2[4];
  alignas(16) float b2[4];
  alignas(16) float c2[4];
  alignas(16) float low[4];
  alignas(16) float band[4];
  alignas(16) float hlow[4];
  alignas(16) float hband[4];
  alignas(16) float yprev[4];   // the EQ's input history
  alignas(16) float y1prev[4];  // stage 1's output history
  alignas(16) float y2prev[4];  // stage 2's output history
  alignas(16) float last_y[4];  // the filter output of the last frame
};

// Filters `frames` frames of the four lanes of `samples` (frame f, lane l
// at f * 4 + l) and multiplies each by its gain, in place.
template <bool highpass, bool eq>
void filter_bundle_reference(filter_lanes& lanes, float* samples, const float* gains, int frames);
template <bool highpass, bool eq>
void filter_bundle(filter_lanes& lanes, float* samples, const float* gains, int frames);
// Two bundles at once, each giving exactly what filter_bundle gives it;
// their chains overlap where the vector form can interleave them.
template <bool highpass, bool eq>
void filter_bundle_pair(filter_lanes& lanes, float* samples, const float* gains, filter_lanes& lanes2, float* samples2,
                        const float* gains2, int frames);

// Four bundles at once, each giving exactly what filter_bundle gives it.
template <bool highpass, bool eq>
void filter_bundle_quad(filter_lanes* const* lanes, float* const* samples, const float* const* gains, int frames);

// row[i] += gain x in[i], fused.
void mix_route_reference(float* row, float gain, const float* in, int frames);
void mix_route(float* row, float gain, const float* in, int frames);
// Every route of one slot, route by route: row[i] += gains[r] x in[i] for
// the row bus_rows[route_rows[r]]. Rows and input hold a whole block of 32
// frames, and the frames past `frames` are scratch: the vector forms run on
// to their last whole vector.
void mix_routes(float (*bus_rows)[32], const uint8_t* route_rows, const float* gains, int count, const float* in,
                int frames);

}  // namespace native_voice
