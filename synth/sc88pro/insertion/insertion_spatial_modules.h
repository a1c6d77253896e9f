// SPN, the crossed network of recursive filters the 3D types share: each
// side's tap filtered directly and, filtered again, fed into the other
// side; and the second stage that follows it, a FIR across both sides'
// histories and a recursive block over the result read back from a line.
// The histories are state words, newest first.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "synth/sc88pro/insertion/insertion_blocks.h"
#include "synth/sc88pro/insertion/insertion_type_builder.h"

namespace gs88::insertion {

struct CrossedRecursiveNetwork {
  // direct: y[n] = sat(sat(tap * level / 128) * gain / 32 + y[n-2] * gain2
  // / 128 + y[n-4] * gain3 / 128); cross: y[n] = sat(x[n-22] * gain / 128 +
  // x[n-27] * gain2 / 128 + y[n-1] * gain3 / 128), x the other direct one.
  // Without level cells (kNoCell) the taps enter as they are.
  struct Recursive {
    int16_t gain, gain2, gain3;
  };
  int16_t levelLeft, levelRight;
  Recursive directLeft, crossLeft, directRight, crossRight;  // recursive_1, _2, _3, _4
  int16_t mixLeftDirect, mixLeftCross, mixRightDirect, mixRightCross;

  struct Histories {
    std::span<int32_t> directLeft;   // 27 words
    int32_t& crossLeft;              // y[n-1]
    std::span<int32_t> directRight;  // 27 words
    int32_t& crossRight;
  };
  struct Results {
    int32_t left, right;
  };

  static int32_t levelled(const Coefficients& c, int32_t tap, int16_t level) {
    return level == kNoCell ? tap : sat(plain(tap, c.cell(level)));
  }
  Results run(const Coefficients& c, int32_t tapLeft, int32_t tapRight, Histories h) const {
    const std::span<const int32_t> y1 = h.directLeft, y3 = h.directRight;
    const int32_t y4 = sat(plain(shiftRegisterRead(y3, 22), c.cell(crossRight.gain)) +
                           plain(shiftRegisterRead(y3, 27), c.cell(crossRight.gain2)) +
                           plain(h.crossRight, c.cell(crossRight.gain3)));
    const int32_t n1 = sat(times4(levelled(c, tapLeft, levelLeft), c.cell(directLeft.gain)) +
                           plain(shiftRegisterRead(y1, 2), c.cell(directLeft.gain2)) +
                           plain(shiftRegisterRead(y1, 4), c.cell(directLeft.gain3)));
    const int32_t left = sat(times4(y4, c.cell(mixLeftCross)) + times4(n1, c.cell(mixLeftDirect)));
    const int32_t y2 = sat(plain(shiftRegisterRead(y1, 22), c.cell(crossLeft.gain)) +
                           plain(shiftRegisterRead(y1, 27), c.cell(crossLeft.gain2)) +
                           plain(h.crossLeft, c.cell(crossLeft.gain3)));
    const int32_t n3 = sat(times4(levelled(c, tapRight, levelRight), c.cell(directRight.gain)) +
                           plain(shiftRegisterRead(y3, 2), c.cell(directRight.gain2)) +
                           plain(shiftRegisterRead(y3, 4), c.cell(directRight.gain3)));
    const int32_t right = sat(times4(n3, c.cell(mixRightDirect)) + times4(y2, c.cell(mixRightCross)));
    shiftRegisterPush(h.directLeft, n1);
    shiftRegisterPush(h.directRight, n3);
    h.crossLeft = y2;
    h.crossRight = y4;
    return {left, right};
  }
};

// The second stage's FIR of one side: y = sat(x * gain / 32 + own7 * gain2
// / 32 + other7 * gain3 / 32), own7 and other7 the oldest words of the two
// second-stage histories.
struct SpatialFir {
  int16_t gain, gain2, gain3;
  int32_t run(const Coefficients& c, int32_t x, int32_t own7, int32_t other7) const {
    return sat(times4(x, c.cell(gain)) + times4(own7, c.cell(gain2)) + times4(other7, c.cell(gain3)));
  }
};

// The second stage's recursive block: the line read back, its own newest
// and oldest history words, the FIR's input and its output, all /128.
struct SecondRecursive {
  int16_t gain, gain2, gain3, gain4, gain5;
  int32_t run(const Coefficients& c, int32_t readBack, int32_t y1, int32_t y7, int32_t x, int32_t firOut) const {
    return sat(plain(readBack, c.cell(gain2)) + plain(y1, c.cell(gain4)) + plain(y7, c.cell(gain5)) +
               plain(x, c.cell(gain)) + plain(firOut, c.cell(gain3)));
  }
};

}  // namespace gs88::insertion

namespace gs88::insertion_build {

// The network on recursive_1 .. recursive_4, levels gain_1 and gain_2, the
// results mixed by mix_3 (left) and mix_4 (right).
consteval insertion::CrossedRecursiveNetwork crossedNetworkOf(const Builder& b) {
  auto r = [&](std::string_view n) consteval {
    return insertion::CrossedRecursiveNetwork::Recursive{b.cellOf(n, "gain"), b.cellOf(n, "gain2"), b.cellOf(n, "gain3")};
  };
  return {b.cell("gain_1.gain"),  b.cell("gain_2.gain"),  r("recursive_1"),      r("recursive_2"),
          r("recursive_3"),       r("recursive_4"),       b.cell("mix_3.gain"), b.cell("mix_3.gain2"),
          b.cell("mix_4.gain2"), b.cell("mix_4.gain")};
}
// The same network without levels, its results mixed by the given blocks
// (left: gain direct, gain2 crossed; right: gain2 direct, gain crossed).
consteval insertion::CrossedRecursiveNetwork crossedNetworkOf(const Builder& b, std::string_view leftMix,
                                                              std::string_view rightMix) {
  auto r = [&](std::string_view n) consteval {
    return insertion::CrossedRecursiveNetwork::Recursive{b.cellOf(n, "gain"), b.cellOf(n, "gain2"), b.cellOf(n, "gain3")};
  };
  return {insertion::kNoCell,         insertion::kNoCell,     r("recursive_1"),           r("recursive_2"),
          r("recursive_3"),           r("recursive_4"),       b.cellOf(leftMix, "gain"),  b.cellOf(leftMix, "gain2"),
          b.cellOf(rightMix, "gain2"), b.cellOf(rightMix, "gain")};
}
consteval insertion::SpatialFir spatialFirOf(const Builder& b, std::string_view fir) {
  return {b.cellOf(fir, "gain"), b.cellOf(fir, "gain2"), b.cellOf(fir, "gain3")};
}
consteval insertion::SecondRecursive secondRecursiveOf(const Builder& b, std::string_view r) {
  return {b.cellOf(r, "gain"), b.cellOf(r, "gain2"), b.cellOf(r, "gain3"), b.cellOf(r, "gain4"), b.cellOf(r, "gain5")};
}

}  // namespace gs88::insertion_build
