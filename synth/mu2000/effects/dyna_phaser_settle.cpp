// Settlement of DSP kind 23: the record load, the front settlement, levels,
// feedback and the stage that is heard.
#include "synth/mu2000/effects/dyna_phaser.h"
#include "synth/mu2000/effects/effect_rom_layout.h"

namespace zar2000::native_fx {

void dyna_phaser_params::load(const float* c, const int*) {
  load_front_record(front, c);
  front.rise_weight = c[54];
  front.fall_weight = c[55];
  front.fall_ref = c[52];
  tap4_select[0] = 2 * c[23], tap4_select[1] = 2 * c[24];
  tap5_select[0] = 2 * c[32], tap5_select[1] = 2 * c[41];
  tap6_select[0] = 2 * c[42], tap6_select[1] = 2 * c[45];
  chain_in_gain[0] = 2 * c[56], chain_in_gain[1] = 2 * c[76];
  feedback[0] = c[57], feedback[1] = c[77];
  dry[0] = 4 * c[46], dry[1] = 4 * c[48];
  wet[0] = 4 * c[49], wet[1] = 4 * c[53];
}

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

bool settle(const effect_request& r, native_fx::dyna_phaser_params& p, effect_extras& x) {
  start_extras(r, x);
  load_stored(r, p);
  if (!settle_dyna_front(r, dyna_kind::phaser, p.front)) return false;
  const dry_wet levels = dyna_dry_wet(r, dyna_kind::phaser);
  p.dry[0] = p.dry[1] = levels.dry;
  p.wet[0] = p.wet[1] = levels.wet;
  p.feedback[0] = p.feedback[1] = word_gain(int32_t(r.values[2]) * 516 + 32512);
  // A stage outside 4-6 selects none: no feedback and no effect signal.
  const int stage = r.values[10];
  for (int s = 0; s < 2; ++s) {
    p.tap4_select[s] = stage == 4 ? 1.0f : 0.0f;
    p.tap5_select[s] = stage == 5 ? 1.0f : 0.0f;
    p.tap6_select[s] = stage == 6 ? 1.0f : 0.0f;
  }
  return true;
}

}  // namespace zar2000::fx_settings
