// What the modules' sanitizer soaks share: the seeded random source, the
// messages both send, the play loop that feeds a front random MIDI between
// renders of random length, and the report with its verdict.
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

// The messages both modules' soaks send alike. The data bytes come drawn
// already; pressure and note draw which of their two kinds they are.
inline unsigned controlChange(uint8_t* m, uint8_t channel, uint8_t number, uint8_t value) {
  m[0] = uint8_t(0xB0 | channel);
  m[1] = number;
  m[2] = value;
  return 3;
}
inline unsigned programChange(uint8_t* m, uint8_t channel, uint8_t program) {
  m[0] = uint8_t(0xC0 | channel);
  m[1] = program;
  return 2;
}
inline unsigned pitchBend(uint8_t* m, uint8_t channel, uint8_t low, uint8_t high) {
  m[0] = uint8_t(0xE0 | channel);
  m[1] = low;
  m[2] = high;
  return 3;
}
// Key pressure or, half the time, channel pressure (which drops `b`).
inline unsigned pressure(Random& random, uint8_t* m, uint8_t channel, uint8_t a, uint8_t b) {
  m[0] = uint8_t((random.below(2) ? 0xA0 : 0xD0) | channel);
  m[1] = a;
  m[2] = b;
  return (m[0] & 0xF0) == 0xD0 ? 2 : 3;
}
// Note on two times in three, else note off; the velocity never 0, so an
// on stays an on.
inline unsigned note(Random& random, uint8_t* m, uint8_t channel, uint8_t key, uint8_t b) {
  m[0] = uint8_t((random.below(3) ? 0x90 : 0x80) | channel);
  m[1] = key;
  m[2] = uint8_t(1 + b % 127);
  return 3;
}

// A Roland system exclusive message (data set 0x12, request 0x11) with the
// checksum over address and data.
inline unsigned rolandExclusive(uint8_t* m, uint8_t device, uint8_t model, uint8_t command, const uint8_t* body,
                                unsigned length) {
  unsigned n = 0;
  m[n++] = 0xF0;
  m[n++] = 0x41;
  m[n++] = device;
  m[n++] = model;
  m[n++] = command;
  uint8_t sum = 0;
  for (unsigned i = 0; i < length; ++i) {
    m[n++] = body[i];
    sum = uint8_t(sum + body[i]);
  }
  m[n++] = uint8_t((128 - (sum & 0x7F)) & 0x7F);
  m[n++] = 0xF7;
  return n;
}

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
