// Settlement of DSP kind 25: the record load, the wave placed in effect
// memory, the front settlement, the levels and the two filter sections.
#include "synth/mu2000/effects/dyna_ring.h"
#include "synth/mu2000/effects/effect_rom_layout.h"

namespace zar2000::native_fx {

// Fills the ring-modulator parameters, first from a stored record and then from the request. load
// reads record coefficients with per-field scaling, putting the right-side filter values 18 slots
// after the left. settle loads the record as stored and returns false for any handler but 56. For
// handler 56 it copies the wave from ROM into the extras window at the block's base and aims the
// oscillator at its middle. It then settles the front end and the levels, and sets both sides'
// filter sections from two request values.
void dyna_ring_params::load(const float* c, const int* w) {
  load_front_record(front, c);
  wave_span = 32768 * c[57];
  wave_centre = w[20];
  osc_level = c[75];
  filter_in_gain[0] = 2 * c[58], filter_in_gain[1] = 2 * c[76];
  float* lp[5] = {lp_b0, lp_b1, lp_b2, lp_a1, lp_a2};
  float* hp[5] = {hp_b0, hp_b1, hp_b2, hp_a1, hp_a2};
  // Record slots in b0, b1, b2, a1, a2 order; for example the low-pass b0 is slot 63 on the left
  // and 81 on the right.
  const int lp_at[5] = {63, 59, 60, 61, 62}, hp_at[5] = {68, 64, 65, 66, 67};
  for (int k = 0; k < 5; ++k) {
    lp[k][0] = 2 * c[lp_at[k]], lp[k][1] = 2 * c[lp_at[k] + 18];
    hp[k][0] = 2 * c[hp_at[k]], hp[k][1] = 2 * c[hp_at[k] + 18];
  }
  dry[0] = 4 * c[92], dry[1] = 4 * c[95];
  wet[0] = 4 * c[90], wet[1] = 4 * c[93];
}

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

namespace {

constexpr uint32_t kWave = 0x1985AE;
constexpr int kWaveWords = 257;

void set_section(float* const (&field)[5], const section_coefs& s) {
  const float v[5] = {s.b0, s.b1, s.b2, s.a1, s.a2};
  // Left and right get identical coefficients.
  for (int k = 0; k < 5; ++k) field[k][0] = field[k][1] = v[k];
}

}  // namespace

bool settle(const effect_request& r, native_fx::dyna_ring_params& p, effect_extras& x) {
  start_extras(r, x);
  load_stored(r, p);
  // On false, p keeps the record as stored.
  if (r.handler != 56) return false;
  // The block's own base, which start_extras has just made the window's.
  const uint32_t base = x.memory_base;
  const native_fx::rom_reader rom(r.rom);
  // ROM words lie 2 bytes apart; each 16-bit word lands in the upper half of a 32-bit memory word.
  for (int i = 0; i < kWaveWords; ++i) x.put(base + uint32_t(i), int32_t(uint32_t(rom.u16(kWave + 2 * i)) << 16));
  // Offset 0x80 is word 128 of the 257 (0 to 256), the middle, when bit 7 of base is clear.
  p.wave_centre = int32_t(base | 0x80);
  settle_dyna_front(r, dyna_kind::ring, p.front);
  const dry_wet levels = dyna_dry_wet(r, dyna_kind::ring);
  p.dry[0] = p.dry[1] = levels.dry;
  p.wet[0] = p.wet[1] = levels.wet;
  // The high-pass comes from values[1] and the low-pass from values[2].
  set_section({p.hp_b0, p.hp_b1, p.hp_b2, p.hp_a1, p.hp_a2}, filt2_coefs(r.rom, 5, 1, r.values[1], 64, 7));
  set_section({p.lp_b0, p.lp_b1, p.lp_b2, p.lp_a1, p.lp_a2}, filt2_coefs(r.rom, 4, 1, r.values[2], 64, 7));
  return true;
}

}  // namespace zar2000::fx_settings
