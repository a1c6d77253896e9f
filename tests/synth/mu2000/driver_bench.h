// A voice driver on a synthetic program ROM and its own parameter memory,
// with the callback recorder in place of the tone generator.
#pragma once

#include <cstring>
#include <memory>

#include "synth/mu2000/driver/native_driver.h"
#include "synth/mu2000/engine/synth_state.h"
#include "tests/support/mu2000_driver_recorder.h"
#include "tests/support/mu2000_roms.h"

namespace mu2000_driver {

struct Bench {
  explicit Bench(mu2000_roms::Program program = mu2000_roms::Program()) : image(program.take()) {
    std::memset(state.get(), 0, sizeof(xg::synth_state));
    state->mode = 1;
    state->system[4] = 127;
    for (int p = 0; p < 64; ++p) {
      state->parts[p][0x0B] = 100;  // volume
      state->parts[p][137] = 127;   // expression
      state->parts[p][142] = 128;   // element gain
      state->parts[p][0x1B] = 64;
      state->parts[p][0x1C] = 64;
      state->parts[p][0x25] = 64;
      state->parts[p][140] = 0xFF;  // no kit
    }
    driver->rom = image.data();
    driver->rom_size = image.size();
    driver->state = state.get();
    driver->reset();
  }

  void set_voice_offset(int part, int32_t offset) { std::memcpy(&state->parts[part][128], &offset, 4); }

  mu2000_roms::Bytes image;
  std::unique_ptr<xg::synth_state> state = std::make_unique<xg::synth_state>();
  std::unique_ptr<xg::native_driver> driver = std::make_unique<xg::native_driver>();
  Recorder recorder{*driver};
};

}  // namespace mu2000_driver
