// The insertion programs' shared delay memory: 65536 words of compressed
// samples, addressed by positions that slide down one word per frame, and
// the bookkeeping the engine's resting reads: how many words are nonzero
// and when the stored words last spread wider than a rounding wobble.
#pragma once

#include <cstdint>
#include <memory>

namespace gs88 {

class InsertionDelayMemory {
 public:
  static constexpr uint32_t kWords = 65536;
  static constexpr int64_t kNoActivity = -65536;

  InsertionDelayMemory();  // allocates the words, wiped

  std::unique_ptr<int32_t[]> words;
  int32_t nonzeroCount = 0;
  int64_t frameCounter = 0;
  int32_t windowMin = 0;
  int32_t windowMax = 0;
  int64_t lastActivityFrame = kNoActivity;

  void wipe();

  // A fixed position's word moves down one address each frame, so a store
  // at w and a load at t in one frame are (t - w) mod 65536 frames apart.
  uint32_t address(int64_t position) const { return uint32_t(uint64_t(position - frameCounter) & (kWords - 1)); }
  // The stored word; the sample it stands for is 16 times it.
  int32_t load(int64_t position) const { return words[address(position)]; }
  void store(int64_t position, int32_t sample);

  // The 16-bit floating form a saturated sample is stored in: 14 significant
  // bits in four ranges.
  static int32_t compress(int32_t sample);
};

}  // namespace gs88
