// Design of the minimum-phase kernel: its size per ratio, unit-gain rows,
// the row-256 relation the interpolation relies on, and its early energy.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "synth/resample/minimum_phase_kernel.h"
#include "support/fnv1a.h"

namespace patchsrc {
namespace {

const MinimumPhaseKernel& opm_kernel() {
  static const MinimumPhaseKernel kernel(62500.0 / 48000.0);
  return kernel;
}

const MinimumPhaseKernel& unit_kernel() {
  static const MinimumPhaseKernel kernel(1.0);
  return kernel;
}

TEST(MinimumPhaseKernel, TapsPerRatio) {
  struct Case {
    const char* what;
    double ratio;
    int32_t taps;
  };
  const Case cases[] = {
      {"62500 to 48000", 62500.0 / 48000.0, 190},
      {"32000 to 48000", 32000.0 / 48000.0, 145},
      {"ratio 1", 1.0, 148},
      {"below 1/1.003 the cut-off stays", 0.5, 145},
  };
  for (const Case& c : cases) {
    const MinimumPhaseKernel kernel = c.ratio == 1.0 ? unit_kernel() : MinimumPhaseKernel(c.ratio);
    EXPECT_EQ(kernel.taps, c.taps) << c.what;
    EXPECT_EQ(kernel.table.size(), 257u * static_cast<size_t>(c.taps)) << c.what;
  }
  EXPECT_EQ(opm_kernel().taps, 190);
}

TEST(MinimumPhaseKernel, RatiosOutsideTheRangeDesignRatio1) {
  const double ratios[] = {0.0, -2.0, std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN(), 24.5};
  for (double ratio : ratios) {
    const MinimumPhaseKernel kernel(ratio);
    ASSERT_EQ(kernel.taps, 148) << "ratio " << ratio;
    EXPECT_EQ(std::memcmp(kernel.table.data(), unit_kernel().table.data(), kernel.table.size() * sizeof(float)), 0)
        << "ratio " << ratio;
  }
}

TEST(MinimumPhaseKernel, EveryRowSumsToOne) {
  for (const MinimumPhaseKernel* kernel : {&opm_kernel(), &unit_kernel()}) {
    for (int32_t r = 0; r <= 256; ++r) {
      double sum = 0.0;
      for (int32_t t = 0; t < kernel->taps; ++t) sum += kernel->table[r * kernel->taps + t];
      ASSERT_NEAR(sum, 1.0, 1e-5) << "taps " << kernel->taps << " row " << r;
    }
  }
}

TEST(MinimumPhaseKernel, Row256IsRow0OneSampleLater) {
  const MinimumPhaseKernel& k = opm_kernel();
  const float* row0 = &k.table[0];
  const float* row256 = &k.table[256 * k.taps];
  // Apart from its own normalisation, row 256 tap t is row 0 tap t + 1.
  const double scale = row256[4] / row0[5];
  for (int32_t t = 0; t + 1 < k.taps; ++t) {
    if (std::fabs(row0[t + 1]) < 1e-4) continue;
    EXPECT_NEAR(row256[t] / row0[t + 1], scale, 1e-3) << "tap " << t;
  }
}

TEST(MinimumPhaseKernel, EnergyComesEarlierThanTheLinearPhasePrototype) {
  // The linear-phase prototype is symmetric about tap d = 63: half its energy
  // lies before it. The minimum-phase kernel puts nearly all of it there and
  // peaks within the first few taps.
  const MinimumPhaseKernel& k = opm_kernel();
  const int32_t d = (k.taps - 1) / 3;
  double total = 0.0, early = 0.0, centroid = 0.0;
  int32_t peak = 0;
  for (int32_t t = 0; t < k.taps; ++t) {
    const double e = static_cast<double>(k.table[t]) * k.table[t];
    total += e;
    if (t < d) early += e;
    centroid += t * e;
    if (std::fabs(k.table[t]) > std::fabs(k.table[peak])) peak = t;
  }
  EXPECT_GT(early / total, 0.999);
  EXPECT_LT(centroid / total, d / 4.0);
  EXPECT_LT(peak, 10);
}

TEST(MinimumPhaseKernel, SameTableOnEveryMachine) {
  // FNV-1a of the 62500/48000 table's float bits as designed on x86-64; the
  // design uses only operations that round alike everywhere, so AArch64 must
  // agree.
  uint64_t hash = fnv1a::kOffsetBasis;
  for (float f : opm_kernel().table) fnv1a::add_float(hash, f);
  EXPECT_EQ(hash, 0xDE9E23AF1839CDE1ull);
}

}  // namespace
}  // namespace patchsrc
