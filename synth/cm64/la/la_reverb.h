// The LA part's reverb chip as the audio side holds it. Until programs are
// loaded from a reverb ROM it has none: it stays quiet and adds nothing.
#pragma once

#include <cstdint>
#include <vector>

namespace cm64sim {

class LaReverb {
 public:
  static constexpr uint32_t kDelayCells = 16384;

  // True once programs were loaded; without them the reverb is silent.
  bool hasPrograms() const { return programCount != 0; }

  uint64_t programCount = 0;
  uint64_t selector = 0;  // mode << 6 | level << 3 | time
  std::vector<float> delay = std::vector<float>(kDelayCells);
  uint32_t position = 0;
  uint8_t quiet = 1;
  uint32_t quietRun = 0;
};

}  // namespace cm64sim
