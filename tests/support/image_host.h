// A host table for the hard-disk devices' tests: the runtime's real file
// slots, counted, with writes that fail on demand and an optional scripted
// media-ready slot that records every question it is asked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "machine/core_api.h"

namespace image_host {

struct MediaQuestion {
  std::string path;
  int64_t offset;
  uint32_t length;
};

struct State {
  // The media-ready slot answers 0 (not ready) this many more times.
  int not_ready = 0;
  std::vector<MediaQuestion> questions;
  bool fail_writes = false;
  int opens = 0;
  int closes = 0;
  int writes = 0;
};

// The one state every table routes to; reset() starts afresh.
State& state();
void reset();
// With or without the media-ready slot.
const x68k_host* table(bool media_slot);

}  // namespace image_host
