// The effect delay RAM of one module: 15 lines of 65536 words, all written
// at one position that advances once per frame. Each line also remembers
// when its value last changed and when it last held a loud word, which is
// all idle skipping needs to know whether a tap can still hear anything.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include "synth/sc88pro/effects/effect_arithmetic.h"
#include "synth/sc88pro/effects/effect_parameter_set.h"

namespace gs88 {

class DelayMemory {
 public:
  static constexpr int kLines = 15;
  static constexpr uint32_t kLineWords = 65536;
  static constexpr WritePoint kReverbInputLine = 0;
  static constexpr WritePoint kChorusLine = 13;
  static constexpr WritePoint kDelayLine = 14;

  DelayMemory();  // allocates the words and clears every line

  std::unique_ptr<int32_t[]> words;
  uint32_t frameCounter = 0;
  std::array<int32_t, kLines> lastValue{};
  std::array<uint32_t, kLines> lastChangeTime{};
  std::array<uint32_t, kLines> lastLoudTime{};
  bool allZero = true;

  // A line number outside the memory is taken as the last line rather than
  // reading past the words.
  static uint32_t lineOf(WritePoint line) { return line < kLines ? line : kLines - 1; }

  // The first word of each line number's buffer, numbers past the memory
  // taken as `lineOf` takes them: a tap's line, known only when it is read,
  // then costs one load instead of a comparison and a shift.
  static constexpr std::array<uint32_t, 256> kLineStart = [] {
    std::array<uint32_t, 256> start{};
    for (uint32_t line = 0; line < start.size(); ++line)
      start[line] = (line < uint32_t(kLines) ? line : uint32_t(kLines) - 1) * kLineWords;
    return start;
  }();

  uint32_t index(WritePoint line, int32_t length) const {
    return kLineStart[line] + ((frameCounter - uint32_t(length)) & (kLineWords - 1));
  }
  int32_t read(WritePoint line, int32_t length) const { return words[index(line, length)]; }
  int32_t read(const LineTap& tap) const { return read(tap.line, tap.length); }

  void write(WritePoint line, int64_t value) {
    const int32_t v = fx::sat24(value);
    const uint32_t l = lineOf(line);
    words[l * kLineWords + (frameCounter & (kLineWords - 1))] = v;
    // Likely: a sounding line, where the cost lies, takes loud words.
    if (v < -63 || v > 63) [[likely]]
      lastLoudTime[l] = frameCounter;
    if (v != lastValue[l]) {
      // A word equal to its line's last value adds nothing to `allZero`: a
      // nonzero last value was itself written, which already cleared it,
      // and only `clearAll`, which zeroes every last value, sets it again.
      // A changed word is nonzero or follows a nonzero one.
      lastValue[l] = v;
      lastChangeTime[l] = frameCounter;
      allZero = false;
    }
  }

  // The first twelve lines' words of one frame, stored without their
  // records; `noteReverbWrites` then keeps the records of all twelve at
  // once, as twelve `write` calls would have. Nothing may read the records
  // in between, and each line takes one word a frame.
  static constexpr int kBatchedLines = 12;
  using BatchedWords = std::array<int32_t, kBatchedLines>;
  int32_t store(WritePoint line, int64_t value, BatchedWords& batch) {
    const int32_t v = fx::sat24(value);
    words[size_t(line) * kLineWords + (frameCounter & (kLineWords - 1))] = v;
    batch[line] = v;
    return v;
  }
  void noteReverbWrites(const BatchedWords& batch);

  void erase(WritePoint line, int32_t length) {
    words[index(line, length)] = 0;
    const uint32_t l = lineOf(line);
    if (lastValue[l] != 0) lastChangeTime[l] = frameCounter;
  }

  void clear(WritePoint line);
  void clearAll();

  // Frames a tap of this length looks back: its length modulo the line,
  // with 0 meaning a whole line.
  static uint32_t reachOf(int32_t length) {
    const uint32_t n = uint32_t(length) & (kLineWords - 1);
    return n == 0 ? kLineWords : n;
  }
  // The tap reads a word written after its line last changed value, so it
  // reads `lastValue`.
  bool stable(const LineTap& tap) const {
    return frameCounter - lastChangeTime[lineOf(tap.line)] > reachOf(tap.length);
  }
  // No word the tap can read was loud.
  bool readsNoLoudWord(const LineTap& tap) const {
    return frameCounter - lastLoudTime[lineOf(tap.line)] > reachOf(tap.length);
  }
  int32_t lastValueOf(const LineTap& tap) const { return lastValue[lineOf(tap.line)]; }
};

// In the header: it runs once a frame in the reverb. Four lines a step,
// each lane the rule of `write`: a loud word sets its line's loud time, a
// changed word its change time and clears `allZero`. The lanes compare and
// select instead of branching.
inline void DelayMemory::noteReverbWrites(const BatchedWords& batch) {
  typedef int32_t Lanes __attribute__((vector_size(16)));
  typedef uint32_t Times __attribute__((vector_size(16)));
  static_assert(kBatchedLines % 4 == 0 && kBatchedLines <= kLines);
  const Times now = Times{} + frameCounter;
  Lanes anyChange{};
  for (int l = 0; l < kBatchedLines; l += 4) {
    Lanes v, last;
    Times changeTime, loudTime;
    std::memcpy(&v, &batch[size_t(l)], sizeof v);
    std::memcpy(&last, &lastValue[size_t(l)], sizeof last);
    std::memcpy(&changeTime, &lastChangeTime[size_t(l)], sizeof changeTime);
    std::memcpy(&loudTime, &lastLoudTime[size_t(l)], sizeof loudTime);
    const Lanes changed = v != last;  // all ones where true
    const Lanes loud = (Times(v) + 63u) > 126u;
    changeTime = (now & Times(changed)) | (changeTime & ~Times(changed));
    loudTime = (now & Times(loud)) | (loudTime & ~Times(loud));
    anyChange |= changed;
    std::memcpy(&lastValue[size_t(l)], &v, sizeof v);
    std::memcpy(&lastChangeTime[size_t(l)], &changeTime, sizeof changeTime);
    std::memcpy(&lastLoudTime[size_t(l)], &loudTime, sizeof loudTime);
  }
  if ((anyChange[0] | anyChange[1] | anyChange[2] | anyChange[3]) != 0) allZero = false;
}

}  // namespace gs88
