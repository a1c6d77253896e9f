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
    state->system[1] = 4;  // master tune at its centre, 0x400
    state->system[4] = 127;
    state->system[6] = 64;  // no transpose
    state->effect[0x5B] = 127;  // the variation block belongs to no part
    for (auto& block : state->insertion) block[0x0C] = 127;
    for (int p = 0; p < 64; ++p) {
      uint8_t* part = state->parts[p];
      // Centred controller depths; the LFO depths off.
      for (int x : {0x08, 0x09, 0x0C, 0x0D, 0x0E, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x23, 0x24, 0x69, 0x6A, 0x6B,
                    0x6C, 0x1D, 0x1E, 0x1F, 0x4D, 0x4E, 0x4F, 0x53, 0x54, 0x55, 0x5A, 0x5B, 0x5C, 0x61, 0x62, 0x63,
                    0x72, 0x73}) {
        part[x] = 64;
      }
      part[0x09] = 8;  // detune centre: 0x09 0x0A = 8, 0
      part[0x23] = 66;
      for (int i = 0; i < 12; ++i) part[0x41 + i] = 64;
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
