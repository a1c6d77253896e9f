// A host for machine tests: the runtime's POSIX file slots, a fake
// microsecond clock, and captured log lines, MIDI messages and audio chunks;
// plus a temporary data folder that removes itself.
//
// The host table handed to x68k_init is one static object whose slots route
// to the Host alive at the moment (or do nothing), because the machine keeps
// the table pointer for the rest of the program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "machine/core_api.h"
#include "tests/support/temp_dir.h"

namespace machine_host {

using test_support::TempDir;

struct Options {
  bool midi = true;   // slot 10 set
  bool audio = true;  // slot 11 set
};

class Host {
 public:
  explicit Host(Options options = {});
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  const x68k_host* table() const;

  void set_micros(uint64_t us) { micros_ = us; }
  void advance_us(uint64_t us) { micros_ += us; }
  uint64_t micros() const { return micros_; }

  std::vector<std::string> log;
  std::vector<std::vector<uint8_t>> midi;
  // Frame counts of every audio call, and all samples in order.
  std::vector<int> audio_chunks;
  std::vector<int16_t> audio;

 private:
  friend struct Slots;
  Options options_;
  uint64_t micros_ = 0;
};

}  // namespace machine_host
