// What an effect block is to do: the type's DSP kind and handler and its 16
// XG effect parameters and mix values, built from the program ROM's effect
// tables when a type is selected.
#pragma once

#include <cstdint>

namespace zar2000::fx_settings {

// The engine numbers the 16-bit words from 1: `values` are words 1-16,
// `mix` 17-32 (the connection, `mix`[9], is word 26), then the five
// latched values, words 33-37 in the order declared.
struct effect_request {
  const uint8_t* rom = nullptr;
  uint8_t is_variation = 0;
  int32_t extra = 0;  // 0, or extra insertion block 1-3
  int32_t kind = 0;
  int32_t variant = 0;
  int32_t handler = 0;
  int32_t second_kind = 0;
  int32_t second_variant = 0;
  uint16_t values[16] = {};  // XG effect parameters 1-16
  uint16_t mix[16] = {};     // 5 pan, 6 return, 7 reverb send, 8 chorus send, 9 connection
  // Values a handler sees as they were when last refreshed rather than as
  // they are now.
  uint16_t latched_param4 = 0;
  uint16_t latched_mix9 = 0;
  uint16_t latched_param14 = 0;
  uint8_t low_param4 = 0;
  uint16_t latched_param1 = 0;
};

// The request for an insertion (family 1, also the extra insertion blocks)
// or variation (family 0) block of effect type `msb`, `lsb`; `overrides`
// are (mix index, value) pairs. An extra insertion block names the
// insertion block's type as its second type (-1: none).
effect_request make_request(const uint8_t* rom, int family, int msb, int lsb, const int (*overrides)[2], int count,
                            int extra, int second_msb, int second_lsb);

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
