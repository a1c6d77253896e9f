// The module's analog output stage at 32 kHz: each of the four outputs of the
// two sound parts through its own fourth-order low-pass (two biquads), the LA
// and PCM signals of each side scaled and summed, then a first-order
// high-pass that removes DC. The coefficients were fitted to the stage as
// measured and are kept as constants, never recomputed.
#pragma once

#include <array>

namespace cm64sim {

class AnalogOut {
 public:
  // Filters and mixes n frames; a quiet block gives exact zeros.
  void process(const float* laLeft, const float* laRight, const float* pcmLeft, const float* pcmRight,
               float* outLeft, float* outRight, unsigned n);
  // True when every input is zero and the filters have settled, so the block
  // can be skipped; the state is then cleared.
  bool quietBlock(const float* laLeft, const float* laRight, const float* pcmLeft, const float* pcmRight,
                  unsigned n);
  // Zero filter state (done at every engine load).
  void clearState();

  // The high-pass: the bilinear first-order high-pass at about 1.384 Hz.
  double dcGain = 0.9998641488946164;
  double dcFeedback = -0.9997282977892329;
  double gainLaLeft = 5.1154290045891607e-05;
  double gainLaRight = 5.1954854685109806e-05;
  double gainPcmLeft = 1.007586051033927e-04;
  double gainPcmRight = 1.0035960102718327e-04;
  // Per path: section 1 s1, s2, then section 2 s1, s2.
  std::array<double, 4> laLeftState{};
  std::array<double, 4> laRightState{};
  std::array<double, 4> pcmLeftState{};
  std::array<double, 4> pcmRightState{};
  double lastMixLeft = 0;
  double lastOutLeft = 0;
  double lastMixRight = 0;
  double lastOutRight = 0;
  // False keeps the four filter paths one after another, the reference for
  // the form that runs them side by side in vector lanes.
  bool wideForms = true;

 private:
  // The mix's DC blocker, the last step of both the path-by-path and the
  // vector-lane forms.
  void blockDc(double vL, double vR, float& outL, float& outR) {
    lastOutLeft = dcGain * (vL - lastMixLeft) - dcFeedback * lastOutLeft;
    lastMixLeft = vL;
    lastOutRight = dcGain * (vR - lastMixRight) - dcFeedback * lastOutRight;
    lastMixRight = vR;
    outL = float(lastOutLeft);
    outR = float(lastOutRight);
  }
  void processLanes(const float* laLeft, const float* laRight, const float* pcmLeft, const float* pcmRight,
                    float* outLeft, float* outRight, unsigned n);
};

}  // namespace cm64sim
