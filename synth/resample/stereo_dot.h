// Dot product of a coefficient row with interleaved stereo history, the inner
// loop of the resamplers. Fused multiply-adds into four partial sums per
// channel (tap t into sum t mod 4; taps after the last group of four into sum
// 0), combined as (s2 + s3) + (s1 + s0): every implementation gives the same
// floats on every machine.
#pragma once

namespace audio {

// out[0] = left, out[1] = right; history holds taps (left, right) pairs.
void stereo_dot(const float* coefficients, const float* history, int taps, float* out);

// The plain C++ form, the reference for the vector forms.
void stereo_dot_portable(const float* coefficients, const float* history, int taps, float* out);

// Four independent products at once, each exactly as stereo_dot: product k
// of rows[k] with histories[k] into out[2k] and out[2k + 1]. The four chains
// of sums overlap, where one product alone waits on each of its additions.
void stereo_dot_x4(const float* const* rows, const float* const* histories, int taps, float* out);

}  // namespace audio
