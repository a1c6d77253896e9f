// Settlement of DSP kind 22: the record load, the front settlement, and the
// levels, feedback, depth and base delay of handler 53.
#include "synth/mu2000/effects/dyna_flanger.h"
#include "synth/mu2000/effects/effect_rom_layout.h"

namespace zar2000::native_fx {

void dyna_flanger_params::load(const float* c, const int* w) {
  load_front_record(front, c);
  delay_in_gain[0] = c[66], delay_in_gain[1] = c[69];
  feedback[0] = c[67], feedback[1] = c[70];
  depth[0] = 32768 * c[72], depth[1] = 32768 * c[78];
  delay[0] = int32_t((uint32_t(w[25]) - uint32_t(w[23])) & 0xFFFF);
  delay[1] = int32_t((uint32_t(w[27]) - uint32_t(w[24])) & 0xFFFF);
  dry[0] = 4 * c[90], dry[1] = 4 * c[92];
  wet[0] = 4 * c[91], wet[1] = 4 * c[93];
}

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

namespace layout = xg::effect_rom_layout;

bool settle(const effect_request& r, native_fx::dyna_flanger_params& p, effect_extras& x) {
  start_extras(r, x);
  load_stored(r, p);
  if (!settle_dyna_front(r, dyna_kind::flanger, p.front)) return false;
  const dry_wet levels = dyna_dry_wet(r, dyna_kind::flanger);
  p.dry[0] = p.dry[1] = levels.dry;
  p.wet[0] = p.wet[1] = levels.wet;
  // Parameter 3 = 0 wraps to +0.9921875, as the unit does.
  p.feedback[0] = p.feedback[1] = word_gain(int32_t(r.values[2]) * 516 + 32512);
  p.depth[0] = p.depth[1] = 112.0f;
  const uint32_t D = rom_word(r.rom, layout::ambience_delays, r.values[1]);
  p.delay[0] = p.delay[1] = int32_t(((D * 18063u) >> 12) + 1);
  return true;
}

}  // namespace zar2000::fx_settings
