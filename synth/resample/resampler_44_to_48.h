// 44.1 kHz to 48 kHz stereo converter: a 5120-tap windowed-sinc low-pass
// split into 160 phases of 32 taps. Every 48 kHz frame advances the input by
// 147/160 of a sample. The taps are designed with our own sine and cosine
// and every output is one fused multiply-add chain from 0, so x86-64 and
// AArch64 give the same samples.
#pragma once

#include <cstdint>

namespace audio {

struct Resampler44to48 {
  static constexpr int kPhases = 160;
  static constexpr int kTaps = 32;
  static constexpr int kStep = 147;  // input advance per output frame, in 1/160 sample

  Resampler44to48();

  // The caller pushes input frames while this is true, then takes one output.
  bool needs_input() const { return pending >= 1; }
  void push(float left, float right);
  // The next output frame as two floats (unscaled), advancing the phase.
  void output(float* frame);
  // The same scaled to 16 bits: 32767 per 1.0, saturating, ties to even.
  void output(int16_t* frame);
  // Up to `frames` 16-bit output frames at once, exactly as push() and
  // output(int16_t*) frame by frame would give them: the next input frame
  // is taken from `left`/`right` (at most `available` of them) whenever an
  // output needs one. Stops early where an output needs input that is not
  // there. Returns the outputs written; `used` is the input frames taken.
  int output_run(const float* left, const float* right, int available, int16_t* out, int frames, int& used);

  float coefficients[kPhases][kTaps];
  float history_left[kTaps] = {};
  float history_right[kTaps] = {};
  int write_index = 0;  // ring position of the newest input frame
  int phase = 0;
  int pending = 1;  // input frames to push before the next output
  // Zero frames pushed in a row, up to kTaps: a chain of fused
  // multiply-adds from +0 over an all-zero history is exactly +0, so the
  // output of a silent stretch is not computed.
  int zero_run = kTaps;
};

// A sum scaled to a 16-bit sample.
int16_t to_sample16(float sum);

}  // namespace audio
