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

  // Pushes the history may take without moving (see reserve).
  static constexpr int kReserveMax = 1024;

  // The caller pushes input pairs while this is true, then takes one output.
  bool needs_input() const { return m_needed >= m_input_count; }
  void push(float left, float right);
  // Computes the next output pair: frame[0] left, frame[1] right.
  void output(float* frame);

  // The batch form of the same steps: the newest input the output `ahead`
  // places after the next one needs (the next one is ahead 0); once
  // input_count() exceeds it, output_ready gives all those outputs.
  uint64_t needed_for(uint32_t ahead) const {
    return m_needed + (static_cast<uint64_t>(m_phase) + static_cast<uint64_t>(ahead) * m_step) / m_period;
  }
  // Makes room for `pushes` (at most kReserveMax) pushes during which the
  // pairs the coming outputs read stay where they are.
  void reserve(int pushes);
  // Computes up to max_frames outputs, as many as the pushed inputs allow,
  // exactly as that many output() calls would; returns how many.
  int output_ready(float* frames, int max_frames);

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
  // m_step as whole periods and the rest, so that stepping to the next
  // output needs no division.
  uint32_t m_step_periods = 0;
  uint32_t m_step_rest = 0;
  void step_phase() {
    m_phase += m_step_rest;
    m_needed += m_step_periods;
    if (m_phase >= m_period) {
      m_phase -= m_period;
      ++m_needed;
    }
  }
  int32_t m_taps = 0;
  std::shared_ptr<const std::vector<float>> m_coefficients;  // m_period rows of m_taps
  // Moves the taps newest pairs to the top of the history.
  void compact();

  // Pairs, newest first from m_position: taps + kReserveMax of them, so
  // that pushes run down the array and only once it is used up do the taps
  // newest pairs move back to the top. Every pair since the last move stays
  // in place, so a batch of outputs can read the windows of several input
  // counts.
  std::vector<float> m_history;
  int32_t m_position = 0;
  uint64_t m_input_count = 0;
  uint64_t m_needed = 0;  // newest input pair the next output needs
  uint32_t m_phase = 0;
  // Every input from this index on is a pair of zeros. An output whose window
  // starts there is +0.0 exactly, as its dot product would give (each product
  // of a finite coefficient and a zero is a zero, and a zero added to the
  // +0.0 the sums start from is +0.0), so a silent source costs no products.
  uint64_t m_zeros_from = 0;
  bool window_silent() const { return m_needed + 1 >= m_zeros_from + static_cast<uint64_t>(m_taps); }
};

}  // namespace audio
