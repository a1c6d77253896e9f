// What an effect block is to do, and what configuring it yields besides its
// parameters: plain records the engine builds from its parameter memory and
// the program ROM, so that no effect ever reads the XG parameter memory.
#pragma once

#include <cstdint>

namespace zar2000::fx_settings {

// One insertion, variation or extra insertion block. The engine numbers its
// 16-bit words from 1: `values` are words 1-16, `mix` 17-32 (the
// connection, `mix`[9], is word 26), then the five latched values, words
// 33-37 in the order declared; a latched value is what a handler sees as it
// was when last refreshed rather than as it is now.
struct effect_request {
  const uint8_t* rom = nullptr;  // the 4 MiB program ROM image
  bool is_variation = false;
  int32_t extra = 0;  // 0, or the extra insertion number 1-3
  int32_t kind = 0;   // DSP kind 0-31; anything else means no effect
  int32_t variant = 0;
  int32_t handler = 0;
  int32_t second_kind = 0;  // the type_levels row: the second type of a combined extra insertion
  int32_t second_variant = 0;
  uint16_t values[16] = {};  // XG effect parameters 1-16
  uint16_t mix[16] = {};     // [5] pan, [6] return, [7] reverb send, [8] chorus send, [9] connection
  uint16_t latched_param4 = 0;
  uint16_t latched_mix9 = 0;
  uint16_t latched_param14 = 0;
  bool low_param4 = false;
  uint16_t latched_param1 = 0;
};

// The system chorus, system reverb and master equaliser.
struct system_request {
  const uint8_t* rom = nullptr;
  int32_t reverb_variant = 0;
  int32_t chorus_kind = 0;  // 0 chorus family, 1 phaser, 2 ensemble detune, 3 chorus 3
  int32_t chorus_variant = 0;
  uint16_t reverb_values[16] = {};
  uint16_t chorus_values[16] = {};
  uint8_t eq[5][4] = {};  // gain, frequency, Q, shape of bands 1-5
  uint8_t reverb_pan = 0;
  uint8_t reverb_return = 0;
  uint8_t chorus_pan = 0;
  uint8_t chorus_return = 0;
  uint8_t chorus_to_reverb = 0;
};

// The window is large (about 47 KB): the engine keeps one and clears it
// before each block is configured instead of building one on the stack.
struct effect_extras {
  static constexpr uint32_t kWindow = 9472;

  uint16_t lfo_words[5] = {};  // bits 0-7 rate code, 8-9 frequency shift, 10-11 waveform, 12-15 start phase
  uint16_t extra_word = 0;     // the sixth LFO word
  uint32_t memory_base = 0;
  bool overflow = false;
  int32_t window[kWindow] = {};  // a 24-bit sample in bits 8-31
  int32_t spill = 0;
  uint8_t present[kWindow] = {};

  // Stores `value` for absolute effect-memory index `address`; a write
  // outside the window is dropped and marked.
  void put(uint32_t address, int32_t value) {
    const uint32_t index = address - memory_base;
    if (index < kWindow) {
      window[index] = value;
      present[index] = 1;
    } else {
      overflow = true;
      spill = value;
    }
  }
};

}  // namespace zar2000::fx_settings

namespace zar2000::xg::effect_tables {

// Start values of a request's `mix`.
inline constexpr uint16_t FX_MIX_RESET[16] = {64, 64, 64, 64, 0, 0, 127, 0, 0, 0, 0, 0, 64, 64, 0, 0};

// The received reverb and chorus types and parameters, returns and pans,
// and the master EQ bands.
struct Input {
  uint8_t reverb_msb = 0, reverb_lsb = 0;
  uint8_t chorus_msb = 0, chorus_lsb = 0;
  uint16_t reverb_params[16] = {};  // 0xFFFF: take the ROM default
  uint16_t chorus_params[16] = {};
  uint8_t reverb_return = 0, reverb_pan = 0;
  uint8_t chorus_return = 0, chorus_pan = 0;
  uint8_t chorus_to_reverb = 0;
  struct eq_band {
    uint8_t gain, frequency, q, shape;
  };
  eq_band eq[5] = {};
};

}  // namespace zar2000::xg::effect_tables
