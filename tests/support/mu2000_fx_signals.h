// Deterministic inputs for the MU2000 effect tests and benchmarks: noise,
// LFO ramps, and a runner that feeds a flow in blocks of chosen lengths.
#pragma once

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

namespace mu2000_fx_signals {

// xorshift32 noise in [-amplitude, amplitude).
class Noise {
 public:
  explicit Noise(uint32_t seed) : m_state(seed ? seed : 1) {}
  float next(float amplitude = 0.5f) {
    m_state ^= m_state << 13;
    m_state ^= m_state >> 17;
    m_state ^= m_state << 5;
    return (float(m_state >> 8) / 8388608.0f - 1.0f) * amplitude;
  }
  float unit() { return float(next(1.0f) * 0.5f + 0.5f); }  // [0, 1)
  int below(int n) { return int((next(1.0f) * 0.5f + 0.5f) * float(n)); }

 private:
  uint32_t m_state;
};

// A stereo input and six LFO arrays for `frames` frames.
struct Signals {
  std::vector<float> left, right;
  std::vector<float> lfo[6];

  Signals(int frames, uint32_t seed) : left(frames), right(frames) {
    Noise noise(seed);
    for (int i = 0; i < frames; ++i) {
      left[i] = noise.next();
      right[i] = noise.next();
    }
    for (int k = 0; k < 6; ++k) {
      lfo[k].resize(frames);
      const float step = 0.0007f * float(k + 1);
      float phase = 0.1f * float(k);
      for (int i = 0; i < frames; ++i) {
        lfo[k][i] = phase;
        phase += step;
        if (phase >= 1.0f) phase -= 1.0f;
      }
    }
  }
  int frames() const { return int(left.size()); }
};

// Runs `process(in_l, in_r, lfo, out_l, out_r, n)` over the signals in
// blocks whose lengths cycle through `lengths`.
template <class Process>
void run_in_blocks(const Signals& s, const std::vector<int>& lengths, std::vector<float>& out_left,
                   std::vector<float>& out_right, Process process) {
  out_left.assign(s.frames(), 0.0f);
  out_right.assign(s.frames(), 0.0f);
  int at = 0;
  for (size_t b = 0; at < s.frames(); ++b) {
    const int n = std::min(lengths[b % lengths.size()], s.frames() - at);
    const float* lfo[6];
    for (int k = 0; k < 6; ++k) lfo[k] = s.lfo[k].data() + at;
    process(s.left.data() + at, s.right.data() + at, lfo, out_left.data() + at, out_right.data() + at, n);
    at += n;
  }
}

inline bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

}  // namespace mu2000_fx_signals
