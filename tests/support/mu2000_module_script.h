// A MIDI script played through the whole MU2000 module (`mu2000::midi`,
// `mu2000::render`, after `mu2000::create`) in chunks of 10 ms, and the
// 32-bit fingerprint its samples are pinned with.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "synth/mu2000/mu2000.h"

namespace mu2000_module_script {

constexpr int kRate = 48000;
constexpr int kChunk = 480;  // stereo frames, 10 ms

// At chunk `at_chunk`, the MIDI bytes sent before rendering it.
struct Step {
  int at_chunk;
  std::vector<uint8_t> bytes;
};

// An XG parameter change to the module's device number 0.
inline std::vector<uint8_t> xg(std::initializer_list<uint8_t> address_and_data) {
  std::vector<uint8_t> m;
  for (uint8_t b : {0xF0, 0x43, 0x10, 0x4C}) m.push_back(b);
  for (uint8_t b : address_and_data) m.push_back(b);
  m.push_back(0xF7);
  return m;
}

// 32-bit FNV-1a folded over one sample, its low byte first.
constexpr uint32_t kHashBasis = 2166136261u;
inline uint32_t fnv1a(uint32_t hash, int16_t sample) {
  const uint16_t bits = uint16_t(sample);
  hash = (hash ^ (bits & 0xFF)) * 16777619u;
  return (hash ^ (bits >> 8)) * 16777619u;
}

// Counts nothing; a test that links the allocation counter passes its
// allocation_counter::Scope instead.
struct NoCount {
  uint64_t allocations() const { return 0; }
};

// The hash of every sample played, and what the MIDI input and the
// rendering allocated (as `Scope` counts it).
struct Played {
  uint32_t hash = kHashBasis;
  uint64_t midi_allocations = 0;
  uint64_t render_allocations = 0;
};

// Plays `steps`, in chunk order, for `chunks` chunks: each step's bytes go
// to the module before its chunk renders, and `heard(c, samples)` sees
// chunk c's interleaved samples.
template <class Scope = NoCount, class Heard>
Played play(const std::vector<Step>& steps, int chunks, Heard heard) {
  Played run;
  std::vector<int16_t> chunk(2 * kChunk);
  size_t next = 0;
  for (int c = 0; c < chunks; ++c) {
    for (; next < steps.size() && steps[next].at_chunk == c; ++next) {
      Scope scope;
      mu2000::midi(steps[next].bytes.data(), unsigned(steps[next].bytes.size()));
      run.midi_allocations += scope.allocations();
    }
    {
      Scope scope;
      mu2000::render(chunk.data(), kChunk);
      run.render_allocations += scope.allocations();
    }
    for (int16_t s : chunk) run.hash = fnv1a(run.hash, s);
    heard(c, chunk);
  }
  return run;
}

}  // namespace mu2000_module_script
