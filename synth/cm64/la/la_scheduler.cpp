#include "synth/cm64/la/la_scheduler.h"

#include <algorithm>

namespace cm64sim {

void LaMidiPacer::push(std::span<const uint8_t> run, uint64_t time) {
  lastPushTime = time;
  if (entryCount == kEntries || byteCount + run.size() > kBytes) {
    ++dropped;
    return;
  }
  for (size_t i = 0; i < run.size(); ++i) bytes[(byteHead + byteCount + i) % kBytes] = run[i];
  entries[(entryHead + entryCount) % kEntries] = {time, uint32_t(run.size())};
  byteCount += run.size();
  ++entryCount;
}

void LaMidiPacer::reset() {
  std::fill(bytes.begin(), bytes.end(), uint8_t(0));
  std::fill(entries.begin(), entries.end(), Entry{});
  byteHead = byteCount = entryHead = entryCount = 0;
  fraction = 0;
  lastByteTime = 0;
  started = 0;
  sentInEntry = 0;
  lastStatus = 0;
  dropped = 0;
  lastPushTime = 0;
}

void LaScheduler::reset() {
  pacer.reset();
  cpuTime = 0;
  pacedUntil = 0;
}

void LaScheduler::setVoiceLimit(int n) { partialCount_ = std::clamp(n, 32, 64); }

}  // namespace cm64sim
