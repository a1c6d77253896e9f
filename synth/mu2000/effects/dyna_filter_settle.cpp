// Settlement of DSP kind 24: the record load, the front settlement, the
// resonance and bend, and the node that parameter 1 makes heard.
#include "synth/mu2000/effects/dyna_filter.h"
#include "synth/mu2000/effects/effect_rom_layout.h"

namespace zar2000::native_fx {

void dyna_filter_params::load(const float* c, const int*) {
  load_front_record(front, c);
  front.rise_weight = c[56];
  front.fall_weight = c[57];
  bend = c[60], resonance = c[63];
  damping_base = c[45], damping_scale = c[67];
  band_decay = 4 * c[81], smooth_scale = c[85];
  dry[0] = c[75], dry[1] = c[76];
  wet_input[0] = c[23], wet_input[1] = c[48];
  wet_high[0] = c[24], wet_high[1] = c[49];
  wet_band[0] = c[58], wet_band[1] = c[61];
  wet_low[0] = c[59], wet_low[1] = c[62];
  wet_low2[0] = c[65], wet_low2[1] = c[69];
  wet_low3[0] = c[66], wet_low3[1] = c[70];
}

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

namespace {
constexpr uint32_t kResonances = 0x18D3D4;
}

bool settle(const effect_request& r, native_fx::dyna_filter_params& p, effect_extras& x) {
  start_extras(r, x);
  load_stored(r, p);
  if (!settle_dyna_front(r, dyna_kind::filter, p.front)) return false;
  const int node = r.values[0];
  p.resonance = float(native_fx::rom_reader(r.rom).s16(int64_t(kResonances) + 2 * int64_t(r.values[3]))) / 32768.0f;
  p.bend = node == 3 || node == 5 ? 0.0f : -3277.0f / 32768.0f;
  const dry_wet levels = dyna_dry_wet(r, dyna_kind::filter);
  p.dry[0] = p.dry[1] = levels.dry;
  float(*pairs[6])[2] = {&p.wet_low, &p.wet_low2, &p.wet_low3, &p.wet_high, &p.wet_band, &p.wet_input};
  for (auto* pair : pairs) (*pair)[0] = (*pair)[1] = 0.0f;
  // Any other node value is heard as the low-pass node.
  float(&chosen)[2] = *pairs[node >= 0 && node <= 5 ? node : 0];
  chosen[0] = chosen[1] = levels.wet;
  return true;
}

}  // namespace zar2000::fx_settings
