// What the modules' sanitizer soaks share: the seeded random source, the
// play loop that feeds a front random MIDI between renders of random length,
// and the report with its verdict.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "support/allocation_counter.h"

namespace midi_soak {

class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed ? seed : 1) {}
  uint32_t below(uint32_t n) {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return uint32_t((state_ * 2685821657736338717ull) >> 32) % n;
  }
  uint8_t data() { return uint8_t(below(128)); }

 private:
  uint64_t state_;
};

struct Tally {
  long frames = 0, messages = 0, loud = 0;
  uint64_t allocations = 0;  // after the first message
  bool halted = false;
};

// Plays `seconds` of 48 kHz audio: before each render of 1 to 2048 frames,
// zero to five messages. `send(n)` makes message n and hands it to the
// front; `render(out, frames)` fills interleaved stereo; `playing()` false
// after a render ends the run as a halt.
template <class Send, class Render, class Playing>
Tally play(long seconds, Random& random, Send send, Render render, Playing playing) {
  std::vector<int16_t> out(2 * 2048);
  Tally t;
  allocation_counter::Scope scope;
  while (t.frames < seconds * 48000 && !t.halted) {
    for (unsigned k = random.below(6); k > 0; --k) send(t.messages++);
    const int n = 1 + int(random.below(2048));
    render(out.data(), n);
    for (int i = 0; i < 2 * n; ++i) t.loud += out[size_t(i)] != 0;
    t.frames += n;
    t.halted = !playing();
  }
  t.allocations = scope.allocations();
  return t;
}

// Prints the tally; 1 (with the reason) when the engine halted, anything
// was allocated while playing or nothing was heard, else 0.
inline int verdict(const char* name, const Tally& t) {
  std::printf("%s: %ld frames, %ld messages, %ld nonzero samples, %llu allocations after create\n", name, t.frames,
              t.messages, t.loud, static_cast<unsigned long long>(t.allocations));
  if (t.halted || t.allocations != 0 || t.loud == 0) {
    std::fprintf(stderr, "%s: %s\n", name,
                 t.halted ? "the engine halted" : t.allocations != 0 ? "allocated while playing" : "never heard");
    return 1;
  }
  return 0;
}

}  // namespace midi_soak
