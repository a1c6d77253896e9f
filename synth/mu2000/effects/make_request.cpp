// Builds an effect block's request from its type.
//
// Until the program ROM's effect tables are read here, the request carries
// the type's mix values and leaves the DSP kind, variant, handler and
// parameter defaults at zero: no block is configured from it yet.
#include "synth/mu2000/effects/fx_settings.h"

namespace zar2000::fx_settings {

effect_request make_request(const uint8_t* rom, int family, int, int, const int (*overrides)[2], int count, int extra,
                            int, int) {
  effect_request request;
  request.rom = rom;
  request.extra = extra;
  request.is_variation = family == 0;
  for (int i = 0; i < 16; ++i) request.mix[i] = xg::effect_tables::FX_MIX_RESET[i];
  for (int i = 0; overrides && i < count; ++i) {
    const int index = overrides[i][0];
    if (index >= 0 && index < 16) request.mix[index] = uint16_t(overrides[i][1]);
  }
  request.latched_param4 = request.values[3];
  request.latched_mix9 = request.mix[9];
  request.latched_param14 = request.values[13];
  request.low_param4 = request.values[3] < 5;
  request.latched_param1 = request.values[0];
  return request;
}

}  // namespace zar2000::fx_settings
