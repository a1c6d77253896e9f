// Settlement of DSP kind 4: the stored record, then the handler's
// overrides from the XG effect parameters.
#include <algorithm>
#include <cmath>

#include "synth/mu2000/effects/auto_wah.h"
#include "synth/mu2000/effects/effect_rom_layout.h"

namespace zar2000::native_fx {

// Copies the stored words with per-section scales of 2, 4 or 16, and reorders each first-order
// section so b0 comes first. The words argument is unused.
void auto_wah_params::load(const float* c, const int*) {
  in_gain[0] = c[0] * 2, in_gain[1] = c[7] * 2;
  low_b0[0] = c[3] * 2, low_b0[1] = c[10] * 2;
  low_b1[0] = c[1] * 2, low_b1[1] = c[8] * 2;
  low_a1[0] = c[2] * 2, low_a1[1] = c[9] * 2;
  high_b0[0] = c[6] * 4, high_b0[1] = c[13] * 4;
  high_b1[0] = c[4] * 4, high_b1[1] = c[11] * 4;
  high_a1[0] = c[5] * 4, high_a1[1] = c[12] * 4;
  mono_in[0] = c[22], mono_in[1] = c[23];
  sense_hp[0] = c[27] * 2, sense_hp[1] = c[25] * 2, sense_hp[2] = c[26] * 2;
  sensitivity = c[31] * 16;
  env_attack = c[36];
  env_release = c[35];
  env_cross = c[40];
  env_input = c[39];
  env_release2 = c[38];
  env_gain2 = c[41];
  env_lp[0] = c[44], env_lp[1] = c[42], env_lp[2] = c[43];
  env_weight = c[48];
  lfo_weight = c[47];
  sweep_base = c[46];
  sweep_offset = c[55];
  damping[0] = c[30], damping[1] = c[34];
  lp_feedback[0] = c[29], lp_feedback[1] = c[33];
  dry[0] = c[85] * 4, dry[1] = c[87] * 4;
  wah[0] = c[86] * 4, wah[1] = c[88] * 4;
  drive_mix[0] = c[14], drive_mix[1] = c[15];
  drive_hp[0] = c[18] * 2, drive_hp[1] = c[16] * 2, drive_hp[2] = c[17] * 2;
  drive_lp[0] = c[21] * 2, drive_lp[1] = c[19] * 2, drive_lp[2] = c[20] * 2;
  drive_in = c[24] * 16;
  const int gains[7] = {28, 32, 45, 49, 52, 56, 60};
  for (int k = 0; k < 7; ++k) clip_gains[k] = c[gains[k]] * 16;
  for (int k = 0; k < 5; ++k) clip_weights[k] = c[62 + k];
  drive_level = c[69];
  // tone1 and tone2 store b0 and b2 out of sequence: b0 comes from 74 and b2 from 70. tone3's five
  // words run in order after its b0 at 84.
  const int t1[5] = {74, 71, 70, 73, 72}, t2[5] = {79, 75, 76, 78, 77}, t3[5] = {84, 80, 81, 82, 83};
  for (int k = 0; k < 5; ++k) {
    tone1[k] = c[t1[k]] * 2;
    tone2[k] = c[t2[k]] * 2;
    tone3[k] = c[t3[k]] * 16;
  }
  final_left[0] = c[90] * 4, final_left[1] = c[89] * 4;
  final_right[0] = c[92] * 4, final_right[1] = c[91] * 4;
}

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

namespace layout = xg::effect_rom_layout;
using native_fx::auto_wah_params;
using native_fx::to_single;

namespace auto_wah {

namespace {

// Parameters are 16-bit words; the engine holds them to their panel ranges,
// and every table read below is bounds-checked for the words it does not.
int P(const effect_request& r, int n) { return r.values[n - 1]; }

// Keeps the low 16 bits as a signed word: 40000 becomes −25536.
float low16(int64_t v) { return float(int16_t(uint16_t(uint64_t(v)))); }

// The sweep start: 8005/32768 up to 32767/32768 less the LFO's room.
int32_t s(int n) { return int32_t(int64_t(n) * 3117 >> 4); }
// With s(n) = n·3117 >> 4, n = 127 gives 24741, so base = 32746/32768. That leaves 21 steps for
// the LFO.
float base(int n) { return float(8005 + s(n)) / 32768.0f; }
// Resonance as the band-pass loss of the state-variable filter.
float res(int n) { return n < 11 ? -1.0f : float(std::trunc(-327680.0 / n)) / 32768.0f; }

// b0, b1 and a1 of a first-order design, each as a signed word over `scale`.
void first_order(const uint8_t* rom, int type, int shift, int frequency, int gain, float scale, float* out) {
  // filt1 packs three 16-bit fields, lowest first, into b0, b1 and a1.
  const uint64_t w = xg::effect_tables::detail::filt1(rom, type, shift, frequency, gain);
  for (int k = 0; k < 3; ++k) out[k] = low16(int64_t(w >> (16 * k))) / scale;
}

// Unpacks a second-order design into b0, b1, b2, a1, a2, the order biquad fields use.
void second_order(const uint8_t* rom, int type, int shift, int frequency, int gain, int q10, float* out) {
  const section_coefs c = filt2_coefs(rom, type, shift, frequency, gain, q10);
  out[0] = c.b0, out[1] = c.b1, out[2] = c.b2, out[3] = c.a1, out[4] = c.a2;
}

// The wah's output level Y as the DSP's word: any level that rounds below
// one step still sounds at one step.
float drive_level_word(float y) {
  // Any nonzero y below 1, negative ones included, becomes one step.
  if (y < 1.0f && y != 0.0f) return 1.0f / 32768.0f;
  const double t = std::trunc(double(y));
  // NaN fails this comparison, so NaN and very large values give zero.
  if (!(std::fabs(t) < 9e15)) return 0.0f;
  // Otherwise the truncated value keeps its low 16 bits: y = 40000 gives −25536/32768.
  return low16(int64_t(t)) / 32768.0f;
}

}  // namespace

// Handler 48 (touch wah). The envelope drives the sweep, so sensitivity takes P1 as 258·P1/2048:
// P1 = 127 gives 32766/2048, just under 16.
void touch_wah(const effect_request& r, auto_wah_params& p) {
  const bool v2 = r.variant == 2;
  p.sensitivity = low16(int64_t(258) * P(r, 1)) / 2048.0f;
  p.sweep_base = base(P(r, 2));
  p.damping[0] = p.damping[1] = res(P(r, 3));
  // A fully wet send gives the larger input weight to the mono sum.
  p.mono_in[0] = p.mono_in[1] = (fully_wet(r) ? 32767.0f : 23169.0f) / 32768.0f;
  first_order(r.rom, 1, 1, 0, v2 ? 70 : 64, 16384.0f, p.sense_hp);
  first_order(r.rom, 0, 0, v2 ? 51 : 54, v2 ? 73 : 64, 32768.0f, p.env_lp);
  // Variant 2 zeroes the first release and the cross term, and sets the second release and the
  // envelope weight to almost 1.
  if (v2) {
    p.env_release = p.env_cross = 0;
    p.env_release2 = p.env_weight = 32767.0f / 32768.0f;
  }
  const int variant = r.variant;
  const bool releases = variant == 6 || variant == 7 || variant == 12 || variant == 13 || variant == 14;
  if (releases) {
    const int p16 = P(r, 16);
    // Release variants index the table from P16. Values below 52 read entry 0, and larger ones
    // read P16 − 52 up to 15: P16 = 60 reads entry 8. The cross term is −2v kept to 16 bits.
    const int v = int16_t(rom_word(r.rom, layout::touch_releases, p16 < 52 ? 0 : std::min(p16 - 52, 15)));
    p.env_release = p.env_release2 = float(v) / 32768.0f;
    p.env_cross = low16(-2 * v) / 32768.0f;
  }
  voicing voice{};
  voice.drive_voice = variant == 6 || variant == 12 || variant == 13 || variant == 14;
  voice.tone_voice = variant == 6 || variant == 12;
  voice.tone_from_parameters = releases;
  voice.default_level = v2 ? 57 : 48;
  set_shared_parts(r, p, voice);
}

// Sets the parts common to handlers 47 and 48. It reads P6–P11, and P12–P15 too when the tone
// comes from the parameters.
void set_shared_parts(const effect_request& r, auto_wah_params& p, const voicing& voice) {
  set_first_order_shelves(r.rom, p, P(r, 6), P(r, 7), P(r, 8), P(r, 9), 2);
  first_order(r.rom, 1, 1, voice.drive_voice ? 8 : 0, 64, 16384.0f, p.drive_hp);
  first_order(r.rom, 0, 1, voice.drive_voice ? 44 : 54, 64, 16384.0f, p.drive_lp);

  // The drive: the first two stages share the gain U; the third normalises
  // the kernel so that its small-signal gain is 16 (U/2048)^2.
  const int p11 = P(r, 11);
  // U runs from 704 at P11 = 0 to 32767 at P11 = 127.
  const int32_t U = int32_t(int64_t(p11) * 32063 / 127 + 704);
  p.clip_gains[0] = p.clip_gains[1] = float(U) / 2048.0f;
  const float Z = float(voice.drive_voice ? 2416 : 2160) / 2048.0f;
  float sum = Z + 1.0f;
  // Horner's form leaves sum = 1 + Z + Z² + Z³ + Z⁴. The third gain is 32767 over their mean,
  // truncated, over 2048.
  for (int k = 0; k < 3; ++k) sum = sum * Z + 1.0f;
  const float quotient = 32767.0f / (sum / 5.0f);
  p.clip_gains[2] = std::trunc(quotient) / 2048.0f;
  for (int k = 3; k < 7; ++k) p.clip_gains[k] = Z;
  for (float& w : p.clip_weights) w = 6553.0f / 32768.0f;

  // The level after the kernel undoes its gain.
  const float v = rom_float(r.rom, layout::level_floats, voice.tone_from_parameters ? P(r, 15) : voice.default_level);
  // At P11 = 0, U = 704 and U² = 495616, so the divisor is 1. Above P11 = 10 a constant divisor is
  // used.
  const double divisor = p11 <= 10 ? double(to_single(double(U) * double(U)) / 495616.0f) : 21.0326995849609375;
  // The ROM level is scaled by 8192 over the divisor and halved. When the send is not fully wet it
  // is then multiplied by √2.
  float y = to_single(double(v * 8192.0f) / divisor) * 0.5f;
  if (!fully_wet(r)) y = to_single(double(y) * 1.414213562373095);
  p.drive_level = drive_level_word(y);

  p.drive_mix[0] = p.drive_mix[1] = (fully_wet(r) ? 32767.0f : 23170.0f) / 32768.0f;

  // A fully wet send uses mix index 127. Wet W is read at n and dry D at 128 − n.
  const int n = fully_wet(r) ? 127 : P(r, 10);
  const int32_t W = int16_t(rom_word(r.rom, layout::mix_curve, n));
  const int32_t D = int16_t(rom_word(r.rom, layout::mix_curve, 128 - n));
  const int32_t S = type_level_byte(r);
  p.dry[0] = p.dry[1] = float(D >> 2) / 8192.0f;
  // With drive, the wah takes W/4 and the delayed signal reaches the outputs at D/2. The drive
  // branch is weighted (W/2)·S/64, which is W/2 when S = 64.
  if (p11 != 0) {
    p.wah[0] = p.wah[1] = float(W >> 2) / 8192.0f;
    p.final_left[1] = p.final_right[1] = float(D >> 1) / 8192.0f;
    p.final_left[0] = p.final_right[0] = low16(((W >> 1) * S) >> 6) / 8192.0f;
  } else {
    // No drive: the wah alone, at twice the weight.
    p.wah[0] = p.wah[1] = low16(((W >> 2) * S) >> 6) / 8192.0f;
    // Without drive, the delayed signal, which already carries dry and wah, passes at weight 2 and
    // the drive branch is muted.
    p.final_left[1] = p.final_right[1] = 2.0f;
    p.final_left[0] = p.final_right[0] = 0.0f;
  }

  const bool own = voice.tone_from_parameters;
  // The type, shift and Q of each tone section are set here. Only frequency or gain come from
  // P12–P14 when the voicing allows it. tone3's shift of 4 matches its 16 scale in load.
  second_order(r.rom, 4, 1, own ? P(r, 14) : 53, 64, 7, p.tone1);
  second_order(r.rom, 10, 1, voice.tone_voice ? 41 : 43, own ? P(r, 13) : 74, 10, p.tone2);
  second_order(r.rom, 6, 4, voice.tone_voice ? 24 : 20, own ? P(r, 12) : 72, 0, p.tone3);
}

}  // namespace auto_wah

// Handler 48 goes to touch_wah and handler 47 continues here. Any other handler returns false
// after the stored load.
bool settle(const effect_request& r, auto_wah_params& p, effect_extras& x) {
  using namespace auto_wah;
  start_extras(r, x);
  load_stored(r, p);
  if (r.handler == 48) {
    touch_wah(r, p);
    return true;
  }
  if (r.handler != 47) return false;
  // The rate code for P1 replaces the low byte of LFO word 0, and the high byte is kept.
  x.lfo_words[0] = uint16_t((x.lfo_words[0] & 0xFF00) | rom_byte(r.rom, layout::lfo_rate_codes, P(r, 1)));
  p.sweep_base = base(P(r, 3));
  // The LFO weight is the sweep's remaining room times P2/127. At P3 = 127 the room is 24762 −
  // 24741 = 21, so base plus LFO stays within 32767/32768.
  p.lfo_weight = float(int64_t(24762 - s(P(r, 3))) * P(r, 2) / 127) / 32768.0f;
  p.damping[0] = p.damping[1] = res(P(r, 4));
  voicing voice{};
  // Variants 4 and 10 take both voicings. Variants 1 and 8 keep a set tone and level.
  voice.drive_voice = voice.tone_voice = r.variant == 4 || r.variant == 10;
  voice.tone_from_parameters = r.variant != 1 && r.variant != 8;
  voice.default_level = 57;
  set_shared_parts(r, p, voice);
  return true;
}

}  // namespace zar2000::fx_settings
