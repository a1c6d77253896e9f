// Stereo rate converter with a minimum-phase polyphase FIR: one coefficient
// row per output phase of the reduced rate ratio, interpolated from the
// kernel's 257 phases. The rows of a ratio are designed once per process and
// shared; stepping allocates nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace audio {

class MinPhaseResampler {
 public:
  // Rates in Hz; a rate of 0 is taken as 1.
  MinPhaseResampler(unsigned input_rate, unsigned output_rate);

  // The caller pushes input pairs while this is true, then takes one output.
  bool needs_input() const { return m_needed >= m_input_count; }
  void push(float left, float right);
  // Computes the next output pair: frame[0] left, frame[1] right.
  void output(float* frame);

  uint32_t step() const { return m_step; }
  uint32_t period() const { return m_period; }
  int32_t taps() const { return m_taps; }
  const std::vector<float>& coefficients() const { return *m_coefficients; }
  uint64_t input_count() const { return m_input_count; }
  uint64_t needed() const { return m_needed; }
  uint32_t phase() const { return m_phase; }

 private:
  uint32_t m_step;    // input rate / g
  uint32_t m_period;  // output rate / g
  int32_t m_taps = 0;
  std::shared_ptr<const std::vector<float>> m_coefficients;  // m_period rows of m_taps
  // 2 x taps pairs: each pair is stored twice, taps apart, so that the taps
  // newest pairs (newest first) always lie contiguous from m_position.
  std::vector<float> m_history;
  int32_t m_position = 0;
  uint64_t m_input_count = 0;
  uint64_t m_needed = 0;  // newest input pair the next output needs
  uint32_t m_phase = 0;
};

}  // namespace audio
