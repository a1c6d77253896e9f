/*
 * Stores samples into the frame-relative ring in compressed form, keeping a running count of
 * nonzero words and the frame at which stored values last spread wider than 15, both reset by
 * wipe.
 */
#include "synth/sc88pro/insertion/insertion_delay_memory.h"

#include <algorithm>

namespace gs88 {

InsertionDelayMemory::InsertionDelayMemory() : words(new int32_t[kWords]) { wipe(); }

void InsertionDelayMemory::wipe() {
  std::fill(words.get(), words.get() + kWords, 0);
  nonzeroCount = 0;
  frameCounter = 0;
  windowMin = 0;
  windowMax = 0;
  lastActivityFrame = kNoActivity;
}

int32_t InsertionDelayMemory::compress(int32_t sample) {
  const int32_t m = sample >> 4;
  // For negative m, ~m is -m-1, so both signs share the range limits.
  const int32_t magnitude = sample >= 0 ? m : ~m;
  if (magnitude < 0x2000) return m;
  if (magnitude < 0x8000) return m & ~3;
  if (magnitude < 0x20000) return (m & ~15) | ((m & 1) != 0 ? 3 : 0);
  return m & ~63;
}

void InsertionDelayMemory::store(int64_t position, int32_t sample) {
  const int32_t s = compress(sample);
  int32_t& word = words[address(position)];
  // Counts only zero-to-nonzero changes and back, so rewriting a nonzero word leaves the count
  // unchanged.
  nonzeroCount += (s != 0 ? 1 : 0) - (word != 0 ? 1 : 0);
  word = s;
  windowMin = std::min(windowMin, s);
  windowMax = std::max(windowMax, s);
  // A window wider than 15 is real signal, not the last bits settling.
  if (windowMax - windowMin > 15) {
    windowMin = windowMax = s;
    lastActivityFrame = frameCounter;
  }
}

}  // namespace gs88
