// Fixed 2 -> 3 rate converter for the sound modules that run at 32 kHz: every
// pair of input frames gives three output frames at 48 kHz as 16-bit stereo.
// A 96-tap windowed-sinc low-pass split into three 32-tap phases, each scaled
// to unity gain at DC. Each module front owns one; its history survives
// engine rebuilds, so a rebuild does not click.
#pragma once

#include <array>
#include <cstdint>

namespace audio {

class Resampler3to2 {
 public:
  static constexpr int kPhases = 3;
  static constexpr int kTaps = 32;

  Resampler3to2();

  // Converts `count` input frames (an odd last one is ignored) and writes
  // three interleaved left/right output frames per input pair; returns the
  // number of output frames written.
  int32_t process(const float* left, const float* right, int32_t count, int16_t* out);

  // Runs every output through the one-at-a-time reference, not the form that
  // filters several pairs side by side (the two give the same samples).
  void force_scalar(bool on) { m_forceScalar = on; }

  // Phase-major: tap k of phase p at p x kTaps + k.
  const std::array<float, kPhases * kTaps>& coefficients() const { return m_coefficients; }

  // One filtered value scaled to 16 bits: saturated, otherwise rounded to
  // nearest with ties to even.
  static int16_t to_sample(float y);

 private:
  void push(float left, float right);
  void output(int phase, int16_t* frame) const;
  // The pairs of a chunk in groups of kGroupPairs, each output's sum kept
  // in its own lane; returns the pairs done (the rest are left to `output`).
  int32_t process_groups(const float* left, const float* right, int32_t pairs, int16_t* out);

  std::array<float, kPhases * kTaps> m_coefficients{};
  std::array<float, kTaps> m_left{};
  std::array<float, kTaps> m_right{};
  int32_t m_position = 0;
  // Zero frames pushed in a row, up to kTaps: once the whole history is
  // zero the filter's output is exactly zero and is not computed.
  int32_t m_zeroRun = kTaps;
  bool m_forceScalar = false;
};

}  // namespace audio
