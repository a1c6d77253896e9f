// What an effect block is to do: the type's DSP kind and handler and its 16
// XG effect parameters and mix values, built from the program ROM's effect
// tables when a type is selected.
#pragma once

#include <cstdint>

namespace zar2000::fx_settings {

struct effect_request {
  const uint8_t* rom = nullptr;
  uint8_t is_variation = 0;
  int extra_index = 0;
  int kind = 0;
  int variant = 0;
  int handler = 0;
  int second_kind = 0;
  int second_variant = 0;
  uint16_t params[16] = {};  // XG effect parameters 1-16
  int16_t mix[16] = {};
  uint16_t held_input_select = 0;
};

}  // namespace zar2000::fx_settings

namespace zar2000::xg::effect_tables {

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
