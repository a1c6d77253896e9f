// SPN, the crossed network of recursive filters the 3D types share: each
// side's tap filtered directly and, filtered again, fed into the other
// side. The histories are state words, newest first.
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

  Results run(const Coefficients& c, int32_t tapLeft, int32_t tapRight, Histories h) const {
    const std::span<const int32_t> y1 = h.directLeft, y3 = h.directRight;
    const int32_t y4 = sat(plain(shiftRegisterRead(y3, 22), c.cell(crossRight.gain)) +
                           plain(shiftRegisterRead(y3, 27), c.cell(crossRight.gain2)) +
                           plain(h.crossRight, c.cell(crossRight.gain3)));
    const int32_t n1 = sat(times4(sat(plain(tapLeft, c.cell(levelLeft))), c.cell(directLeft.gain)) +
                           plain(shiftRegisterRead(y1, 2), c.cell(directLeft.gain2)) +
                           plain(shiftRegisterRead(y1, 4), c.cell(directLeft.gain3)));
    const int32_t left = sat(times4(y4, c.cell(mixLeftCross)) + times4(n1, c.cell(mixLeftDirect)));
    const int32_t y2 = sat(plain(shiftRegisterRead(y1, 22), c.cell(crossLeft.gain)) +
                           plain(shiftRegisterRead(y1, 27), c.cell(crossLeft.gain2)) +
                           plain(h.crossLeft, c.cell(crossLeft.gain3)));
    const int32_t n3 = sat(times4(sat(plain(tapRight, c.cell(levelRight))), c.cell(directRight.gain)) +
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

}  // namespace gs88::insertion_build
