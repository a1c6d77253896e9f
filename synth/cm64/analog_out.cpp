/*
 * Filters four float streams (LA and PCM parts, left and right) through their own two-section
 * low-pass paths, mixes each side's LA and PCM outputs with per-path gains, and passes the sums
 * through the DC blocker. process() first asks quietBlock() whether the block can be skipped;
 * otherwise `wideForms` picks the vector-lane form or the scalar reference loop. Both forms read
 * and write the same per-path state arrays and DC-blocker values, so either can continue where the
 * other stopped. processLanes() loads that state into lanes before the block and stores it back
 * afterwards.
 */
#include "synth/cm64/analog_out.h"

#include <algorithm>
#include <cmath>

namespace cm64sim {

namespace {

// One section's coefficients; as section() shows, a1 and a2 are subtracted, so they are the
// feedback terms with the sign already folded in.
struct Biquad {
  double b0, b1, b2, a1, a2;
};

// Two sections per path, in the order the signal passes them.
constexpr Biquad kLaLeft[2] = {
    {1.1458248033346128, 0.8630676146906483, 0.2757050329902266, 0.9490091057614132, 0.3355883452540742},
    {1.00908307894731, 0.5196621908483917, 0.09275831277846727, 0.4503643953301381, 0.17113918724403077}};
constexpr Biquad kLaRight[2] = {
    {0.849606673039362, 0.7724058511954119, 0.36936997607166455, 0.7261453073796696, 0.26523719292676895},
    {1.3870315582660764, 0.8411822464191665, 0.12941392146292205, 0.9423133806563392, 0.41531434549182544}};
constexpr Biquad kPcmLeft[2] = {
    {0.9425404326904324, 1.186732265005909, 0.37356712375751533, 1.1492321664654919, 0.3536076549883653},
    {0.9241787261132716, 0.1698385079864304, 0.15547902874983488, 0.11294381540899437, 0.13655244744054257}};
constexpr Biquad kPcmRight[2] = {
    {1.0111199099213606, 1.1492896639534318, 0.33168367372283897, 1.1222724982516572, 0.36982074934597414},
    {0.9183805601391295, 0.14622440761994954, 0.055009271253985775, 0.05751649198210164, 0.062097747030963234}};

// Transposed direct form II.
inline double section(const Biquad& c, double x, double& s1, double& s2) {
  const double y = c.b0 * x + s1;
  // s1 must be computed before s2 is overwritten, because it takes the previous sample's s2.
  s1 = c.b1 * x - c.a1 * y + s2;
  s2 = c.b2 * x - c.a2 * y;
  return y;
}

// State slots 0 and 1 belong to the first section and slots 2 and 3 to the second, which is the
// layout the header gives for each path's state.
inline double path(const Biquad (&c)[2], double x, std::array<double, 4>& s) {
  return section(c[1], section(c[0], x, s[0], s[1]), s[2], s[3]);
}

// The four paths side by side, one per lane (LA left, LA right, PCM left,
// PCM right): plain element-wise arithmetic in section()'s order, so every
// lane rounds as the scalar path does.
typedef double Paths __attribute__((vector_size(32)));

// Each field holds one coefficient for all four paths, in the lane order LA left, LA right, PCM
// left, PCM right.
struct PathCoefficients {
  Paths b0, b1, b2, a1, a2;
};

// Gathers section k of each of the four paths into lanes; being constexpr, kLanes is built at
// compile time.
constexpr PathCoefficients lanesOf(int k) {
  const Biquad* c[4] = {&kLaLeft[k], &kLaRight[k], &kPcmLeft[k], &kPcmRight[k]};
  return {Paths{c[0]->b0, c[1]->b0, c[2]->b0, c[3]->b0}, Paths{c[0]->b1, c[1]->b1, c[2]->b1, c[3]->b1},
          Paths{c[0]->b2, c[1]->b2, c[2]->b2, c[3]->b2}, Paths{c[0]->a1, c[1]->a1, c[2]->a1, c[3]->a1},
          Paths{c[0]->a2, c[1]->a2, c[2]->a2, c[3]->a2}};
}

// kLanes[0] is the first section of every path and kLanes[1] the second.
constexpr PathCoefficients kLanes[2] = {lanesOf(0), lanesOf(1)};

// y = the section's output for x.
inline __attribute__((always_inline)) void sections(const PathCoefficients& c, const Paths& x, Paths& s1, Paths& s2,
                                                    Paths& y) {
  // The same operations in the same order as section(), including s1 taking the old s2 before s2
  // is rewritten.
  y = c.b0 * x + s1;
  s1 = c.b1 * x - c.a1 * y + s2;
  s2 = c.b2 * x - c.a2 * y;
}

}  // namespace

// Zeros both the filter sections and the DC blocker, so the next block starts from silence.
void AnalogOut::clearState() {
  laLeftState = {};
  laRightState = {};
  pcmLeftState = {};
  pcmRightState = {};
  lastMixLeft = lastOutLeft = lastMixRight = lastOutRight = 0;
}

bool AnalogOut::quietBlock(const float* laLeft, const float* laRight, const float* pcmLeft,
                           const float* pcmRight, unsigned n) {
  // The first nonzero sample on any input ends the check, so the block is processed.
  for (unsigned i = 0; i < n; ++i) {
    if (std::fabs(laLeft[i]) > 0 || std::fabs(laRight[i]) > 0 || std::fabs(pcmLeft[i]) > 0 ||
        std::fabs(pcmRight[i]) > 0) {
      return false;
    }
  }
  // m becomes the largest magnitude found in any filter state slot.
  double m = 0;
  for (const std::array<double, 4>* s : {&laLeftState, &laRightState, &pcmLeftState, &pcmRightState}) {
    for (double v : *s) m = std::max(m, std::fabs(v));
  }
  // The high-pass values are on the mixed scale, 1/32768 of the filters'.
  m = std::max(m, 32768 * std::max(std::fabs(lastMixLeft), std::fabs(lastOutLeft)));
  // For example, a lastOutRight of 1e-11 scales to about 3.3e-7, which is still under the
  // threshold below.
  m = std::max(m, 32768 * std::max(std::fabs(lastMixRight), std::fabs(lastOutRight)));
  // Below 1e-6 the filters count as settled and the remaining tail is dropped by clearState();
  // with n = 0 the decision rests on the state alone.
  if (m > 1e-6) return false;
  clearState();
  return true;
}

void AnalogOut::process(const float* laLeft, const float* laRight, const float* pcmLeft, const float* pcmRight,
                        float* outLeft, float* outRight, unsigned n) {
  // A quiet block writes exact zeros instead of running the filters' decaying tail.
  if (quietBlock(laLeft, laRight, pcmLeft, pcmRight, n)) {
    std::fill(outLeft, outLeft + n, 0.0f);
    std::fill(outRight, outRight + n, 0.0f);
    return;
  }
  if (wideForms) {
    processLanes(laLeft, laRight, pcmLeft, pcmRight, outLeft, outRight, n);
    return;
  }
  for (unsigned i = 0; i < n; ++i) {
    const double la0 = path(kLaLeft, laLeft[i], laLeftState);
    const double la1 = path(kLaRight, laRight[i], laRightState);
    const double pcm0 = path(kPcmLeft, pcmLeft[i], pcmLeftState);
    const double pcm1 = path(kPcmRight, pcmRight[i], pcmRightState);
    // The filters run on the raw inputs; the gains scale each path only when the same side's LA
    // and PCM outputs are summed.
    const double vL = la0 * gainLaLeft + pcm0 * gainPcmLeft;
    const double vR = la1 * gainLaRight + pcm1 * gainPcmRight;
    blockDc(vL, vR, outLeft[i], outRight[i]);
  }
}

void AnalogOut::processLanes(const float* laLeft, const float* laRight, const float* pcmLeft, const float* pcmRight,
                             float* outLeft, float* outRight, unsigned n) {
  // states[lane] is the path that lane carries, in the same order as the Paths lanes.
  std::array<double, 4>* const states[4] = {&laLeftState, &laRightState, &pcmLeftState, &pcmRightState};
  Paths s[4];
  for (int k = 0; k < 4; ++k) {
    // This transposes the state: s[k] holds slot k (section 1 s1, s2, then section 2 s1, s2) of
    // all four paths.
    for (int lane = 0; lane < 4; ++lane) s[k][lane] = (*states[lane])[size_t(k)];
  }
  for (unsigned i = 0; i < n; ++i) {
    const Paths x = {double(laLeft[i]), double(laRight[i]), double(pcmLeft[i]), double(pcmRight[i])};
    Paths mid, y;
    // The first section's output `mid` feeds the second; s[0] and s[1] carry the first section's
    // state, s[2] and s[3] the second's.
    sections(kLanes[0], x, s[0], s[1], mid);
    sections(kLanes[1], mid, s[2], s[3], y);
    // Lanes 0 and 2 are the left LA and PCM paths; lanes 1 and 3 are the right ones.
    const double vL = y[0] * gainLaLeft + y[2] * gainPcmLeft;
    const double vR = y[1] * gainLaRight + y[3] * gainPcmRight;
    blockDc(vL, vR, outLeft[i], outRight[i]);
  }
  // Writing the state back lets the next block, in either form, continue from here.
  for (int k = 0; k < 4; ++k) {
    for (int lane = 0; lane < 4; ++lane) (*states[lane])[size_t(k)] = s[k][lane];
  }
}

}  // namespace cm64sim
