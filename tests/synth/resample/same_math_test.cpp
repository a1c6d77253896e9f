// The kernel design's own elementary functions stay within a few ulp of the
// C library's over the ranges the design uses.
#include <gtest/gtest.h>

#include <cmath>

#include "synth/resample/same_math.h"

namespace patchsrc {
namespace {

// Each function is sampled at 100001 evenly spaced points over its range. A few log arguments and
// the exact results at 0, 1 and the 3-4-5 triangle are then checked.
TEST(SameMath, AgreesWithTheLibrary) {
  struct Case {
    const char* what;
    double (*ours)(double);
    double (*library)(double);
    double lo, hi, tolerance;  // relative to max(1, |value|)
  };
  // Each library call sits in a captureless lambda, which converts to the plain function pointer
  // the field holds.
  const Case cases[] = {
      {"sin", same_math::sin, [](double x) { return std::sin(x); }, -400.0, 400.0, 4e-16},
      {"cos", same_math::cos, [](double x) { return std::cos(x); }, -400.0, 400.0, 4e-16},
      {"exp", same_math::exp, [](double x) { return std::exp(x); }, -40.0, 10.0, 1e-15},
      {"log", same_math::log, [](double x) { return std::log(x); }, 1e-12, 100.0, 4e-16},
  };
  for (const Case& c : cases) {
    for (int i = 0; i <= 100000; ++i) {
      // i runs to 100000 inclusive, so both ends of each range are sampled; for sin the step is
      // 800 / 100000 = 0.008.
      const double x = c.lo + (c.hi - c.lo) * i / 100000.0;
      const double expected = c.library(x);
      // exp is bounded relative to its own value. Down at exp(-40), about 4e-18, a bound scaled by
      // max(1, |value|) would accept almost anything.
      const double scale = c.ours == same_math::exp ? std::fabs(expected) : std::max(1.0, std::fabs(expected));
      ASSERT_NEAR(c.ours(x), expected, c.tolerance * scale) << c.what << "(" << x << ")";
    }
  }
  // This bound scales with |log x| alone, so log(1.0) must land within 1e-300 of zero.
  for (double x : {1e-12, 1e-6, 0.5, 1.0, 3.0})
    EXPECT_NEAR(same_math::log(x), std::log(x), 4e-16 * std::fabs(std::log(x)) + 1e-300) << "log(" << x << ")";
  EXPECT_EQ(same_math::sin(0.0), 0.0);
  EXPECT_EQ(same_math::cos(0.0), 1.0);
  EXPECT_EQ(same_math::exp(0.0), 1.0);
  EXPECT_EQ(same_math::log(1.0), 0.0);
  EXPECT_EQ(same_math::hypot(3.0, 4.0), 5.0);
}

}  // namespace
}  // namespace patchsrc
