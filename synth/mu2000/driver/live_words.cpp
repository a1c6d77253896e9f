// The words that follow the part's controllers and parameters after note-on.
#include "synth/mu2000/driver/native_driver.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "synth/mu2000/driver/part_bytes.h"
#include "synth/mu2000/engine/synth_state.h"

namespace xg {

namespace {

using namespace part_bytes;

constexpr uint32_t kLfoDepthCodes = 0x1E6596;
constexpr uint32_t kLfoCodeIndexXg = 0x1E62F0;
constexpr uint32_t kLfoCodeIndexGs = 0x1E6370;
constexpr uint32_t kElementPans = 0x1E68DC;
constexpr uint32_t kKeyPans = 0x1E68EB;
constexpr uint32_t kPartPanLeft = 0x1E6B90;
constexpr uint32_t kPartPanRight = 0x1E6C10;
constexpr uint32_t kElementPanLeft = 0x1E6BD1;
constexpr uint32_t kElementPanRight = 0x1E6CD1;
constexpr uint32_t kPanLeft = 0x1E6C11;
constexpr uint32_t kPanRight = 0x1E6C91;
constexpr uint32_t kSendLevels = 0x1B99B8;
constexpr uint32_t kSendByPan = 0x1F2198;
constexpr uint32_t kSendFloor = 0x1F21D8;

constexpr int kVariationConnection = 0x5A;
constexpr int kVariationPart = 0x5B;
constexpr int kInsertionPart = 0x0C;

// Gives -1, 0 or 1.
int sign_of(int x) { return (x > 0) - (x < 0); }

}  // namespace

// Returns false when there is no state.
bool native_driver::xg_mode() const { return state && state->mode != 0; }

int native_driver::sum_assigned_cents(int part, int note) const {
  const part_controls& c = parts[part];
  // Each source scales its depth byte's distance from 64 by 51527/65536. For example, a value of
  // 127 at depth 127 gives 8001*51527 >> 16 = 6290. Poly pressure counts only for notes 36..97.
  auto term = [&](int v, int x) { return (v * (x - 64) * 51527) >> 16; };
  const int pp = note >= 36 && note <= 97 ? poly_pressure[part][note] : 0;
  return term(c.ac1, part_byte(part, 0x5A)) + term(c.ac2, part_byte(part, 0x61)) +
         term(part_byte(part, kModulationByte), part_byte(part, 0x1D)) +
         term(c.channel_pressure, part_byte(part, 0x4D)) + term(pp, part_byte(part, 0x53));
}

int native_driver::assign_cut(int part, int note) const {
  const part_controls& c = parts[part];
  // A term is 0 when its source is 0 or its depth is 64; otherwise it is (depth - 64) * value / 4.
  auto term = [&](int v, int x) { return v == 0 || x == 64 ? 0 : ((x - 64) * v) >> 2; };
  const int pp = note >= 36 && note <= 97 ? poly_pressure[part][note] : 0;
  int sum = term(part_byte(part, kModulationByte), part_byte(part, 0x1E)) +
            term(c.channel_pressure, part_byte(part, 0x4E)) + term(c.ac1, part_byte(part, 0x5B)) +
            term(c.ac2, part_byte(part, 0x62)) + term(pp, part_byte(part, 0x54));
  const int b = c.bend;
  const int filter = part_byte(part, 0x24);
  // The bend adds (filter - 64) * (bend - 8192) / 256 and is signed in both directions.
  if (b != 8192 && filter != 64) sum += ((filter - 64) * (b - 8192)) >> 8;
  return sum;
}

int native_driver::assign_pmod(int part, int note) const {
  const part_controls& c = parts[part];
  const int pp = note >= 36 && note <= 97 ? poly_pressure[part][note] : 0;
  const int mw = part_byte(part, kModulationByte);
  int sum = (mw > 0 ? mw * part_byte(part, 0x20) / 128 : 0) + c.channel_pressure * part_byte(part, 0x50) / 128 +
            c.ac1 * part_byte(part, 0x5D) / 128 + c.ac2 * part_byte(part, 0x64) / 128 +
            ((pp * part_byte(part, 0x56)) >> 7);
  const int pmod = part_byte(part, 0x26);
  const int b = c.bend / 64;
  // The bend contributes by its distance from centre, so bending up or down adds the same amount.
  if (pmod != 0 && b != 128) sum += pmod * std::abs(b - 128) / 128;
  return sum;
}

int native_driver::assign_lfo_filter(int part, int note) const {
  const part_controls& c = parts[part];
  const int pp = note >= 36 && note <= 97 ? poly_pressure[part][note] : 0;
  int sum = part_byte(part, kModulationByte) * part_byte(part, 0x21) / 1024 +
            c.channel_pressure * part_byte(part, 0x51) / 1024 + c.ac1 * part_byte(part, 0x5E) / 1024 +
            c.ac2 * part_byte(part, 0x65) / 1024 + pp * part_byte(part, 0x57) / 1024;
  const int fmod = part_byte(part, 0x27);
  // The bend contributes by its distance from centre, as in assign_pmod.
  if (fmod != 0) sum += fmod * (std::abs(c.bend - 8192) >> 8) / 256;
  return sum;
}

int native_driver::assign_amod(int part, int note) const {
  const part_controls& c = parts[part];
  const int pp = note >= 36 && note <= 97 ? poly_pressure[part][note] : 0;
  int sum = ((part_byte(part, kModulationByte) * part_byte(part, 0x22)) >> 10) +
            c.channel_pressure * part_byte(part, 0x52) / 1024 + c.ac1 * part_byte(part, 0x5F) / 1024 +
            c.ac2 * part_byte(part, 0x66) / 1024 + ((pp * part_byte(part, 0x58)) >> 10);
  const int amod = part_byte(part, 0x28);
  // The bend contributes by its distance from centre, as in assign_pmod.
  if (amod != 0) sum += amod * (std::abs(c.bend - 8192) >> 8) / 256;
  return sum;
}

uint16_t native_driver::lfo_word(uint16_t w, int part, int note) const {
  const uint32_t table = xg_mode() ? kLfoCodeIndexXg : kLfoCodeIndexGs;
  // The index table depends on the mode. The code maps a 0..127 amount, clamped, through the index
  // into the depth-code table.
  auto code = [&](int x) { return int(rom8(kLfoDepthCodes + rom8(table + uint32_t(clamp_int(x, 0, 127))))); };
  const part_controls& c = parts[part];
  const int pp = note >= 36 && note <= 97 ? poly_pressure[part][note] : 0;
  const int b = code(c.channel_pressure * part_byte(part, 0x50) / 128 + c.ac1 * part_byte(part, 0x5D) / 128 +
                     c.ac2 * part_byte(part, 0x64) / 128 + ((pp * part_byte(part, 0x56)) >> 7));
  const int pmod = code(assign_pmod(part, note));
  const int low = w & 0xFF;
  // A low byte equal to the nonzero code of the non-wheel sources is dropped to 0, so it is
  // replaced by the pmod code. The result is the larger of the two, and the high byte of w is
  // kept.
  const int kept = (b == low && b != 0) ? 0 : low;
  return uint16_t((w & 0xFF00) | std::max(pmod, kept));
}

uint16_t native_driver::cut_plain(uint16_t w, int part, const uint8_t* e, int velocity, int offset) const {
  int f = w & 0xFFF;
  const int c = part_byte(part, 0x18);
  if (c != 64) {
    const int d = c - 64;
    if (xg_mode()) {
      f += 16 * d;
    } else {
      const int ad = std::abs(d);
      // Outside xg_mode, the offset is 8 per step up to 16, then steeper. For example, 16 gives
      // 128, 20 gives 171 and 21 gives 64/3 + 171 = 192, so the pieces join without gaps.
      const int m = ad <= 16 ? 8 * ad : ad <= 20 ? ((43 * ad - 688) >> 2) + 128 : (((64 * ad - 1280) & 0xFFC0) / 3) + 171;
      f += sign_of(d) * m;
    }
  }
  const int g = clamp_int(f, 0, 2047);
  // A nonzero LFO or controller offset keeps the sum within 1..2047.
  const int x = offset == 0 ? g : std::max(std::min(offset + g, 2047), 1);
  int r = e ? nv::sensed_resonance(e, velocity) : 0;
  const int q = part_byte(part, 0x19);
  // Part byte 0x19 below 64 lowers the resonance, and at 64 or above it sets a floor of q - 64.
  r = q < 64 ? r + q - 64 : std::max(r, q - 64);
  // The cutoff is capped at 1984 unless the resonance is nonnegative with any of bits 3–5 set; the
  // top four bits of w are kept.
  return uint16_t((w & 0xF000) | (((r >= 0 && (r & 0x38) != 0) || x <= 1984) ? x : 1984));
}

uint16_t native_driver::exact_pan(const voice& v, int part) const {
  const int k = part_byte(part, 0x0E) & 0x7F;
  auto drum_pan = [&]() {
    // Drum setup pan 0 and notes outside 13..91 both mean centre 64.
    if (v.note < 13 || v.note > 91) return 64;
    const int pan = drum_setup_of(part, v.note, 4);
    return pan == 0 ? 64 : pan;
  };
  int left, right;
  if (v.element) {
    const int o = v.drum ? drum_pan() : 64;
    const uint8_t* e = v.element;
    // e[69] = 15 takes the pan from a per-key table; any other value indexes a table by its low
    // nibble.
    const int pan = e[69] == 15 ? rom8(kKeyPans + uint32_t(v.key & 0x7F)) : rom8(kElementPans + (e[69] & 0x0F));
    const int ep = clamp_int(o + pan, 64, 191);
    left = rom8(kPartPanLeft + uint32_t(k)) + rom8(kElementPanLeft + uint32_t(ep));
    // The right channel reads its tables backwards from the same index, so each pair mirrors. Each
    // sum is capped at 255, with left in the high byte.
    right = rom8(kElementPanRight - uint32_t(ep)) + rom8(kPartPanRight - uint32_t(k));
  } else {
    const int o = std::min(v.note >= 13 && v.note <= 91 ? drum_setup_of(part, v.note, 4) : 64, 127);
    left = rom8(kPartPanLeft + uint32_t(k)) + rom8(kPanLeft + uint32_t(o));
    right = rom8(kPanRight - uint32_t(o)) + rom8(kPartPanRight - uint32_t(k));
  }
  return uint16_t(std::min(left, 255) << 8 | std::min(right, 255));
}

uint16_t native_driver::exact_send(const voice& v, int part, bool chorus, uint16_t c) const {
  const int s = part_byte(part, chorus ? 0x12 : 0x13);
  const int r = drum_setup_of(part, v.note, chorus ? 6 : 5);
  int e, d;
  const bool in_drum_range = v.note >= 13 && v.note <= 91;
  if (!v.element || v.drum) {
    // A negative drum setup level means full, 127.
    e = r < 0 ? 127 : r;
    if (v.element) {
      int o = in_drum_range ? drum_setup_of(part, v.note, 4) : 64;
      if (o == 0) o = 64;
      const uint8_t* el = v.element;
      const int pan = el[69] == 15 ? rom8(kKeyPans + uint32_t(v.key & 0x7F)) : rom8(kElementPans + (el[69] & 0x0F));
      d = std::min(o + pan, 191);
      d = d < 65 ? 0 : d - 64;
    } else {
      d = in_drum_range ? drum_setup_of(part, v.note, 4) : 64;
    }
  } else {
    e = 127;
    const uint8_t* el = v.element;
    const int pan = el[69] == 15 ? rom8(kKeyPans + uint32_t(v.key & 0x7F)) : rom8(kElementPans + (el[69] & 0x0F));
    d = std::min(pan, 127);
  }
  const int g = std::min(e, 127) * std::min(s, 127);
  // The product is at most 16129. A product above 126 indexes the level table by product/127, so
  // 127 * 100 gives index 100; a smaller product gives 271.
  const int o = g > 126 ? rom8(kSendLevels + uint32_t(g / 127)) + 16 : 271;
  // The pan term is taken from d only when the voice has no fixed pan (fixed_pan < 0).
  const int u = rom8(kSendByPan + uint32_t(v.fixed_pan < 0 ? d & 0x7F : 0));
  const int level = clamp_int(o + u - rom8(kSendFloor), 0, 255);
  if (chorus) return uint16_t(level << 8 | variation_send(v, part, c));
  int high = c >> 8;
  // When the variation connection is 1, part byte 0x11 is added to the high byte, with 0 adding
  // 255; the sum is capped at 255.
  if (state && state->effect[kVariationConnection] == 1) {
    const int y = part_byte(part, 0x11);
    high = std::min(high + (y ? rom8(kSendLevels + uint32_t(std::min(y, 127))) : 255), 255);
  }
  return uint16_t(high << 8 | level);
}

uint16_t native_driver::variation_send(const voice& v, int part, uint16_t c) const {
  // Unless the variation connection is 1, the low byte of c passes through unchanged.
  if (!state || state->effect[kVariationConnection] != 1) return c & 0xFF;
  const int y = part_byte(part, 0x14);
  if (v.element && !v.drum) {
    const int f = y ? rom8(kSendLevels + uint32_t(std::min(y, 127))) + 16 : 271;
    return uint16_t(clamp_int(f + rom8(kSendByPan + 64) - rom8(kSendFloor), 0, 255));
  }
  const int send = v.note >= 13 && v.note <= 91 ? drum_setup_of(part, v.note, 7) : 127;
  const int g = y * send;
  // A drum product below 128 gives 255. A larger one indexes by product/128, capped at 127, and
  // the result plus 16 is capped at 255.
  if (g < 128) return 255;
  const int o = rom8(kSendLevels + uint32_t(g < 16256 ? g >> 7 : 127));
  return uint16_t(o < 239 ? o + 16 : 255);
}

int native_driver::bend_cents(int part) const {
  const int b = part_byte(part, 0x23);
  // Part byte 0x23 from 40 to 88 maps to -2400..+2400 cents per full bend, 100 per step, and
  // values below 40 act as 40.
  const int factor = b < 40 ? -2400 : std::min(b, 88) * 100 - 6400;
  const int bend = parts[part].bend;
  // An upward bend is rescaled so that its top reaches 8192. For example, range byte 66 with bend
  // 16383 gives x = 8192, and 8192*200 >> 13 = 200 cents.
  const int x = bend > 8192 ? std::min(((bend - 8192) << 13) / 8190, 8192) : bend - 8192;
  return (x * factor) >> 13;
}

int native_driver::tune_cents(int part) const {
  int cents = 0;
  if (state) {
    // System bytes 1..3 form a 12-bit word centred on 1024.
    const int word = ((state->system[1] << 8) & 0xFFF) | ((state->system[2] * 16) & 0xFF) | (state->system[3] & 0xF);
    const int m = (word - 1024) * 26215;
    // Scales by about 1/10, with negatives rounded toward zero. For example, word 2048 gives
    // 1024*26215 >> 18 = 102 cents.
    cents += (m >> 18) + (m < 0 ? 1 : 0);
  }
  return cents + tune_detune(part);
}

int native_driver::tune_detune(int part) const {
  // Part bytes 0x09 and 0x0A form a value centred on 2048, with a slightly different scale below
  // and above the centre.
  const int z = part_byte(part, 0x09) * 256 + part_byte(part, 0x0A) * 16;
  const int y = (z < 2048 ? 1625 : 1594) * (z - 2048);
  return y < 0 ? -((65520 - y) >> 16) : y >> 16;
}

uint16_t native_driver::pitch_of(const voice& v) const {
  const uint8_t* e = v.element;
  const uint8_t* z = v.zone;
  if (!e || !z) return 0;
  const int p = v.part;
  const int t = v.transpose;
  const int k = v.key;
  const int pct = nv::key_follow_percent(rom_bytes(), e);
  // zu is the followed zone key before clamping. When clamping changes it, the difference zk - zu
  // moves the pitch back by that many semitones.
  const int zu = t + e[20] + e[17] + pct * (k - t - e[20]) / 100 - 64;
  const int zk = clamp_int(zu, 0, 127);
  int16_t fine = 0;
  // The fine tune is copied as a raw int16 in host byte order from the part bytes.
  if (state) std::memcpy(&fine, &state->parts[p][kFineTuneByte], sizeof fine);
  const int64_t cents = int64_t(t + e[17] + e[20] + zk - z[1] - zu) * 100 + part_byte(p, 0x41 + (k % 12)) +
                        tune_cents(p) + e[18] + bend_cents(p) + fine * 100 / 8192 + (v.glide_offset >> 8) +
                        sum_assigned_cents(p, v.note) + v.hold_value + int8_t(z[2]) + int64_t(pct) * (k - t - e[20]);
  // The sum, in cents, is offset by 6528 and scaled to 1024 steps per 1200 cents, then masked to
  // 14 bits. Bit 0x4000 is set when z[12] exceeds 191.
  return uint16_t((z[12] > 191 ? 0x4000 : 0) | (int((cents * 1024 - int64_t(6528) * 1024) / 1200) & 0x3FFF));
}

// Returns 1..4 for the first insertion block assigned to the part. It returns 0 when the variation
// connection is 0 and the variation part matches, and -1 otherwise or when there is no state.
int native_driver::insertion_route(int part) const {
  if (!state) return -1;
  for (int block = 0; block < 4; ++block) {
    if (state->insertion[block][kInsertionPart] == part) return 1 + block;
  }
  if (state->effect[kVariationConnection] == 0 && state->effect[kVariationPart] == part) return 0;
  return -1;
}

uint16_t native_driver::fixed_pan_word(int position) const {
  const int f = std::min(position, 127);
  // Uses the same mirrored pan tables as exact_pan, with positions capped at 127.
  return uint16_t(rom8(kPartPanLeft + uint32_t(f)) << 8 | rom8(kPartPanRight - uint32_t(f)));
}

uint8_t native_driver::draw_random() {
  if (!state) return 0;
  // Steps the shared byte as 179x + 17 modulo 256. Without state it returns 0 and nothing
  // advances.
  state->random_byte = uint8_t(179 * state->random_byte + 17);
  return state->random_byte;
}

}  // namespace xg
