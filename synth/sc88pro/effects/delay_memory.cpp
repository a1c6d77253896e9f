#include "synth/sc88pro/effects/delay_memory.h"

#include <algorithm>

namespace gs88 {

DelayMemory::DelayMemory() : words(new int32_t[size_t(kLines) * kLineWords]) { clearAll(); }

void DelayMemory::clear(WritePoint line) {
  const uint32_t l = lineOf(line);
  std::fill_n(&words[l * kLineWords], kLineWords, 0);
  lastValue[l] = 0;
  // One frame older than the whole line, so no tap can see the change.
  lastChangeTime[l] = lastLoudTime[l] = frameCounter - (kLineWords + 1);
}

void DelayMemory::clearAll() {
  for (int line = 0; line < kLines; ++line) clear(WritePoint(line));
  allZero = true;
}

}  // namespace gs88
