// Effect requests: an XG effect type becomes the DSP kind, variant and
// handler the program ROM's tables give it, with its parameter defaults.
#pragma once

#include <cstdint>

#include "synth/mu2000/effects/fx_settings.h"

namespace zar2000::fx_settings {

// The request for an insertion (family 1, also the extra insertion blocks)
// or variation (family 0) block of effect type `msb`, `lsb`; `overrides`
// are (mix index, value) pairs. An extra insertion block names the
// insertion block's type as its second type (-1: none).
effect_request make_request(const uint8_t* rom, int family, int msb, int lsb, const int (*overrides)[2], int count,
                            int extra, int second_msb, int second_lsb);

// The system chorus, reverb and master equaliser as the engine's effect
// bytes set them, a parameter not received taking its ROM default.
system_request make_system_request(const uint8_t* rom, const xg::effect_tables::Input& input);

}  // namespace zar2000::fx_settings

namespace zar2000::xg::effect_tables {

// Handler ids by DSP kind and variant; 0: no handler (every variant 0).
struct handler_table {
  int32_t id[32][35];
};
extern const handler_table FX_HANDLER;
// FX_HANDLER's entry, 0 outside its 32 kinds and 35 variants.
int handler_of(int kind, int variant);

// The DSP kind and variant of effect type `msb`, `lsb` of block `family`
// (0 variation, 1 insertion and extra insertion).
void fx_kind(const uint8_t* rom, int family, int msb, int lsb, int& kind, int& variant, int strict);

}  // namespace zar2000::xg::effect_tables
