// One stereo pair of 24-bit samples in a 64-bit word, the form in which the
// engine top and the effects pass the insertion send and return.
#pragma once

#include <cstdint>

namespace gs88 {

struct StereoWord {
  uint64_t bits = 0;  // left in the low 32 bits, right in the high 32 bits

  static constexpr StereoWord pack(int32_t left, int32_t right) {
    return StereoWord{uint64_t(uint32_t(left)) | uint64_t(uint32_t(right)) << 32};
  }
  constexpr int32_t left() const { return int32_t(uint32_t(bits)); }
  constexpr int32_t right() const { return int32_t(uint32_t(bits >> 32)); }
  friend constexpr bool operator==(StereoWord, StereoWord) = default;
};

}  // namespace gs88
